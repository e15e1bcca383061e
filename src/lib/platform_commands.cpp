/*
 * Backs the page's update and donation commands on this platform: updates are never available, and
 * a donation address is checked before the desktop opener is spawned with it. open_update_download
 * only classifies the version for its error message. check_donation_url comes before
 * run_system_opener, whose argument list relies on the address beginning with "https:".
 */
#include "lib/platform_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "lib/donation_address.hpp"
#include "lib/os_error.hpp"

// The process environment, passed unchanged to the opener.
extern char** environ;

namespace wug {
namespace {

// The desktop's opener for web addresses.
constexpr const char* system_opener = "/usr/bin/xdg-open";

bool is_version_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // Leading zeros are refused except in "0" itself: "0" and "10" pass, "01" does not.
  return part == "0" || part.front() != '0';
}

}  // namespace

std::string update_platform() { return "unsupported"; }

Status open_update_download(std::string_view version) {
  int parts = 0;
  bool well_formed = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++parts;
    well_formed = well_formed && is_version_part(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Example: "1.2.3" gives "Unsupported platform"; "1.2", "1.02.3" and "" give "Invalid release
  // version".
  if (well_formed && parts == 3) return fail("Unsupported platform");
  return fail("Invalid release version");
}

Status check_donation_url(std::string_view url) {
  if (!is_valid_donation_address(url)) return fail("Invalid donation address");
  return {};
}

Status run_system_opener(const std::string& url) {
  // The address was checked to begin with "https:", so the opener cannot take it for an option;
  // xdg-open itself refuses a "--" separator.
  std::vector<char*> argv = {const_cast<char*>(system_opener), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads from /dev/null and both outputs write to it, so the opener's output never
  // reaches this process's terminal or pipes.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t child = 0;
  int error = posix_spawn(&child, system_opener, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports its failure as a return value, not through errno.
  if (error != 0) return fail(os_error_text(error));
  int status = 0;
  // The wait is retried when a signal interrupts it, so the child's status is not lost.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // Without WUNTRACED, waitpid reports only children that exited or were killed by a signal, so a
  // status that is not an exit means a signal.
  std::string how = WIFEXITED(status) ? "exit status: " + std::to_string(WEXITSTATUS(status))
                                      : "signal: " + std::to_string(WTERMSIG(status));
  return fail("\"" + std::string(system_opener) + "\" \"" + url + "\" failed with " + how);
}

}  // namespace wug
