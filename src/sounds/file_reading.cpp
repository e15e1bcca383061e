#include "sounds/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "lib/os_error.hpp"
#include "sounds/messages.hpp"

namespace wug::sounds {

namespace {

constexpr std::uint64_t read_step = 1 << 20;     // bytes per read(): fits the CPU caches
constexpr std::uint64_t first_step = 64 * 1024;  // for files whose length stat does not tell

}  // namespace

Result<std::string> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  const std::string text(path);
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_error_text(errno));
  return std::string(resolved.get());
}

Result<OpenedFile> open_regular_file(const std::string& path) {
  // Only regular files: a device never ends, and opening a FIFO waits for a writer. Looking first
  // keeps devices from being opened at all; the open cannot block, and what it opened is looked
  // at again, because the name may have changed hands in between.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(messages::not_a_file);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail(os_error_text(errno));
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(messages::not_a_file);
  const std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return OpenedFile{std::move(file), size};
}

Result<std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes, std::uint64_t offset) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  const UniqueFd& file = opened->file;
  // Size the buffer from the file's length so that it is read with one allocation. The length is
  // only a hint: a file that grows meanwhile is still read only up to max_bytes.
  const std::uint64_t size = opened->size;
  const std::uint64_t expected = size > offset ? size - offset : 0;
  if (offset > 0 &&
      ::lseek(file.get(), static_cast<off_t>(std::min<std::uint64_t>(offset, INT64_MAX)), SEEK_SET) < 0) {
    return fail(os_error_text(errno));
  }
  // Room for one byte more than expected lets the end of the file show as a read of 0 without
  // growing. The string is lengthened a step at a time right before each read, so the zeroing
  // that lengthening does touches memory that the read then overwrites while it is still cached.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(expected == 0 ? first_step : expected + 1, max_bytes)));
  std::size_t filled = 0;
  while (filled < max_bytes) {
    if (filled == bytes.size()) {
      if (bytes.size() == bytes.capacity()) {  // longer than stat said
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity() * 2, max_bytes)));
      }
      const std::uint64_t room = bytes.capacity() - filled;
      const std::uint64_t step = std::min<std::uint64_t>({room, read_step, max_bytes - filled});
      bytes.resize(filled + static_cast<std::size_t>(step));
    }
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace wug::sounds
