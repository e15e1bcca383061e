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
#include <string_view>
#include <utility>
#include <vector>

#include "automation/bridge.hpp"

namespace wug::mcp {

// The largest request body accepted (16 MiB); bodies are read through one byte
// more.
inline constexpr std::size_t max_request_body = 16'777'216;

// The largest header section read (request line, header lines and the blank line
// that ends them, 64 KiB); a longer one is refused with 413 before any check.
inline constexpr std::size_t max_request_head = 65'536;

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

// Where the header section ends in the bytes read so far (just past its blank
// line), or npos while it has not ended.
std::size_t http_head_end(std::string_view bytes);

// The request line and header lines of a header section exactly as sent (names
// as sent, values without surrounding blanks and tabs, nothing decoded), or
// nothing when it is not well-formed HTTP/1.x: three parts to the request line,
// a colon in every header line, CR LF after every line.
std::optional<HttpRequestHead> parse_http_head(std::string_view head);

// The answer to a request judged by its header section as it arrived, before the
// server library sees it: 400 for a malformed header section, a refusal of
// check_http_request, or, for a POST that declares no body (neither
// Content-Length nor Transfer-Encoding), the answer to an empty body. Nothing
// when the library is to read the body and answer.
std::optional<HttpReply> answer_http_head(automation::Bridge& bridge, std::string_view head);

// The complete response text of a reply on a connection that then closes, with
// the framing headers the server library writes (Connection, Content-Length) in
// its order.
std::string format_http_reply(const HttpReply& reply);

// The response to a body that passed the checks and the size limit.
HttpReply answer_http_body(automation::Bridge& bridge, const std::string& body);

// The 413 answer for a body that is too large or could not be read, and for a
// header section longer than max_request_head.
HttpReply too_large_response();

// The empty 202 answer for a message that has no reply.
HttpReply accepted_response();

// The bare 403 (no body) for a connection whose client end belongs to another user of the
// machine, or whose owner cannot be found.
HttpReply foreign_user_response();

// The 503 (no body) for a connection that finds every place of the endpoint taken, with
// Retry-After: 1, as places free again as soon as requests are answered.
HttpReply busy_response();

}  // namespace wug::mcp
