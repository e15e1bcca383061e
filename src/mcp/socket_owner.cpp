#include "mcp/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "lib/os_error.hpp"
#include "lib/unique_fd.hpp"
#include "mcp/texts.hpp"

namespace wug::mcp {

namespace {

// Whether the diagnostics name the socket whose own address is the client's and whose remote
// address is ours.
bool names_client_end(const inet_diag_sockid& id, const ConnectionEnds& ends) {
  return id.idiag_sport == ends.peer.sin_port && id.idiag_dport == ends.local.sin_port &&
         id.idiag_src[0] == ends.peer.sin_addr.s_addr && id.idiag_dst[0] == ends.local.sin_addr.s_addr;
}

Result<uid_t> owner_in(std::string_view payload, const ConnectionEnds& ends) {
  inet_diag_msg message{};
  if (payload.size() < sizeof message) return fail(texts::owner_answer_malformed);
  std::memcpy(&message, payload.data(), sizeof message);
  if (message.idiag_family != AF_INET || !names_client_end(message.id, ends)) {
    return fail(texts::owner_answer_other_socket);
  }
  // Sockets that no process holds report no inode; the kernel's remnant of a closed connection
  // also reports uid 0, which must not pass for root.
  if (message.idiag_inode == 0) return fail(texts::owner_socket_released);
  return static_cast<uid_t>(message.idiag_uid);
}

}  // namespace

std::string socket_owner_request(const ConnectionEnds& ends, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one exact socket, not a dump of the table
  message.header.nlmsg_seq = sequence;
  message.body.sdiag_family = AF_INET;
  message.body.sdiag_protocol = IPPROTO_TCP;
  message.body.idiag_states = ~0u;
  // The client's end: its own address is our peer, its remote address is us.
  message.body.id.idiag_sport = ends.peer.sin_port;
  message.body.id.idiag_dport = ends.local.sin_port;
  message.body.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
  message.body.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
  message.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

Result<uid_t> parse_socket_owner_answer(std::string_view answer, const ConnectionEnds& ends,
                                        std::uint32_t sequence) {
  while (answer.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, answer.data(), sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > answer.size()) {
      return fail(texts::owner_answer_malformed);
    }
    const std::string_view payload = answer.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_seq == sequence) {
      if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) return owner_in(payload, ends);
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (payload.size() < sizeof error) return fail(texts::owner_answer_malformed);
        std::memcpy(&error, payload.data(), sizeof error);
        if (error.error == 0) return fail(texts::owner_answer_missing);  // a bare acknowledgement
        return fail(texts::owner_socket_not_found(os_error_text(-error.error)));
      }
    }
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= answer.size()) break;
    answer.remove_prefix(step);
  }
  return fail(texts::owner_answer_missing);
}

Result<uid_t> peer_socket_owner(int fd) {
  ConnectionEnds ends;
  socklen_t local_length = sizeof ends.local;
  socklen_t peer_length = sizeof ends.peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &peer_length) != 0) {
    return fail(texts::owner_lookup_failed(last_os_error_text()));
  }
  if (local_length != sizeof ends.local || peer_length != sizeof ends.peer ||
      ends.local.sin_family != AF_INET || ends.peer.sin_family != AF_INET) {
    return fail(texts::owner_not_ipv4);
  }
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return fail(texts::owner_lookup_failed(last_os_error_text()));
  // The kernel answers at once; the limit only guards against waiting for ever.
  const timeval limit{1, 0};
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  constexpr std::uint32_t sequence = 1;
  const std::string request = socket_owner_request(ends, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(netlink.get(), request.data(), request.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(request.size())) break;
    if (sent < 0 && errno == EINTR) continue;
    return fail(texts::owner_lookup_failed(last_os_error_text()));
  }
  for (;;) {
    alignas(nlmsghdr) char buffer[8192];
    sockaddr_nl from{};
    socklen_t from_length = sizeof from;
    const ssize_t got =
        ::recvfrom(netlink.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(texts::owner_lookup_failed(last_os_error_text()));
    if (from.nl_pid != 0) continue;  // only the kernel's answer counts
    return parse_socket_owner_answer(std::string_view(buffer, static_cast<std::size_t>(got)), ends, sequence);
  }
}

}  // namespace wug::mcp
