// A stand-in for wugsound-decoder that speaks its protocol (decoding/decoder_protocol.hpp) and
// breaks it, at its start or at the first take, in the way its name (the file name it is started
// under) says, as a faulty or compromised decoder might. The decoder process's tests start it
// through a link of that name.
// At its start, it announces what the editor does not take:
//   huge-rate             a rate of 2^64 - 1
//   rate-beyond-32-bits   a rate of 2^32
//   eight-thousand-lanes  8,000 lanes
//   equal-lanes           lanes that do not rise (0, 5, 5)
// At the first take:
//   two-descriptors       a part that comes with two descriptors in one header
//   three-descriptors     three in one header (more than the editor takes in for a message of one)
//   two-headers           two headers of one descriptor each
//   unsealed-part         a part in memory that is not sealed
//   wrongly-sized-part    a part in sealed memory of another size than the message says
//   unknown-request       an answer to a take that was never asked for
//   part-beyond-count     a part with a count of parts made that does not reach it
//   answered-twice        two answers to one take
//   made-beyond-reach     a part with a count of parts made far beyond any sound's
//   fork-and-exit         a child that keeps the socket and says nothing, and the decoder gone
//   unmoving-progress     nothing but `alive` with the same count, ten times a second
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/decoder_protocol.hpp"
#include "shell/shared_bytes.hpp"

namespace {

using namespace wug;
using decoding::protocol::Kind;

constexpr int socket_fd = decoding::protocol::decoder_socket_fd;
constexpr std::uint64_t channels = 2;
constexpr std::uint64_t part_frames = 1024;
constexpr std::uint64_t parts = 10;

// One message with the descriptors `fds`, in one header or one header each.
bool send_raw(Kind kind, const std::vector<std::uint64_t>& numbers, const std::vector<int>& fds,
              bool header_each) {
  std::vector<std::uint64_t> words = {static_cast<std::uint64_t>(kind), numbers.size()};
  words.insert(words.end(), numbers.begin(), numbers.end());
  iovec part{words.data(), words.size() * sizeof(std::uint64_t)};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8) * 2] = {};
  header.msg_control = control;
  header.msg_controllen =
      header_each ? CMSG_SPACE(sizeof(int)) * fds.size() : CMSG_SPACE(sizeof(int) * fds.size());
  cmsghdr* rights = CMSG_FIRSTHDR(&header);
  for (std::size_t i = 0; i < fds.size(); i += header_each ? 1 : fds.size()) {
    const std::size_t count = header_each ? 1 : fds.size();
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(rights), &fds[i], sizeof(int) * count);
    rights = CMSG_NXTHDR(&header, rights);
  }
  return ::sendmsg(socket_fd, &header, MSG_NOSIGNAL) >= 0;
}

// The start answer: rate, channels, frames, exact, lanes.
std::vector<std::uint64_t> started(const std::string& fault) {
  // A length of many whole parts of the editor's, so that only the fault is out of range.
  const std::uint64_t long_sound = 20 * decoding::part_frames(channels);
  if (fault == "huge-rate") return {UINT64_MAX, channels, parts * part_frames, 1, 0};
  if (fault == "rate-beyond-32-bits") return {std::uint64_t{1} << 32, channels, parts * part_frames, 1, 0};
  if (fault == "equal-lanes") return {44100, channels, long_sound, 1, 0, 5, 5};
  if (fault == "eight-thousand-lanes") {
    std::vector<std::uint64_t> numbers = {44100, channels, 8000 * decoding::part_frames(channels), 1};
    for (std::uint64_t lane = 0; lane < 8000; ++lane) numbers.push_back(lane);
    return numbers;
  }
  return {44100, channels, parts * part_frames, 1, 0};
}

// A part of `size` bytes in shared memory, sealed or not.
shell::SharedBytes memory(std::size_t size, bool sealed) {
  auto made = shell::SharedBytes::create(size);
  if (!made) std::_Exit(2);
  if (sealed && !made->seal()) std::_Exit(2);
  return std::move(*made);
}

}  // namespace

int main(int, char** argv) {
  const std::string fault = std::filesystem::path(argv[0]).filename();
  if (!decoding::protocol::send(socket_fd, Kind::ready, {})) return 1;
  auto start = decoding::protocol::receive(socket_fd);
  if (!start || !*start) return 1;
  if (!decoding::protocol::send(socket_fd, Kind::started, started(fault))) return 1;

  const std::size_t size = decoding::part_bytes(part_frames, channels);
  for (;;) {
    auto take = decoding::protocol::receive(socket_fd);
    if (!take || !*take) return 0;
    const std::uint64_t request = (*take)->numbers.at(0);
    const std::uint64_t index = (*take)->numbers.at(1);
    // The sound ends after the parts announced: a fault the editor lets pass ends its decoding
    // as a whole sound.
    if (index >= parts) {
      (void)decoding::protocol::send(socket_fd, Kind::end, {request, 1, parts});
      continue;
    }
    if (fault == "fork-and-exit") {
      if (::fork() == 0) {
        // It holds the socket, not the test's output (which its runner waits on), and goes by
        // itself in the end should nothing end it.
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        std::this_thread::sleep_for(std::chrono::minutes(5));
      }
      std::_Exit(0);
    }
    if (fault == "unmoving-progress") {
      for (;;) {
        (void)decoding::protocol::send(socket_fd, Kind::alive, {7});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const std::vector<std::uint64_t> answer = {request, size, 0, index + 1};
    shell::SharedBytes part = memory(size, fault != "unsealed-part");
    shell::SharedBytes spare = memory(size, true);
    shell::SharedBytes third = memory(size, true);
    if (fault == "two-descriptors") {
      send_raw(Kind::part, answer, {part.fd(), spare.fd()}, false);
    } else if (fault == "three-descriptors") {
      send_raw(Kind::part, answer, {part.fd(), spare.fd(), third.fd()}, false);
    } else if (fault == "two-headers") {
      send_raw(Kind::part, answer, {part.fd(), spare.fd()}, true);
    } else if (fault == "wrongly-sized-part") {
      send_raw(Kind::part, {request, size + 16, 0, index + 1}, {part.fd()}, false);
    } else if (fault == "unknown-request") {
      send_raw(Kind::part, {request + 1000, size, 0, index + 1}, {part.fd()}, false);
    } else if (fault == "made-beyond-reach") {
      send_raw(Kind::part, {request, size, 0, std::uint64_t{1} << 40}, {part.fd()}, false);
    } else if (fault == "part-beyond-count") {
      send_raw(Kind::part, {request, size, 0, index}, {part.fd()}, false);
    } else if (fault == "answered-twice") {
      send_raw(Kind::part, answer, {part.fd()}, false);
      send_raw(Kind::part, answer, {spare.fd()}, false);
    } else {
      send_raw(Kind::part, answer, {part.fd()}, false);
    }
  }
}
