/*
 * Decides what one request to the local MCP endpoint is answered. http_head_end finds where the
 * header section ends in the bytes read so far, and parse_http_head splits that section into
 * method, target and headers. answer_http_head then answers a malformed section with 400, applies
 * check_http_request's Host, Origin, path and method checks, and answers at once when no body is
 * declared. Otherwise it returns nothing, and the body later goes through answer_http_body to the
 * JSON-RPC dispatcher. format_http_reply turns any reply into response text that closes the
 * connection.
 */
#include "mcp/http_transport.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "lib/text.hpp"
#include "mcp/json_text.hpp"
#include "mcp/rpc.hpp"

namespace wug::mcp {

namespace {

// The value of the first header with this name (ASCII case ignored), if any.
const std::string* first_header(const HttpRequestHead& head, std::string_view name) {
  // The first header with a matching name wins; later duplicates are never looked at.
  for (const auto& [key, value] : head.headers) {
    if (ascii_equal_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

HttpReply text_reply(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = text_content_type;
  return reply;
}

HttpReply json_reply(const nlohmann::json& value) {
  HttpReply reply;
  reply.status = 200;
  reply.body = automation::compact_json(value);
  reply.content_type = json_content_type;
  return reply;
}

}  // namespace

std::optional<HttpReply> check_http_request(std::uint16_t port, const HttpRequestHead& head) {
  // Host must equal one of these two texts exactly, port included. With port 8123,
  // "localhost:8123" passes, but "localhost" and "LOCALHOST:8123" are refused.
  const std::string loopback_host = "127.0.0.1:" + std::to_string(port);
  const std::string named_host = "localhost:" + std::to_string(port);
  const std::string* host = first_header(head, "host");
  if (!host || (*host != loopback_host && *host != named_host)) return text_reply(403, "Forbidden host");
  const std::string* origin = first_header(head, "origin");
  if (origin && *origin != "http://" + loopback_host && *origin != "http://" + named_host) {
    return text_reply(403, "Forbidden origin");
  }
  std::string_view path = head.target;
  // With no '?', find gives npos and substr keeps the whole target. "/mcp?x=1" is compared as
  // "/mcp".
  path = path.substr(0, path.find('?'));
  if (path != "/" && path != "/mcp") return text_reply(404, "Wug Sound's MCP endpoint is /mcp");
  if (head.method != "POST") {
    HttpReply reply = text_reply(405, "POST JSON-RPC messages to /mcp");
    reply.headers.emplace_back("Allow", "POST");
    return reply;
  }
  return std::nullopt;
}

std::size_t http_head_end(std::string_view bytes) {
  // A section whose lines end in LF alone ends at an empty line too; it is then
  // refused as malformed, instead of being read on without end.
  const std::size_t crlf = bytes.find("\r\n\r\n");
  const std::size_t lf = bytes.find("\n\n");
  // Each position is moved past its separator unless it is npos, and the smaller one wins. "GET /
  // HTTP/1.1\r\n\r\n" gives 18, "A\n\nB" gives 3, and bytes with neither give npos.
  const std::size_t end =
      std::min(crlf == std::string_view::npos ? crlf : crlf + 4, lf == std::string_view::npos ? lf : lf + 2);
  return end;
}

std::optional<HttpRequestHead> parse_http_head(std::string_view head) {
  // A section whose lines end in LF alone, which http_head_end also ends, is refused here.
  if (!head.ends_with("\r\n\r\n")) return std::nullopt;
  // Only one CR LF is dropped, so every remaining line, the last header included, still ends in CR
  // LF for next_line. The loop stops once head is empty.
  head.remove_suffix(2);
  auto next_line = [&head]() -> std::optional<std::string_view> {
    const std::size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    return line;
  };
  auto request_line = next_line();
  if (!request_line) return std::nullopt;
  const std::size_t first = request_line->find(' ');
  const std::size_t second = first == std::string_view::npos ? first : request_line->find(' ', first + 1);
  // The request line must hold exactly three non-empty parts split by single spaces. "GET  /
  // HTTP/1.1" fails on second == first + 1, and the version text itself is never checked.
  if (second == std::string_view::npos || request_line->find(' ', second + 1) != std::string_view::npos ||
      first == 0 || second == first + 1 || second + 1 == request_line->size()) {
    return std::nullopt;
  }
  // A lone CR or LF left inside a line makes it malformed.
  if (request_line->find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  HttpRequestHead parsed;
  parsed.method = request_line->substr(0, first);
  parsed.target = request_line->substr(first + 1, second - first - 1);
  while (!head.empty()) {
    auto line = next_line();
    if (!line || line->find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    const std::size_t colon = line->find(':');
    // Whitespace at the start of a line would make it a continuation of the previous header, which
    // is refused.
    if (colon == std::string_view::npos || colon == 0 || line->front() == ' ' || line->front() == '\t') {
      return std::nullopt;  // no name, or a folded continuation line
    }
    std::string_view value = line->substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    // For an all-blank value, find_last_not_of gives npos and npos + 1 wraps to 0, leaving it
    // empty. "  a b \t" becomes "a b".
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    parsed.headers.emplace_back(line->substr(0, colon), value);
  }
  return parsed;
}

std::optional<HttpReply> answer_http_head(automation::Bridge& bridge, std::string_view head) {
  auto parsed = parse_http_head(head);
  if (!parsed) {
    HttpReply bad;
    bad.status = 400;
    return bad;
  }
  if (auto refused = check_http_request(bridge.port(), *parsed)) return refused;
  // Without either header the body is empty (RFC 9112, 6.3): nothing is waited for.
  if (!first_header(*parsed, "content-length") && !first_header(*parsed, "transfer-encoding")) {
    return answer_http_body(bridge, std::string());
  }
  return std::nullopt;
}

std::string format_http_reply(const HttpReply& reply) {
  static const std::pair<int, const char*> reasons[] = {{200, "OK"},
                                                        {202, "Accepted"},
                                                        {400, "Bad Request"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {405, "Method Not Allowed"},
                                                        {413, "Payload Too Large"},
                                                        {503, "Service Unavailable"}};
  const char* reason = "";
  for (const auto& [status, text] : reasons) {
    // A status missing from the table gets an empty reason phrase.
    if (status == reply.status) reason = text;
  }
  // This is a copy, so the framing headers are not added to the caller's reply.
  std::vector<std::pair<std::string, std::string>> headers = reply.headers;
  headers.emplace_back("Connection", "close");
  headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  if (reply.content_type) headers.emplace_back("Content-Type", *reply.content_type);
  // The library writes its headers ordered by name, ASCII case ignored.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
  });
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n" + reply.body;
}

HttpReply answer_http_body(automation::Bridge& bridge, const std::string& body) {
  auto parsed = parse_json_text(body);
  // The message's id is unknown when its text does not parse, so the error response carries a null
  // id.
  if (!parsed) return json_reply(error_response(nullptr, parse_error_code, "Parse error: " + parsed.error()));
  auto reply = handle_message(bridge, *parsed);
  // No reply from the dispatcher becomes the empty 202.
  if (!reply) return accepted_response();
  return json_reply(*reply);
}

HttpReply too_large_response() { return text_reply(413, "Request too large"); }

HttpReply accepted_response() {
  HttpReply reply;
  reply.status = 202;
  return reply;
}

HttpReply foreign_user_response() {
  HttpReply reply;
  reply.status = 403;
  return reply;
}

HttpReply busy_response() {
  HttpReply reply;
  reply.status = 503;
  reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

}  // namespace wug::mcp
