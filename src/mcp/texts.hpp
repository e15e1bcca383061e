// The MCP server's own sentences: why the owner of a connection's client end could not be found.
// They never reach a client (such a connection is refused with a bare 403); they name the fault
// for tests and debugging, and on standard error when no owner can be found at all. Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace wug::mcp::texts {

inline std::string owner_lookup_failed(std::string_view os_error) {
  return "The owner of the connection could not be looked up: " + std::string(os_error);
}
inline constexpr const char* owner_not_ipv4 = "The connection is not an IPv4 connection.";
inline constexpr const char* owner_answer_malformed = "The socket diagnostics answer is malformed.";
inline constexpr const char* owner_answer_other_socket =
    "The socket diagnostics answer is about another socket.";
inline constexpr const char* owner_answer_missing = "The socket diagnostics answer has no socket in it.";
inline constexpr const char* owner_socket_released =
    "The client's end of the connection is no longer held by any process.";
inline std::string owner_socket_not_found(std::string_view os_error) {
  return "The client's end of the connection was not found: " + std::string(os_error);
}

// Standard error, after "wugsound: ", the first time the owner lookup proves impossible on this
// machine; the lookup's own sentence follows.
inline std::string owner_lookup_unavailable_notice(std::string_view reason) {
  std::string notice =
      "The local MCP endpoint cannot tell which user a connection comes from, so it refuses every "
      "connection. " +
      std::string(reason);
  if (!notice.ends_with('.')) notice += '.';
  return notice;
}

}  // namespace wug::mcp::texts
