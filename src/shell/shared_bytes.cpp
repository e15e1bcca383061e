/*
 * Makes blocks of bytes in memfd shared memory and seals them against writing, growing and
 * shrinking. create maps the memory writable for the caller to fill. seal drops that mapping
 * before adding the seals, and view maps the memory read-only only after sealing. copy_of and
 * copy_of_file fill and seal in one step, while adopt_sealed accepts a received descriptor only
 * after checking its seals and size. release unmaps with size_, so size_ must equal the length any
 * live mapping was made with.
 */
#include "shell/shared_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/os_error.hpp"

namespace wug::shell {
namespace {

// adopt_sealed demands exactly these three; seal adds F_SEAL_SEAL as well, so the seal set can no
// longer change afterwards.
constexpr int required_seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
// One read moves at most this much; Linux stops a single call near 2 GiB anyway.
constexpr std::size_t io_step = std::size_t{1} << 30;

// Reads errno through last_os_error_text, so it must be called before any other failing call can
// overwrite it.
Error os_failure(const char* what) { return fail(std::string(what) + ": " + last_os_error_text() + "."); }

// Copying into fresh memory is bound by page faults, which the kernel serves in parallel: large
// copies are split over a few threads (measured here: 4 threads copy 100 MB into new memory in
// 20-30 ms, one thread in 55-80 ms). Small ones are not worth starting a thread for.
constexpr std::size_t parallel_from = std::size_t{16} << 20;
constexpr unsigned copy_threads = 4;

// Calls part(offset, length) for consecutive page-aligned parts of [0, size), some on other
// threads; the failing part's errno (0 when all succeeded). A part that finds no thread to spare
// runs on the calling thread; every helper is joined before this returns.
template <typename Part>
int in_parts(std::size_t size, Part part) {
  // Below 16 MiB the whole range is one part on the calling thread, and its errno is returned as
  // is.
  if (size < parallel_from) return part(0, size);
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, copy_threads);
  // Rounds each part up to whole 4096-byte pages: 16 MiB + 1 byte over 4 threads gives steps of
  // 4198400, so the last part holds 4182017 bytes. Rounding can leave fewer parts than threads.
  std::size_t step = ((size + count - 1) / count + 4095) & ~std::size_t{4095};
  std::atomic<int> failure{0};
  auto run = [&](std::size_t offset) {
    // Parts fail concurrently, so the errno kept is that of whichever failing part stored last.
    if (int error = part(offset, std::min(step, size - offset))) failure = error;
  };
  std::vector<std::thread> helpers;
  helpers.reserve(count);
  for (std::size_t offset = step; offset < size; offset += step) {
    try {
      // std::thread throws std::system_error when no thread can be started; that part then runs
      // here, before the next is tried.
      helpers.emplace_back(run, offset);
    } catch (const std::system_error&) {
      run(offset);
    }
  }
  // The first part runs on the caller only after all helpers have started, so it overlaps them.
  run(0);
  // run captures locals by reference, so every helper must finish before this frame ends.
  for (auto& helper : helpers) helper.join();
  return failure;
}

}  // namespace

Result<SharedBytes> SharedBytes::create(std::size_t size) {
  UniqueFd fd(memfd_create("wug-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return os_failure("The shared memory for the bytes could not be made");
  // Owning the descriptor first means each failure return below closes it.
  SharedBytes bytes(std::move(fd), size);
  // A fresh memfd is empty, so truncating it up yields zero-filled bytes.
  if (ftruncate(bytes.fd(), static_cast<off_t>(size)) != 0)
    return os_failure("The shared memory for the bytes could not be sized");
  // mmap refuses a zero length, so an empty block stays unmapped and data() is an empty span.
  if (size > 0) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, bytes.fd(), 0);
    if (mapped == MAP_FAILED) return os_failure("The shared memory for the bytes could not be mapped");
    bytes.writable_ = static_cast<char*>(mapped);
  }
  return bytes;
}

Result<SharedBytes> SharedBytes::copy_of(std::string_view source) {
  auto bytes = create(source.size());
  if (!bytes) return bytes;
  char* target = bytes->data().data();
  in_parts(source.size(), [&](std::size_t offset, std::size_t length) {
    std::copy_n(source.data() + offset, length, target + offset);
    return 0;
  });
  // Sealing unmaps the writable mapping; afterwards the bytes are reachable only through view or
  // read_into.
  if (auto sealed = bytes->seal(); !sealed) return fail(sealed.error());
  return bytes;
}

