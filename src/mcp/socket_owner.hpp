// Which user owns the client's end of a TCP connection over IPv4 on this machine, as the
// kernel's socket diagnostics (netlink, NETLINK_SOCK_DIAG) report it: the query asks for the
// one socket whose own address is the client's and whose remote address is ours, and the
// answer carries the uid of the process that created it. Thread: any; each lookup uses a
// netlink socket of its own.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::mcp {

// One connection as the accepting side sees it: its own address and the client's (ports and
// addresses in network byte order, as the socket calls give them).
struct ConnectionEnds {
  sockaddr_in local{};
  sockaddr_in peer{};
};

// The netlink message that asks for the socket at the client's end of `ends`.
std::string socket_owner_request(const ConnectionEnds& ends, std::uint32_t sequence);

// The uid in the kernel's answer to socket_owner_request. Fails when the answer is an error
// (no such socket), belongs to another request or another socket, is cut short, or names a
// socket that no process holds any more: one the client has already closed, or the remnant
// the kernel keeps for a closed connection, whose uid is reported as 0 whoever owned it.
Result<uid_t> parse_socket_owner_answer(std::string_view answer, const ConnectionEnds& ends,
                                        std::uint32_t sequence);

// The uid that owns the client's end of the accepted IPv4 connection `fd`.
Result<uid_t> peer_socket_owner(int fd);

}  // namespace wug::mcp
