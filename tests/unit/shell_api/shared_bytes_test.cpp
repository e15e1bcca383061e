/*
 * Tests SharedBytes, which holds bytes in a memfd that must be sealed before anyone reads it.
 * adopt_sealed takes a descriptor from another process and accepts it only if it is sealed against
 * writing, growing and shrinking and holds exactly the claimed size. copy_of and create make new
 * memory, and a copy passes from sender to receiver through a duplicated descriptor. copy_of_file
 * copies a range of an open file. The helpers build memfds with chosen seals so that each refusal
 * can be set up on purpose.
 */
#include "shell/shared_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <vector>

namespace wug::shell {
namespace {

// Byte i is (i * 31 + 7) & 255, so i=0 gives 7 and i=9 gives 286 & 255 = 30; because 31 is odd,
// every value appears once in each 256 bytes, so a shifted or cut copy will not compare equal.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 255);
  return bytes;
}

// Returns -1 if creating, writing the whole string or adding seals fails; seals of 0 adds none.
// MFD_ALLOW_SEALING is needed, or F_ADD_SEALS is refused.
int memfd_with(const std::string& bytes, int seals) {
  int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  if (seals && fcntl(fd, F_ADD_SEALS, seals) != 0) return -1;
  return fd;
}

// F_GETFD fails with EBADF once the descriptor has been closed.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor the other side might send, the size it claims, and what taking it over says.
struct AdoptCase {
  const char* name;
  // Called inside the test body, so each run makes its own descriptor.
  std::function<int()> make_fd;
  std::size_t size;
  std::string error;  // empty: taken over
};

// Lets gtest show the case's name instead of dumping the struct.
void PrintTo(const AdoptCase& c, std::ostream* out) { *out << c.name; }

class AdoptSealed : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(AdoptSealed, TakesOnlySealedMemoryOfTheClaimedSize) {
  int fd = GetParam().make_fd();
  auto bytes = SharedBytes::adopt_sealed(fd, GetParam().size);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(bytes) << bytes.error();
    auto view = bytes->view();
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(*view, "take me");
  } else {
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), GetParam().error);
    // The Missing case passes -1, so there is no descriptor whose closing can be checked.
    if (fd >= 0) {
      EXPECT_FALSE(is_open(fd)) << "a refused descriptor is closed";
    }
  }
}

// The seals that adopt_sealed requires; WritableStill has all of them except F_SEAL_WRITE and is
// refused.
constexpr int all_seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

INSTANTIATE_TEST_SUITE_P(
    Cases, AdoptSealed,
    ::testing::Values(AdoptCase{"Sealed", [] { return memfd_with("take me", all_seals); }, 7, ""},
                      AdoptCase{"Missing", [] { return -1; }, 7, "No shared memory came with the bytes."},
                      AdoptCase{"Pipe",
                                [] {
                                  int ends[2];
                                  // With the write end closed, the read end is a valid descriptor
                                  // but not a memfd, so only the kind of memory is tested.
                                  if (pipe(ends) != 0) return -1;
                                  close(ends[1]);
                                  return ends[0];
                                },
                                0, "The bytes did not come in sealed shared memory."},
                      AdoptCase{"Unsealed", [] { return memfd_with("take me", 0); }, 7,
                                "The bytes did not come in sealed shared memory."},
                      // The sender could still change the bytes while this side reads them.
                      AdoptCase{"WritableStill",
                                [] { return memfd_with("take me", F_SEAL_GROW | F_SEAL_SHRINK); }, 7,
                                "The bytes did not come in sealed shared memory."},
                      AdoptCase{"ShorterThanClaimed", [] { return memfd_with("take me", all_seals); }, 8,
                                "The shared memory holds 7 bytes instead of 8."}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes below and above the point where copies are split over threads, not page-aligned.
class SharedBytesRoundTrip : public ::testing::TestWithParam<std::size_t> {};

// The dup gives the receiver its own descriptor, as if it had been passed over a socket, while
// copy keeps its own.
TEST_P(SharedBytesRoundTrip, CopiesInAndOutUnchanged) {
  const std::string source = pattern(GetParam());
  auto copy = SharedBytes::copy_of(source);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_TRUE(copy->sealed());
  EXPECT_EQ(copy->size(), source.size());

  // What the other process does with the descriptor it receives.
  auto received = SharedBytes::adopt_sealed(dup(copy->fd()), source.size());
  ASSERT_TRUE(received) << received.error();
  std::string read(source.size(), '\0');
  auto status = received->read_into(read);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(read == source);
  auto view = received->view();
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(*view == source);
}

// 0 bytes, one byte past a 4096-byte page, and 20 MiB + 123 bytes, where a copy is split over
// threads.
INSTANTIATE_TEST_SUITE_P(Sizes, SharedBytesRoundTrip,
                         ::testing::Values(std::size_t{0}, std::size_t{4097}, (std::size_t{20} << 20) + 123));

TEST(SharedBytes, FilledInPlaceThenSealedForGood) {
  auto bytes = SharedBytes::create(5);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->data().size(), 5u);
  std::copy_n("hello", 5, bytes->data().begin());
  EXPECT_FALSE(bytes->view()) << "no reading before sealing";
  ASSERT_TRUE(bytes->seal());
  // After sealing, the writable span is empty, so the only way left to get at the bytes is view().
  EXPECT_TRUE(bytes->data().empty());
  EXPECT_EQ(*bytes->view(), "hello");
  // Neither this side nor a receiver can change them any more.
  EXPECT_EQ(write(bytes->fd(), "x", 1), -1);
  // A write to a memfd sealed with F_SEAL_WRITE fails with EPERM.
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(ftruncate(bytes->fd(), 2), 0);
  // Four bytes of room for five stored bytes: read_into needs a buffer of exactly the stored size.
  std::string wrong_room(4, '\0');
  EXPECT_FALSE(bytes->read_into(wrong_room));
}

TEST(SharedBytes, CopiesAPartOfAFileAndSealsIt) {
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  char name[] = "/tmp/wug-shared-bytes-XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  // Unlinking right away leaves only the open descriptor, so the file is gone once it is closed.
  unlink(name);
  ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const struct {
    std::uint64_t offset, length;
  } parts[] = {{0, content.size()}, {7, 1000},     {content.size() - 3, 100},
               {content.size(), 8}, {1u << 30, 8}, {5, 0}};
  for (const auto& part : parts) {
    auto bytes = SharedBytes::copy_of_file(file, part.offset, part.length);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string expected =
        part.offset >= content.size() ? "" : content.substr(part.offset, part.length);
    EXPECT_TRUE(bytes->sealed());
    EXPECT_EQ(bytes->size(), expected.size()) << part.offset;
    EXPECT_EQ(std::string(*bytes->view()), expected) << part.offset;
  }
  close(file);
  // A descriptor that cannot be read fails with the system's text.
  auto unreadable = SharedBytes::copy_of_file(-1, 0, 10);
  ASSERT_FALSE(unreadable);
  // Copying from -1 fails with EBADF, whose number is 9 on Linux.
  EXPECT_EQ(unreadable.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace wug::shell