Result<SharedBytes> SharedBytes::copy_of_file(int fd, std::uint64_t offset, std::uint64_t length) {
  UniqueFd memory(memfd_create("wug-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory) return os_failure("The shared memory for the bytes could not be made");
  SharedBytes bytes(std::move(memory), 0);
  // An offset beyond off_t's range is clamped to its largest value instead of wrapping negative.
  auto from = static_cast<off_t>(std::min<std::uint64_t>(offset, INT64_MAX));
  std::uint64_t copied = 0;
  while (copied < length) {
    // sendfile advances `from`, not fd's own file position, and appends at the memfd's position,
    // growing it with each call.
    const ssize_t n = sendfile(bytes.fd(), fd, &from, std::min<std::uint64_t>(length - copied, io_step));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;  // the end of the file
    copied += static_cast<std::uint64_t>(n);
  }
  // Set only after copying; no mapping exists yet, so release never unmaps with a wrong length.
  bytes.size_ = static_cast<std::size_t>(copied);
  if (auto sealed = bytes.seal(); !sealed) return fail(sealed.error());
  return bytes;
}

Result<SharedBytes> SharedBytes::adopt_sealed(int fd, std::size_t size) {
  if (fd < 0) return fail("No shared memory came with the bytes.");
  SharedBytes bytes(UniqueFd(fd), size);
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & required_seals) != required_seals)
    return fail("The bytes did not come in sealed shared memory.");
  struct stat info {};
  if (fstat(fd, &info) != 0) return os_failure("The shared memory of the bytes could not be examined");
  // With shrinking sealed, this size holds for good, so view and read_into never run past the end.
  if (static_cast<std::size_t>(info.st_size) != size) {
    return fail("The shared memory holds " + std::to_string(info.st_size) + " bytes instead of " +
                std::to_string(size) + ".");
  }
  bytes.sealed_ = true;
  return bytes;
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept
    : fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      writable_(std::exchange(other.writable_, nullptr)),
      readable_(std::exchange(other.readable_, nullptr)),
      sealed_(std::exchange(other.sealed_, false)) {}

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
  if (this != &other) {
    // Frees this object's mappings and descriptor before taking over the other's.
    release();
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
    writable_ = std::exchange(other.writable_, nullptr);
    readable_ = std::exchange(other.readable_, nullptr);
    sealed_ = std::exchange(other.sealed_, false);
  }
  return *this;
}

SharedBytes::~SharedBytes() { release(); }

void SharedBytes::release() {
  if (writable_) munmap(writable_, size_);
  if (readable_) munmap(const_cast<char*>(readable_), size_);
  fd_.reset();
  writable_ = nullptr;
  readable_ = nullptr;
}

Status SharedBytes::seal() {
  // Sealing twice is harmless: the second call returns at once.
  if (sealed_) return {};
  // The kernel refuses the write seal while a writable shared mapping exists.
  if (writable_) {
    munmap(writable_, size_);
    writable_ = nullptr;
  }
  if (fcntl(fd_.get(), F_ADD_SEALS, required_seals | F_SEAL_SEAL) != 0)
    return os_failure("The shared memory of the bytes could not be sealed");
  sealed_ = true;
  return {};
}

Result<std::string_view> SharedBytes::view() {
  if (!sealed_) return fail("The shared bytes are still being written.");
  // mmap refuses a zero length, so an empty block yields an empty view without a mapping.
  if (size_ == 0) return std::string_view();
  // The read-only mapping lasts until release, so later calls return the same pointer.
  if (!readable_) {
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED) return os_failure("The shared memory of the bytes could not be mapped");
    readable_ = static_cast<const char*>(mapped);
  }
  return std::string_view(readable_, size_);
}

Status SharedBytes::read_into(std::span<char> target) const {
  if (!sealed_) return fail("The shared bytes are still being written.");
  if (target.size() != size_) return fail("The room for the shared bytes has the wrong size.");
  // pread takes explicit offsets, so parallel parts share one descriptor without racing on its
  // file position.
  int failure = in_parts(size_, [&](std::size_t offset, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = pread(fd_.get(), target.data() + offset + done, std::min(io_step, length - done),
                        static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;  // cannot happen while the memory is sealed against shrinking
      done += static_cast<std::size_t>(n);
    }
    return 0;
  });
  if (failure) return fail("The bytes could not be read from shared memory: " + os_error_text(failure) + ".");
  return {};
}

}  // namespace wug::shell
