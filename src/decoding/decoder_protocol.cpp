#include "decoding/decoder_protocol.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/os_error.hpp"

namespace wug::decoding::protocol {
namespace {

// On the wire: the kind, the count of numbers, the numbers, then the text to the message's end.
constexpr std::size_t word = sizeof(std::uint64_t);

std::uint64_t word_at(const std::string& bytes, std::size_t index) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + index * word, word);
  return value;
}

}  // namespace

Status send(int socket, Kind kind, const std::vector<std::uint64_t>& numbers, std::string_view text, int fd) {
  std::string bytes((2 + numbers.size()) * word, '\0');
  const std::uint64_t head[2] = {static_cast<std::uint64_t>(kind), numbers.size()};
  std::memcpy(bytes.data(), head, sizeof head);
  if (!numbers.empty()) std::memcpy(bytes.data() + 2 * word, numbers.data(), numbers.size() * word);
  bytes += text.substr(0, largest_message - std::min(largest_message, bytes.size()));

  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  for (;;) {
    if (::sendmsg(socket, &header, MSG_NOSIGNAL) >= 0) return {};
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::optional<Message>> receive(int socket) {
  std::string bytes(largest_message, '\0');
  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Room for more descriptors than a message may carry, so that a peer sending several finds them
  // all taken here and closed; those beyond the room the kernel drops itself.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * descriptors_seen)] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = 0;
  for (;;) {
    got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    if (got >= 0 || errno != EINTR) break;
  }
  // A peer that died with the connection reset has closed it as surely as one that closed it.
  if (got < 0 && errno == ECONNRESET) return std::optional<Message>();
  if (got < 0) return fail(last_os_error_text());
  // Every descriptor that came, in every header: owned from here, so each is closed unless it is
  // the one the message may carry.
  std::vector<UniqueFd> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      received.emplace_back(fd);
    }
  }
  if (got == 0) return std::optional<Message>();
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return fail("The decoder's message was cut short.");
  if (received.size() > 1) return fail("The decoder's message carries more than one descriptor.");
  bytes.resize(static_cast<std::size_t>(got));
  const std::size_t count = bytes.size() >= 2 * word ? word_at(bytes, 1) : SIZE_MAX;
  if (count > largest_message / word || bytes.size() < (2 + count) * word) {
    return fail("The decoder's message is malformed.");
  }
  Message message;
  message.kind = static_cast<Kind>(word_at(bytes, 0));
  for (std::size_t i = 0; i < count; ++i) message.numbers.push_back(word_at(bytes, 2 + i));
  message.text = bytes.substr((2 + count) * word);
  if (!received.empty()) message.fd = std::move(received.front());
  return std::optional<Message>(std::move(message));
}

}  // namespace wug::decoding::protocol
