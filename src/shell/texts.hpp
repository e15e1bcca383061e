// The shell's own texts: the sentences written to standard error after "wugsound: ", the
// failures that the page's calls report, and the window's own labels. Thread: any.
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
// The running editor refused a later launch's message as larger than it takes (1 MiB); the later
// launch ends with this line and opens nothing.
inline constexpr std::string_view hand_over_too_large =
    "The file names of this launch come to more than the 1 MiB that the running editor takes from "
    "one launch, so nothing was opened; name fewer files at a time.";
// The operating system's error text follows the colon.
inline std::string instance_files_unusable(std::string_view path, std::string_view error) {
  return "The hand-over file " + std::string(path) + " cannot be used (" + std::string(error) +
         "), so this editor opens on its own.";
}
inline std::string instance_socket_too_long(std::string_view path) {
  return "The hand-over socket path " + std::string(path) + " is too long, so this editor opens on its own.";
}

// A command dropped its page call without answering it.
inline constexpr const char* command_ended_unanswered = "The command ended without an answer.";

// The byte road (gtk/byte_road.hpp) could not carry a call's bytes; the reason follows the colon.
inline std::string answer_not_handed(std::string_view reason) {
  return "The answer's bytes could not be handed to the page: " + std::string(reason);
}
inline std::string answer_unreadable(std::string_view reason) {
  return "The answer's bytes could not be read: " + std::string(reason);
}
inline std::string call_not_received(std::string_view reason) {
  return "The call's bytes could not be received: " + std::string(reason);
}
inline std::string call_not_handed(std::string_view reason) {
  return "The call's bytes could not be handed to the native side: " + std::string(reason);
}
inline constexpr const char* road_not_open = "The byte road is not open in this page.";

// The page's web process ended ("crashed", ...); the window loads the page afresh.
inline std::string web_process_ended(std::string_view how) {
  return "The page's web process " + std::string(how) +
         ", so the page is loaded afresh; the sounds that were open in it are gone.";
}
inline constexpr std::string_view web_process_crashed = "crashed";
inline constexpr std::string_view web_process_over_memory = "went over its memory limit";
inline constexpr std::string_view web_process_ended_by_program = "was ended";

// The tip of the full-screen bar's button that takes the window out of full screen.
inline constexpr const char* leave_full_screen = "Leave Full Screen";

}  // namespace wug::shell::texts
