// Reading whole files into memory, and the canonical form of a path.
// Thread: any thread; no shared state.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.hpp"

namespace wug::sounds {

// An open file descriptor, closed when this goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A regular file opened for reading, and its length as the system told it when it was opened.
struct OpenedFile {
  FileDescriptor file;
  std::uint64_t size;
};

// Opens a regular file for reading. Anything else (a folder, device, FIFO or socket) is refused
// with messages::not_a_file, without waiting on it; other failures are the I/O failure text.
Result<OpenedFile> open_regular_file(const std::string& path);

// The absolute path with every symbolic link, "." and ".." resolved; the file must exist.
// Failures are the I/O failure text.
Result<std::string> canonical_path(std::string_view path);

// Reads a regular file, stopping without error after max_bytes bytes, however long the file is or
// grows while it is read. Anything else (a folder, device, FIFO or socket) is refused with
// messages::not_a_file, without waiting on it. Interrupted reads are repeated; other failures are
// the I/O failure text. Reading starts at `offset`; an offset at or past the end reads nothing.
Result<std::string> read_file_bytes(const std::string& path, std::uint64_t max_bytes = UINT64_MAX,
                                    std::uint64_t offset = 0);

}  // namespace wug::sounds
