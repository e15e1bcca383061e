#include "mcp/http_transport.hpp"

#include <string_view>

#include "lib/text.hpp"
#include "mcp/json_text.hpp"
#include "mcp/rpc.hpp"

namespace wug::mcp {

namespace {

// The value of the first header with this name (ASCII case ignored), if any.
const std::string* first_header(const HttpRequestHead& head, std::string_view name) {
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
  const std::string loopback_host = "127.0.0.1:" + std::to_string(port);
  const std::string named_host = "localhost:" + std::to_string(port);
  const std::string* host = first_header(head, "host");
  if (!host || (*host != loopback_host && *host != named_host)) return text_reply(403, "Forbidden host");
  const std::string* origin = first_header(head, "origin");
  if (origin && *origin != "http://" + loopback_host && *origin != "http://" + named_host) {
    return text_reply(403, "Forbidden origin");
  }
  std::string_view path = head.target;
  path = path.substr(0, path.find('?'));
  if (path != "/" && path != "/mcp") return text_reply(404, "Wug Sound's MCP endpoint is /mcp");
  if (head.method != "POST") {
    HttpReply reply = text_reply(405, "POST JSON-RPC messages to /mcp");
    reply.headers.emplace_back("Allow", "POST");
    return reply;
  }
  return std::nullopt;
}

HttpReply answer_http_body(automation::Bridge& bridge, const std::string& body) {
  auto parsed = parse_json_text(body);
  if (!parsed) return json_reply(error_response(nullptr, parse_error_code, "Parse error: " + parsed.error()));
  auto reply = handle_message(bridge, *parsed);
  if (!reply) return accepted_response();
  return json_reply(*reply);
}

HttpReply too_large_response() { return text_reply(413, "Request too large"); }

HttpReply accepted_response() {
  HttpReply reply;
  reply.status = 202;
  return reply;
}

}  // namespace wug::mcp
