// The shell's own sentences, written to standard error after "wugsound: ". Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace wug::shell::texts {

// The single-instance hand-over cannot be used; the editor opens on its own.
inline std::string instance_folder_not_private(std::string_view folder) {
  return "The folder " + std::string(folder) +
         " is not a private folder of this user, so this editor opens on its own.";
}
inline constexpr std::string_view foreign_instance =
    "Another user's program is listening for this editor's launches, so this editor opens on its own.";
inline constexpr std::string_view no_answer =
    "The running editor did not answer within 10 seconds, so this editor opens on its own.";
// The operating system's error text follows the colon.
inline std::string instance_files_unusable(std::string_view path, std::string_view error) {
  return "The hand-over file " + std::string(path) + " cannot be used (" + std::string(error) +
         "), so this editor opens on its own.";
}
inline std::string instance_socket_too_long(std::string_view path) {
  return "The hand-over socket path " + std::string(path) + " is too long, so this editor opens on its own.";
}

}  // namespace wug::shell::texts
