#include "mcp/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "lib/os_error.hpp"
#include "lib/unique_fd.hpp"
#include "mcp/texts.hpp"

namespace wug::mcp {

namespace {

using AddressWords = __be32[4];

// Writes `address` into the diagnostics' four address words as the table of `family` holds it.
void put_address(AddressWords& words, int family, in_addr address) {
  std::memset(words, 0, sizeof words);
  if (family == AF_INET6) {
    words[2] = htonl(0xffff);
    words[3] = address.s_addr;
  } else {
    words[0] = address.s_addr;
  }
}

// Whether the address words of a socket of `family` hold `address`: plainly for an IPv4 socket,
// as its IPv4-mapped form for an IPv6 one.
bool holds_address(const AddressWords& words, int family, in_addr address) {
  if (family == AF_INET) return words[0] == address.s_addr;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
         words[3] == address.s_addr;
}

// Whether the diagnostics name the socket whose own address is the client's and whose remote
// address is ours.
bool names_client_end(const inet_diag_msg& message, const ConnectionEnds& ends) {
  const int family = message.idiag_family;
  return message.id.idiag_sport == ends.peer.sin_port && message.id.idiag_dport == ends.local.sin_port &&
         holds_address(message.id.idiag_src, family, ends.peer.sin_addr) &&
         holds_address(message.id.idiag_dst, family, ends.local.sin_addr);
}

Result<uid_t> owner_in(std::string_view payload, const ConnectionEnds& ends) {
  inet_diag_msg message{};
  if (payload.size() < sizeof message) return fail(texts::owner_answer_malformed);
  std::memcpy(&message, payload.data(), sizeof message);
  if (!names_client_end(message, ends)) return fail(texts::owner_answer_other_socket);
  // Sockets that no process holds report no inode; the kernel's remnant of a closed connection
  // also reports uid 0, which must not pass for root.
  if (message.idiag_inode == 0) return fail(texts::owner_socket_released);
  return static_cast<uid_t>(message.idiag_uid);
}

// Asks the kernel once, in the table of `family`, for the socket at the client's end of `ends`.
Result<uid_t> ask(int netlink, const ConnectionEnds& ends, std::uint32_t sequence, int family) {
  const std::string request = socket_owner_request(ends, sequence, family);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(netlink, request.data(), request.size(), 0,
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
        ::recvfrom(netlink, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(texts::owner_lookup_failed(last_os_error_text()));
    if (from.nl_pid != 0) continue;  // only the kernel's answer counts
    return parse_socket_owner_answer(std::string_view(buffer, static_cast<std::size_t>(got)), ends, sequence);
  }
}

// The owner of the socket whose own address is `ends.peer` and whose remote address is
// `ends.local`. The IPv4 table is asked first; a socket it does not yield is looked for under
// the mapped addresses in the IPv6 table as well.
Result<uid_t> owner_of(const ConnectionEnds& ends) {
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return fail(texts::owner_lookup_failed(last_os_error_text()));
  // The kernel answers at once; the limit only guards against waiting for ever.
  const timeval limit{1, 0};
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto plain = ask(netlink.get(), ends, 1, AF_INET);
  if (plain) return plain;
  if (auto mapped = ask(netlink.get(), ends, 2, AF_INET6)) return mapped;
  return plain;
}

Result<ConnectionEnds> connection_ends(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return fail(texts::owner_lookup_failed(last_os_error_text()));
  }
  const auto local_v4 = ipv4_form(local, local_length);
  const auto peer_v4 = ipv4_form(peer, peer_length);
  if (!local_v4 || !peer_v4) return fail(texts::owner_not_ipv4);
  return ConnectionEnds{*local_v4, *peer_v4};
}

}  // namespace

std::optional<sockaddr_in> ipv4_form(const sockaddr_storage& address, socklen_t length) {
  if (address.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    return v4;
  }
  if (address.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::nullopt;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = v6.sin6_port;
    std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
    return v4;
  }
  return std::nullopt;
}

std::string socket_owner_request(const ConnectionEnds& ends, std::uint32_t sequence, int family) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one exact socket, not a dump of the table
  message.header.nlmsg_seq = sequence;
  message.body.sdiag_family = static_cast<std::uint8_t>(family);
  message.body.sdiag_protocol = IPPROTO_TCP;
  message.body.idiag_states = ~0u;
  // The client's end: its own address is our peer, its remote address is us.
  message.body.id.idiag_sport = ends.peer.sin_port;
  message.body.id.idiag_dport = ends.local.sin_port;
  put_address(message.body.id.idiag_src, family, ends.peer.sin_addr);
  put_address(message.body.id.idiag_dst, family, ends.local.sin_addr);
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
  auto ends = connection_ends(fd);
  if (!ends) return fail(ends.error());
  return owner_of(*ends);
}

std::optional<std::string> owner_lookup_unavailable(int fd) {
  // This side's end stays in the kernel's tables while the connection is established or only
  // the client has closed its end.
  auto held = [fd] {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
  };
  if (!held()) return std::nullopt;
  auto ends = connection_ends(fd);
  if (!ends) return std::nullopt;
  // This side's end is the one whose own address is ours and whose remote address is the client's.
  auto own = owner_of(ConnectionEnds{ends->peer, ends->local});
  if (own || !held()) return std::nullopt;
  return own.error();
}

}  // namespace wug::mcp
