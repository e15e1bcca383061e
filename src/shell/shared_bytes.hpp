// Bytes in sealed shared memory (a Linux memfd): the form in which large bodies cross between the
// native side and the page's web process. The file descriptor travels in a WebKit user message;
// once sealed, neither side can change, grow or shrink the bytes the other side reads.
// Thread: one thread at a time per object; an object may be moved to another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace wug::shell {

class SharedBytes {
 public:
  // Writable, zero-filled memory of `size` bytes for the caller to fill; seal() it when done.
  // Commands that answer large bodies can write their bytes here and skip a copy.
  static Result<SharedBytes> create(std::size_t size);
  // A sealed copy of `bytes`, written through a mapping that is dropped once the copy is made.
  static Result<SharedBytes> copy_of(std::string_view bytes);
  // A sealed copy of `length` bytes of the open file `fd` from `offset` on (fewer where the file
  // ends), copied by the kernel: the bytes never pass through this process's memory. A failure
  // to read the file is the I/O failure text.
  static Result<SharedBytes> copy_of_file(int fd, std::uint64_t offset, std::uint64_t length);
  // Takes over a memfd received from another process (closing it on failure too) and checks that
  // it is sealed against writing, growing and shrinking and holds exactly `size` bytes.
  static Result<SharedBytes> adopt_sealed(int fd, std::size_t size);

  SharedBytes(SharedBytes&& other) noexcept;
  SharedBytes& operator=(SharedBytes&& other) noexcept;
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  ~SharedBytes();

  std::size_t size() const { return size_; }
  bool sealed() const { return sealed_; }
  int fd() const { return fd_.get(); }

  // The writable bytes; empty once sealed.
  std::span<char> data() { return {writable_, sealed_ ? 0 : size_}; }
  // Ends writing: drops the writable mapping and seals the memory for good.
  Status seal();
  // The sealed bytes, mapped read-only on first use.
  Result<std::string_view> view();
  // Copies the sealed bytes into `target` (exactly size() bytes) without mapping them here.
  Status read_into(std::span<char> target) const;

 private:
  SharedBytes(UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}
  void release();

  UniqueFd fd_;
  std::size_t size_ = 0;
  char* writable_ = nullptr;
  const char* readable_ = nullptr;
  bool sealed_ = false;
};

}  // namespace wug::shell
