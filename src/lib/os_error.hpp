// Operating-system failures in native messages read as the system's
// description, a blank and "(os error N)", e.g. "No such file or directory (os error 2)".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace wug {

inline std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

inline std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace wug
