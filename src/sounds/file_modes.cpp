#include "sounds/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "lib/unique_fd.hpp"

namespace wug::sounds {
namespace {

// The mask as the program started, taken while it still has one thread; the answer where the
// system does not show the mask in /proc (before Linux 4.7, or without /proc).
const mode_t start_up_mask = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}();

// The "Umask:" line of /proc/self/status (an octal number).
std::optional<mode_t> mask_from_proc() {
  const UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status) return std::nullopt;
  char buffer[4096];
  std::string text;
  for (;;) {
    const ssize_t got = ::read(status.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  constexpr std::string_view key = "\nUmask:";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  mode_t mask = 0;
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) mask = mask * 8 + (text[i] - '0');
  if (i == first) return std::nullopt;
  return mask & 0777;
}

}  // namespace

mode_t creation_mask() { return mask_from_proc().value_or(start_up_mask); }

mode_t saved_file_mode(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
  return 0666 & ~creation_mask();
}

}  // namespace wug::sounds
