// The HTTP transport's decisions for one request to the local MCP endpoint: the
// Host, Origin, path and method checks (the endpoint's guard against DNS
// rebinding and cross-site requests from a browser), the body limit, and
// turning the dispatcher's answer into the response. Thread: pure functions,
// except answer_http_body, which runs the dispatcher (any thread but the main
// thread: a tools/call may wait there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/bridge.hpp"

namespace wug::mcp {

// The largest request body accepted (16 MiB); bodies are read through one byte
// more.
inline constexpr std::size_t max_request_body = 16'777'216;

inline constexpr const char* text_content_type = "text/plain; charset=UTF-8";
inline constexpr const char* json_content_type = "application/json";

// What the program decides about one response; the server library adds its
// framing headers.
struct HttpReply {
  int status = 200;
  std::string body;
  std::optional<std::string> content_type;  // none: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
};

// The parts of a request that the checks read: method, request target, headers
// in arrival order with names as sent.
struct HttpRequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Steps before the body is read: Host, then Origin, then path, then method.
// Nothing when the request may go on to its body.
std::optional<HttpReply> check_http_request(std::uint16_t port, const HttpRequestHead& head);

// The response to a body that passed the checks and the size limit.
HttpReply answer_http_body(automation::Bridge& bridge, const std::string& body);

// The 413 answer for a body that is too large or could not be read.
HttpReply too_large_response();

// The empty 202 answer for a message that has no reply.
HttpReply accepted_response();

}  // namespace wug::mcp
