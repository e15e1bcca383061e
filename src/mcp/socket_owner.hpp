// Which user owns the client's end of a TCP connection over IPv4 on this machine, as the
// kernel's socket diagnostics (netlink, NETLINK_SOCK_DIAG) report it: the query asks for the
// one socket whose own address is the client's and whose remote address is ours, and the
// answer carries the uid of the process that created it. A client on a dual-stack socket (an
// IPv6 socket connected to an IPv4-mapped address such as ::ffff:127.0.0.1) holds an IPv4
// connection too: the kernel reports its socket as an IPv6 one with the mapped addresses, and an
// accepting socket may give either end in either form. Thread: any; each lookup uses a netlink
// socket of its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::mcp {

// One connection as the accepting side sees it: its own address and the client's, both in IPv4
// form (ports and addresses in network byte order, as the socket calls give them).
struct ConnectionEnds {
  sockaddr_in local{};
  sockaddr_in peer{};
};

// The IPv4 form of a socket address: an IPv4 address as it is, an IPv4-mapped IPv6 address as the
// IPv4 address it maps; nothing for any other address.
std::optional<sockaddr_in> ipv4_form(const sockaddr_storage& address, socklen_t length);

// The netlink message that asks for the socket at the client's end of `ends` in the kernel's
// table of `family`: AF_INET names the addresses as they are, AF_INET6 names their IPv4-mapped
// forms.
std::string socket_owner_request(const ConnectionEnds& ends, std::uint32_t sequence, int family = AF_INET);

// The uid in the kernel's answer to socket_owner_request. The socket may be reported as an IPv4
// one, or as an IPv6 one holding the mapped addresses. Fails when the answer is an error (no
// such socket), belongs to another request or another socket, is cut short, or names a socket
// that no process holds any more: one the client has already closed, or the remnant the kernel
// keeps for a closed connection, whose uid is reported as 0 whoever owned it.
Result<uid_t> parse_socket_owner_answer(std::string_view answer, const ConnectionEnds& ends,
                                        std::uint32_t sequence);

// The uid that owns the client's end of the accepted IPv4 connection `fd`.
Result<uid_t> peer_socket_owner(int fd);

// Why no connection's owner can be found on this machine (no socket diagnostics, as in some
// sandboxes), or nothing when the lookup works. Asks for this side's end of the open connection
// `fd`, which this process holds and the lookup must therefore find; nothing as well when the
// connection has meanwhile ended, since then no answer tells anything.
std::optional<std::string> owner_lookup_unavailable(int fd);

}  // namespace wug::mcp
