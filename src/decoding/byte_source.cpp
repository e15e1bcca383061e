#include "decoding/byte_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "decoding/decoding_progress.hpp"
#include "lib/os_error.hpp"

namespace wug::decoding {
namespace {

// The head kept for recognising a file: an ID3 tag with a picture can be long, but the gapless
// header sits in the first frame after it.
constexpr std::size_t head_bytes = 256 * 1024;
// The most one system read takes in: a long read from slow storage (a network share) is counted
// as progress a piece at a time, so the decoder is seen to move while it lasts.
constexpr std::size_t read_piece = 256 * 1024;

class FileSource final : public ByteSource {
 public:
  FileSource(UniqueFd file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  Status load_head() {
    kept_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_, head_bytes)));
    auto got = read(0, kept_);
    if (!got) return fail(got.error());
    kept_.resize(*got);
    head_ = kept_;
    return {};
  }

  std::uint64_t size() const override { return size_; }

  std::unique_ptr<ByteSource> another() const override {
    // Reads take their own offsets (pread), so the same open file serves them all.
    UniqueFd copy(::dup(file_.get()));
    if (!copy) return nullptr;
    auto source = std::make_unique<FileSource>(std::move(copy), size_);
    source->kept_ = kept_;
    source->head_ = source->kept_;
    return source;
  }

  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    std::size_t done = 0;
    while (done < into.size()) {
      const std::size_t piece = std::min(into.size() - done, read_piece);
      const ssize_t got = ::pread(file_.get(), into.data() + done, piece, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(last_os_error_text());
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      count_progress(static_cast<std::uint64_t>(got));
    }
    return done;
  }

 private:
  UniqueFd file_;
  std::uint64_t size_;
  std::string kept_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(std::shared_ptr<const void> owner, std::string_view bytes)
      : owner_(std::move(owner)), bytes_(bytes) {
    head_ = bytes_.substr(0, head_bytes);
  }

  std::uint64_t size() const override { return bytes_.size(); }

  std::unique_ptr<ByteSource> another() const override {
    return std::make_unique<MemorySource>(owner_, bytes_);
  }

  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count =
        std::min<std::size_t>(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes_.data() + offset, count);
    count_progress(count);
    return count;
  }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

// A source cut at `size` bytes, or followed by zeros up to it.
class Sized final : public ByteSource {
 public:
  Sized(std::unique_ptr<ByteSource> source, std::uint64_t size) : source_(std::move(source)), size_(size) {
    head_ = source_->head().substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(size_, head_bytes)));
  }

  std::uint64_t size() const override { return size_; }

  std::unique_ptr<ByteSource> another() const override {
    auto other = source_->another();
    return other ? std::make_unique<Sized>(std::move(other), size_) : nullptr;
  }

  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    if (offset >= size_) return std::size_t{0};
    into = into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset)));
    std::size_t done = 0;
    if (offset < source_->size()) {
      auto got = source_->read(offset, into);
      if (!got) return fail(got.error());
      done = *got;
      if (offset + done < source_->size()) return done;
    }
    std::memset(into.data() + done, 0, into.size() - done);
    return into.size();
  }

 private:
  std::unique_ptr<ByteSource> source_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> sized(std::unique_ptr<ByteSource> source, std::uint64_t size) {
  if (size == source->size()) return source;
  return std::make_unique<Sized>(std::move(source), size);
}

Result<std::unique_ptr<ByteSource>> file_source(UniqueFd file, std::uint64_t size) {
  auto source = std::make_unique<FileSource>(std::move(file), size);
  if (auto loaded = source->load_head(); !loaded) return fail(loaded.error());
  return std::unique_ptr<ByteSource>(std::move(source));
}

std::unique_ptr<ByteSource> memory_source(std::shared_ptr<const void> owner, std::string_view bytes) {
  return std::make_unique<MemorySource>(std::move(owner), bytes);
}

}  // namespace wug::decoding
