// The automation bridge's own sentences, each written once. Thread: any.
#pragma once

namespace wug::automation::texts {

// The page's web process ended under a call, or a call came before the page that replaces it was
// ready: the call fails with this at once.
inline constexpr const char* page_stopped =
    "The editor's page stopped unexpectedly and is being reloaded; the sounds that were open in it are gone.";

}  // namespace wug::automation::texts
