// Where a decoding reads the file it decodes: an open file, or bytes already in memory (a sound
// an agent handed over). Read at any offset, as demuxers seek.
// Thread: one thread at a time (the decoder's source thread).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace wug::decoding {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to into.size() bytes from `offset`; fewer only at the end. Failures are the I/O
  // failure text.
  virtual Result<std::size_t> read(std::uint64_t offset, std::span<char> into) = 0;
  // Another reader of the same bytes, at offsets of its own; nothing when there can be none.
  virtual std::unique_ptr<ByteSource> another() const = 0;
  // The first bytes, for recognising the container and its gapless header.
  std::string_view head() const { return head_; }

 protected:
  std::string_view head_;
};

// An open regular file of `size` bytes.
Result<std::unique_ptr<ByteSource>> file_source(UniqueFd file, std::uint64_t size);

// Bytes in memory, kept alive by `owner` as long as the source lives.
std::unique_ptr<ByteSource> memory_source(std::shared_ptr<const void> owner, std::string_view bytes);

// `source` as `size` bytes: its first ones, followed by zeros where it holds fewer (itself when it
// holds as many).
std::unique_ptr<ByteSource> sized(std::unique_ptr<ByteSource> source, std::uint64_t size);

}  // namespace wug::decoding
