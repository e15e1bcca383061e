// Opening and reading regular files (whole or from an offset), and the canonical form of a path.
// Thread: any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace wug::sounds {

// A regular file opened for reading, and its length as the system told it when it was opened.
struct OpenedFile {
  UniqueFd file;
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
