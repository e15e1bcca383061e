// Slow or stuck storage for the decoder's tests: a library loaded into the decoder program
// (LD_PRELOAD) that, in a process named wugsound-decoder, makes every pread (the decoder reads its
// source with pread) take as long as WUG_READ_RATE (bytes per second) makes it, and one that
// covers byte WUG_READ_STUCK_AT (an offset) never return, as a read from a dead network mount
// does not. Anywhere else (the editor, the web processes, the encoders a test runs) it changes
// nothing.
#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

struct Settings {
  bool decoder = false;
  std::uint64_t rate = 0;  // bytes per second; 0: as fast as the storage
  std::optional<std::uint64_t> stuck_at;
};

std::optional<std::uint64_t> number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

const Settings& settings() {
  static const Settings read = [] {
    Settings s;
    s.decoder = std::strcmp(program_invocation_short_name, "wugsound-decoder") == 0;
    s.rate = number("WUG_READ_RATE").value_or(0);
    s.stuck_at = number("WUG_READ_STUCK_AT");
    return s;
  }();
  return read;
}

template <typename Offset>
using Read = ssize_t (*)(int, void*, size_t, Offset);

template <typename Offset>
ssize_t slowed(const char* name, int fd, void* into, size_t count, Offset offset) {
  static const auto real = reinterpret_cast<Read<Offset>>(::dlsym(RTLD_NEXT, name));
  const Settings& s = settings();
  if (!s.decoder) return real(fd, into, count, offset);
  const auto at = static_cast<std::uint64_t>(offset);
  if (s.stuck_at && at <= *s.stuck_at && *s.stuck_at < at + count) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const ssize_t got = real(fd, into, count, offset);
  if (got > 0 && s.rate > 0) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::uint64_t>(got) * 1000000 / s.rate));
  }
  return got;
}

}  // namespace

extern "C" ssize_t pread(int fd, void* into, size_t count, off_t offset) {
  return slowed("pread", fd, into, count, offset);
}

extern "C" ssize_t pread64(int fd, void* into, size_t count, off64_t offset) {
  return slowed("pread64", fd, into, count, offset);
}
