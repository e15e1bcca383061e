// The byte road: large raw bodies between the native side and the page travel as sealed memfds in
// WebKit user messages, carried in the web process by the extension in gtk/extension/. Small calls
// stay on the app scheme. This header is shared by both ends; it names the messages and their
// parameters.
//
//   page → native, a raw call with a large body (the page's invokeBytes):
//     message "wug-road-call" (s id, s command, s headers as a JSON object, t size) + the body's memfd
//     reply   "wug-road-answer" (s kind: json | bytes | failure, s text) [+ the memfd of a bytes answer]
//   native → page, a large bytes answer to a scheme call whose request carried x-wug-road: <id>:
//     message "wug-road-bytes" (s id, t size) + the memfd
//     reply   "wug-road-delivered" () or "wug-road-refused" (s reason)
//     Once delivered, the scheme call is answered with x-wug-answer: bytes-by-message and an empty
//     body; the page takes the bytes the extension keeps for that id.
// The page's side of this is web/shell.ts; what the extension injects is window.__wugByteRoad.
#pragma once

#include <gio/gunixfdlist.h>

#include <cstddef>
#include <string_view>

#include "lib/unique_fd.hpp"

namespace wug::shell::byte_road {

// Only pages under this address get the road (main frame only), and only messages from the
// window's view showing such a page are taken.
constexpr std::string_view page_prefix = "wug://app/";
// Bodies from this size on take the road (web/shell.ts uses the same figure for the page's side).
// At 1 MiB the road already takes a half to a third of the scheme's time both ways (measured with
// the shell probe); smaller bodies stay on the scheme, one request with no shared memory to set up.
constexpr std::size_t large_body = std::size_t{1} << 20;

constexpr const char* call_message = "wug-road-call";
constexpr const char* answer_message = "wug-road-answer";
constexpr const char* bytes_message = "wug-road-bytes";
constexpr const char* delivered_message = "wug-road-delivered";
constexpr const char* refused_message = "wug-road-refused";

// The request header of a scheme call whose large bytes answer may come by message.
constexpr const char* road_header = "x-wug-road";
constexpr const char* by_message_answer = "bytes-by-message";

// The descriptor that came with a message (its fd list holds exactly one), owned by the caller;
// none otherwise.
inline UniqueFd single_fd(GUnixFDList* fds) {
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return {};
  return UniqueFd(g_unix_fd_list_get(fds, 0, nullptr));
}

}  // namespace wug::shell::byte_road
