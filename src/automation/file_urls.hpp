// Local paths from the file URLs that the desktop asks the program to open.
// Thread: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wug::automation {

// The path of a file URL without a host or with the host localhost, its path percent-decoded into
// bytes; nothing for any other URL.
std::optional<std::string> file_url_to_path(std::string_view url);

}  // namespace wug::automation
