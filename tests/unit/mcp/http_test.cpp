#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <latch>
#include <ostream>
#include <thread>
#include <vector>

#include "automation/commands.hpp"
#include "mcp/http_endpoint.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/socket_owner.hpp"
#include "mcp/texts.hpp"
#include "mcp/tools.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct CheckCase {
  const char* label;
  const char* method;
  const char* target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;  // 0: passes on to the body
  const char* body;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

class HttpChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HttpChecks, JudgeHostOriginPathMethodInThatOrder) {
  const auto& c = GetParam();
  auto refused = check_http_request(47818, HttpRequestHead{c.method, c.target, c.headers});
  if (c.status == 0) {
    EXPECT_FALSE(refused.has_value()) << refused->body;
    return;
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, c.status);
  EXPECT_EQ(refused->body, c.body);
  EXPECT_EQ(refused->content_type, std::optional<std::string>("text/plain; charset=UTF-8"));
  bool has_allow = !refused->headers.empty() &&
                   refused->headers[0] == std::pair<std::string, std::string>("Allow", "POST");
  EXPECT_EQ(has_allow, c.status == 405);
}

using H = std::vector<std::pair<std::string, std::string>>;
const H good_host{{"Host", "127.0.0.1:47818"}};

std::vector<CheckCase> check_cases() {
  return {
      CheckCase{"loopback", "POST", "/mcp", good_host, 0, ""},
      CheckCase{"named", "POST", "/", H{{"host", "localhost:47818"}}, 0, ""},
      CheckCase{"upper_name", "POST", "/mcp", H{{"HOST", "127.0.0.1:47818"}}, 0, ""},
      CheckCase{"evil_host", "POST", "/mcp", H{{"Host", "evil.example"}}, 403, "Forbidden host"},
      CheckCase{"evil_host_with_port", "POST", "/mcp", H{{"Host", "evil.example:47818"}}, 403,
                "Forbidden host"},
      CheckCase{"upper_value", "POST", "/mcp", H{{"Host", "LOCALHOST:47818"}}, 403, "Forbidden host"},
      CheckCase{"no_port", "POST", "/mcp", H{{"Host", "127.0.0.1"}}, 403, "Forbidden host"},
      CheckCase{"leading_zero", "POST", "/mcp", H{{"Host", "127.0.0.1:047818"}}, 403, "Forbidden host"},
      CheckCase{"other_port", "POST", "/mcp", H{{"Host", "127.0.0.1:47819"}}, 403, "Forbidden host"},
      CheckCase{"ipv6", "POST", "/mcp", H{{"Host", "[::1]:47818"}}, 403, "Forbidden host"},
      CheckCase{"missing_host", "POST", "/mcp", H{{"Origin", "http://localhost:47818"}}, 403,
                "Forbidden host"},
      CheckCase{"hostname_lookalike", "POST", "/mcp", H{{"Hostx", "127.0.0.1:47818"}}, 403, "Forbidden host"},
      CheckCase{"first_host_wins", "POST", "/mcp", H{{"Host", "127.0.0.1:47818"}, {"host", "evil.example"}},
                0, ""},
      CheckCase{"first_host_bad", "POST", "/mcp", H{{"Host", "evil.example"}, {"host", "127.0.0.1:47818"}},
                403, "Forbidden host"},
      CheckCase{"good_origin", "POST", "/mcp",
                H{{"Host", "127.0.0.1:47818"}, {"Origin", "http://localhost:47818"}}, 0, ""},
      CheckCase{"loopback_origin", "POST", "/mcp",
                H{{"Host", "localhost:47818"}, {"origin", "http://127.0.0.1:47818"}}, 0, ""},
      CheckCase{"foreign_origin", "POST", "/mcp",
                H{{"Host", "127.0.0.1:47818"}, {"Origin", "http://evil.example"}}, 403, "Forbidden origin"},
      CheckCase{"https_origin", "POST", "/mcp",
                H{{"Host", "127.0.0.1:47818"}, {"Origin", "https://localhost:47818"}}, 403,
                "Forbidden origin"},
      CheckCase{"slash_origin", "POST", "/mcp",
                H{{"Host", "127.0.0.1:47818"}, {"Origin", "http://localhost:47818/"}}, 403,
                "Forbidden origin"},
      CheckCase{"null_origin", "POST", "/mcp", H{{"Host", "127.0.0.1:47818"}, {"ORIGIN", "null"}}, 403,
                "Forbidden origin"},
      CheckCase{"empty_origin", "POST", "/mcp", H{{"Host", "127.0.0.1:47818"}, {"Origin", ""}}, 403,
                "Forbidden origin"},
      CheckCase{"second_origin_ignored", "POST", "/mcp",
                H{{"Host", "127.0.0.1:47818"},
                  {"Origin", "http://localhost:47818"},
                  {"Origin", "http://evil.example"}},
                0, ""},
      CheckCase{"bad_host_and_path", "GET", "/other", H{{"Host", "evil.example"}}, 403, "Forbidden host"},
      CheckCase{"bad_origin_and_path", "GET", "/other",
                H{{"Host", "127.0.0.1:47818"}, {"Origin", "http://evil.example"}}, 403, "Forbidden origin"},
      CheckCase{"query", "POST", "/mcp?x=1", good_host, 0, ""},
      CheckCase{"root_query", "POST", "/?a", good_host, 0, ""},
      CheckCase{"trailing_slash", "POST", "/mcp/", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"capitals", "POST", "/MCP", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"fragment", "POST", "/mcp#x", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"double_slash", "POST", "//mcp", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"encoded", "POST", "/mc%70", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"absolute_url", "POST", "http://127.0.0.1:47818/mcp", good_host, 404,
                "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"other_path", "POST", "/other", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"get_other", "GET", "/other", good_host, 404, "Wug Sound's MCP endpoint is /mcp"},
      CheckCase{"get", "GET", "/mcp", good_host, 405, "POST JSON-RPC messages to /mcp"},
      CheckCase{"options", "OPTIONS", "/mcp", good_host, 405, "POST JSON-RPC messages to /mcp"},
      CheckCase{"put", "PUT", "/", good_host, 405, "POST JSON-RPC messages to /mcp"},
      CheckCase{"lower_post", "post", "/mcp", good_host, 405, "POST JSON-RPC messages to /mcp"},
      CheckCase{"unknown_method", "FOO", "/mcp", good_host, 405, "POST JSON-RPC messages to /mcp"},
      CheckCase{"unknown_method_bad_host", "FOO", "/mcp", H{{"Host", "evil.example"}}, 403, "Forbidden host"},
      CheckCase{"percent_encoded_host", "POST", "/mcp", H{{"Host", "127.0.0.1%3A47818"}}, 403,
                "Forbidden host"}};
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpChecks, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(HttpHead, ParsesTheHeaderSectionAsSent) {
  auto head =
      parse_http_head("POST /mcp#x HTTP/1.1\r\nHost:  127.0.0.1:1 \t\r\nOrigin:\r\nX-A: a%3Ab\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/mcp#x");
  EXPECT_EQ(head->headers, (H{{"Host", "127.0.0.1:1"}, {"Origin", ""}, {"X-A", "a%3Ab"}}));
  for (const char* malformed :
       {"POST /mcp\r\n\r\n", "POST  /mcp HTTP/1.1\r\n\r\n", "POST /mcp HTTP/1.1 x\r\n\r\n",
        "POST /mcp HTTP/1.1\r\nHost\r\n\r\n", "POST /mcp HTTP/1.1\r\n folded: x\r\n\r\n",
        "POST /mcp HTTP/1.1\nHost: a\n\n", "POST /mcp HTTP/1.1\r\nA: b\nC: d\r\n\r\n"}) {
    EXPECT_FALSE(parse_http_head(malformed)) << malformed;
  }
  EXPECT_EQ(http_head_end("POST / HTTP/1.1\r\nA: b\r\n\r\n{}"), 25u);
  EXPECT_EQ(http_head_end("POST / HTTP/1.1\nA: b\n\n{}"), 22u);
  EXPECT_EQ(http_head_end("POST / HTTP/1.1\r\nA: b\r\n"), std::string::npos);
}

TEST(HttpBody, AnswersJsonAcceptsNotificationsAndReportsParseErrors) {
  automation::Bridge bridge(47818, false);
  auto reply = answer_http_body(bridge, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(reply.content_type, std::optional<std::string>("application/json"));
  auto accepted = answer_http_body(bridge, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(accepted.status, 202);
  EXPECT_TRUE(accepted.body.empty());
  EXPECT_FALSE(accepted.content_type.has_value());
  EXPECT_TRUE(accepted.headers.empty());
  auto empty = answer_http_body(bridge, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body.rfind(R"({"error":{"code":-32700,"message":"Parse error: )", 0), 0u) << empty.body;
  // Bytes that are not UTF-8 in the reader's description are replaced, never a failure.
  auto binary = answer_http_body(bridge, "\xff\xfe");
  EXPECT_EQ(binary.status, 200);
  EXPECT_TRUE(json::accept(binary.body)) << binary.body;
}

// ---- The endpoint on a real socket ----

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

int connect_to(const char* ip, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// False when the endpoint closed or reset the connection before all of `data` was sent.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    auto count = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

std::string receive_all(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    auto count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    data.append(buffer, static_cast<std::size_t>(count));
  }
  return data;
}

// One raw request on its own connection; the whole response text.
std::string http_exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "";
  std::thread writer([&] { send_all(fd, request); });
  std::string response = receive_all(fd);
  writer.join();
  ::close(fd);
  return response;
}

std::string post(std::uint16_t port, const std::string& body, const std::string& extra_headers = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers +
         "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class HttpEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    port_ = free_port();
    bridge_ = std::make_shared<automation::Bridge>(port_, false);
    ASSERT_TRUE(set_http_endpoint(bridge_, true).ok());
  }
  void TearDown() override { EXPECT_TRUE(set_http_endpoint(bridge_, false).ok()); }

  std::uint16_t port_ = 0;
  std::shared_ptr<automation::Bridge> bridge_;
};

// Every port in a case's texts becomes the endpoint's own.
std::string on_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("47818"); at != std::string::npos; at = text.find("47818", at)) {
    text.replace(at, 5, std::to_string(port));
  }
  return text;
}

// The check table again, over a real socket: the endpoint judges each request as it arrived,
// before the server library has parsed (and in places changed or refused) it.
class HttpChecksOnTheWire : public HttpEndpointTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(HttpChecksOnTheWire, AnswerAsTheChecksSay) {
  const auto& c = GetParam();
  std::string request = std::string(c.method) + " " + on_port(c.target, port_) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : c.headers) request += name + ": " + on_port(value, port_) + "\r\n";
  request += "Content-Length: 2\r\n\r\n{}";
  const std::string response = http_exchange(port_, request);
  if (c.status == 0) {
    EXPECT_EQ(status_of(response), 200) << response;
    return;
  }
  EXPECT_EQ(status_of(response), c.status) << response;
  EXPECT_EQ(body_of(response), c.body);
  EXPECT_NE(response.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("Allow: POST\r\n") != std::string::npos, c.status == 405) << response;
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpChecksOnTheWire, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Requests whose trouble lies in how they are framed: only the real socket shows it.
struct WireCase {
  const char* label;
  std::string (*request)(std::uint16_t port);
  int status;
  const char* body_prefix;
};

[[maybe_unused]] void PrintTo(const WireCase& c, std::ostream* out) { *out << c.label; }

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A POST of `body` whose header section, padded with X-Pad headers (each shorter than the
// library's own limit of a line), is `length` bytes long.
std::string padded_head(std::uint16_t port, std::size_t length, const std::string& body) {
  std::string head =
      "POST /mcp HTTP/1.1\r\n" + host_line(port) + "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string pad_line = "X-Pad: " + std::string(4000, 'p') + "\r\n";
  while (head.size() + pad_line.size() + 20 < length) head += pad_line;
  head += "X-Pad: ";
  head.resize(length - 4, 'p');
  return head + "\r\n\r\n" + body;
}

const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr const char* parse_error_prefix = R"({"error":{"code":-32700,"message":"Parse error: )";

class HttpWire : public HttpEndpointTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(HttpWire, FramingFaultsGetTheirAnswer) {
  const std::string response = http_exchange(port_, GetParam().request(port_));
  EXPECT_EQ(status_of(response), GetParam().status) << response.substr(0, 300);
  EXPECT_EQ(body_of(response).rfind(GetParam().body_prefix, 0), 0u) << body_of(response);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpWire,
    ::testing::Values(
        WireCase{"origin_without_a_blank",
                 [](std::uint16_t port) {
                   return "POST /mcp HTTP/1.1\r\n" + host_line(port) +
                          "Origin:\r\nContent-Length: 2\r\n\r\n{}";
                 },
                 403, "Forbidden origin"},
        // Neither Content-Length nor Transfer-Encoding: the body is empty, and nothing is waited for.
        WireCase{"no_body_declared",
                 [](std::uint16_t port) { return "POST /mcp HTTP/1.1\r\n" + host_line(port) + "\r\n"; }, 200,
                 parse_error_prefix},
        WireCase{"byte_order_mark_before_the_json",
                 [](std::uint16_t port) { return padded_head(port, 200, "\xEF\xBB\xBF" + ping); }, 200,
                 parse_error_prefix},
        WireCase{"header_section_of_64_kib",
                 [](std::uint16_t port) { return padded_head(port, 65'536, ping); }, 200,
                 R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        WireCase{"header_section_one_byte_over",
                 [](std::uint16_t port) { return padded_head(port, 65'537, ping); }, 413,
                 "Request too large"},
        WireCase{"header_lines_flood",
                 [](std::uint16_t port) {
                   std::string lines;
                   while (lines.size() < (8u << 20)) lines += "X-Flood: " + std::string(100, 'f') + "\r\n";
                   return "POST /mcp HTTP/1.1\r\n" + lines + host_line(port) + "Content-Length: 2\r\n\r\n{}";
                 },
                 413, "Request too large"},
        WireCase{"lines_ended_by_line_feeds",
                 [](std::uint16_t port) {
                   return "POST /mcp HTTP/1.1\n" + host_line(port).substr(0, host_line(port).size() - 2) +
                          "\n\n";
                 },
                 400, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HttpEndpointTest, AnswersAPingWithCompactJson) {
  auto response = http_exchange(port_, post(port_, R"({"jsonrpc":"2.0","id":"x","method":"ping"})"));
  EXPECT_EQ(status_of(response), 200) << response;
  EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos) << response;
  EXPECT_EQ(body_of(response), R"({"id":"x","jsonrpc":"2.0","result":{}})");
}

TEST_F(HttpEndpointTest, RefusesForeignHostsAndOriginsBeforeTheBody) {
  auto evil = http_exchange(
      port_, "POST /mcp HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(status_of(evil), 403);
  EXPECT_EQ(body_of(evil), "Forbidden host");
  EXPECT_NE(evil.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  auto origin = http_exchange(
      port_, post(port_, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "Origin: http://evil.example\r\n"));
  EXPECT_EQ(status_of(origin), 403);
  EXPECT_EQ(body_of(origin), "Forbidden origin");
  auto missing = http_exchange(port_, "POST /mcp HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(status_of(missing), 403);
  EXPECT_EQ(body_of(missing), "Forbidden host");
  auto rebinding =
      http_exchange(port_, "POST /mcp HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) +
                               "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(body_of(rebinding), "Forbidden host");
}

TEST_F(HttpEndpointTest, ServesOnlyPostToTheEndpointPaths) {
  std::string host = "Host: localhost:" + std::to_string(port_) + "\r\nConnection: close\r\n";
  auto get = http_exchange(port_, "GET /mcp HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_of(get), 405);
  EXPECT_NE(get.find("Allow: POST\r\n"), std::string::npos) << get;
  EXPECT_EQ(body_of(get), "POST JSON-RPC messages to /mcp");
  auto other = http_exchange(port_, "GET /other HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_of(other), 404);
  EXPECT_EQ(body_of(other), "Wug Sound's MCP endpoint is /mcp");
  auto root = http_exchange(port_, "POST /?q HTTP/1.1\r\n" + host + "Content-Length: 40\r\n\r\n" +
                                       R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(status_of(root), 200) << root;
}

TEST_F(HttpEndpointTest, NotificationsGetAnEmpty202) {
  auto response =
      http_exchange(port_, post(port_, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(status_of(response), 202) << response;
  EXPECT_EQ(body_of(response), "");
  EXPECT_EQ(response.find("Content-Type"), std::string::npos) << response;
}

TEST_F(HttpEndpointTest, BodyLimitIsSixteenMebibytes) {
  std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  std::string tail = "\"}}";
  std::string exact = head + std::string(max_request_body - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), max_request_body);
  auto accepted = http_exchange(port_, post(port_, exact));
  EXPECT_EQ(status_of(accepted), 200);
  EXPECT_EQ(body_of(accepted), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto refused = http_exchange(port_, post(port_, exact + " "));
  EXPECT_EQ(status_of(refused), 413);
  EXPECT_EQ(body_of(refused), "Request too large");
  auto refused_head = refused.substr(0, refused.find("\r\n\r\n"));
  EXPECT_EQ(refused_head.find("Connection:"), refused_head.rfind("Connection:")) << refused_head;
  // A chunked body is counted the same way.
  std::string chunk(1 << 20, ' ');
  std::string chunked = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  for (int i = 0; i < 17; ++i) chunked += size_line + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  auto chunked_response = http_exchange(port_, chunked);
  EXPECT_EQ(status_of(chunked_response), 413);
}

TEST_F(HttpEndpointTest, EmptyAndBrokenBodiesGetParseErrors) {
  auto empty = http_exchange(port_, post(port_, ""));
  EXPECT_EQ(status_of(empty), 200) << empty;
  EXPECT_EQ(body_of(empty).rfind(R"({"error":{"code":-32700,"message":"Parse error: )", 0), 0u) << empty;
  auto batch = http_exchange(port_, post(port_, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"));
  EXPECT_EQ(
      body_of(batch),
      R"({"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 request"},"id":null,"jsonrpc":"2.0"})");
}

TEST_F(HttpEndpointTest, InterimContinueOnlyForAcceptedRequests) {
  auto refused =
      http_exchange(port_,
                    "POST /mcp HTTP/1.1\r\nHost: evil.example\r\nExpect: 100-continue\r\nConnection: "
                    "close\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(status_of(refused), 403) << refused;
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos) << refused;
  std::string body = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
  int fd = connect_to("127.0.0.1", port_);
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n");
  char buffer[256];
  auto count = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(count, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)).rfind("HTTP/1.1 100 Continue", 0), 0u);
  send_all(fd, body);
  auto response = receive_all(fd);
  ::close(fd);
  EXPECT_EQ(body_of(response), R"({"id":3,"jsonrpc":"2.0","result":{}})") << response;
}

TEST_F(HttpEndpointTest, EachConnectionCarriesOneRequest) {
  // Without this, a client could keep using a kept-alive connection after the endpoint is stopped.
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string one = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping;
  auto response = http_exchange(port_, one + one);
  EXPECT_EQ(status_of(response), 200);
  EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos) << "only one answer on the connection";
}

TEST_F(HttpEndpointTest, ListensOnlyOnTheLoopbackAddress) {
  int other = connect_to("127.0.0.2", port_);
  EXPECT_LT(other, 0) << "another local address must be refused";
  if (other >= 0) ::close(other);
}

TEST_F(HttpEndpointTest, StartTwiceKeepsRunningAndStopFreesThePort) {
  EXPECT_TRUE(set_http_endpoint(bridge_, true).ok());
  EXPECT_EQ(automation::automation_info_for(*bridge_, std::nullopt, std::nullopt)["http_running"], true);
  ASSERT_TRUE(set_http_endpoint(bridge_, false).ok());
  EXPECT_TRUE(set_http_endpoint(bridge_, false).ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(connect_to("127.0.0.1", port_), 0);
  ASSERT_TRUE(set_http_endpoint(bridge_, true).ok()) << "the same port binds again";
  EXPECT_EQ(status_of(http_exchange(port_, post(port_, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"))), 200);
}

TEST(HttpEndpoint, ABusyPortFailsAndIsReported) {
  std::uint16_t port = free_port();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  auto bridge = std::make_shared<automation::Bridge>(port, false);
  Status started = set_http_endpoint(bridge, true);
  ASSERT_FALSE(started.ok());
  std::string expected =
      "Port " + std::to_string(port) + " is unavailable: Address already in use (os error 98)";
  EXPECT_EQ(started.error(), expected);
  auto info = automation::automation_info_for(*bridge, std::nullopt, std::nullopt);
  EXPECT_EQ(info["http_error"], expected);
  EXPECT_EQ(info["http_running"], false);
  EXPECT_EQ(automation_set_http(*bridge, true).error(), expected);
  ::close(holder);
  auto stopped = automation_set_http(*bridge, false);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, nullptr);
  EXPECT_EQ(automation::automation_info_for(*bridge, std::nullopt, std::nullopt)["http_error"], nullptr);
}

TEST(HttpEndpoint, ARequestInFlightIsAnsweredAfterAStopAndPingsPassMeanwhile) {
  std::signal(SIGPIPE, SIG_IGN);
  std::uint16_t port = free_port();
  std::promise<void> release;
  auto released = release.get_future().share();
  testing::PageFixture fixture(
      [released](const testing::PageCall&) {
        released.wait();
        return testing::PageAnswer{json{{"ok", true}, {"value", "late"}}, 0ms};
      },
      {2000ms, 5000ms}, port);
  ASSERT_TRUE(set_http_endpoint(fixture.bridge, true).ok());
  auto slow = std::async(std::launch::async, [&] {
    return http_exchange(
        port, post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})"));
  });
  while (fixture.app->calls().empty()) std::this_thread::sleep_for(1ms);
  auto ping = http_exchange(port, post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(body_of(ping), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  ASSERT_TRUE(set_http_endpoint(fixture.bridge, false).ok());
  release.set_value();
  EXPECT_EQ(
      body_of(slow.get()),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"result\":\"late\"}","type":"text"}]}})");
}

TEST(HttpEndpoint, AgentControlSwitchesTheRegisteredEndpoint) {
  std::signal(SIGPIPE, SIG_IGN);
  std::uint16_t port = free_port();
  testing::PageFixture fixture(testing::answering(json(nullptr)), {1000ms, 1000ms}, port);
  auto on = call_tool(*fixture.bridge, "agent_control", json{{"enabled", true}});
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_EQ((*on)["content"][0]["text"], R"({"http_enabled":true})");
  EXPECT_EQ(status_of(http_exchange(port, post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"))), 200);
  auto off = call_tool(*fixture.bridge, "agent_control", json{{"enabled", false}});
  ASSERT_TRUE(off.ok());
  EXPECT_EQ((*off)["content"][0]["text"], R"({"http_enabled":false})");
  std::lock_guard lock(fixture.bridge->http_mutex);
  EXPECT_FALSE(fixture.bridge->http.server);
}

// ---- Who may use the endpoint ----

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const ConnectionEnds sample_ends{loopback_address(47818), loopback_address(51000)};

// How the kernel reports a socket's addresses: an IPv4 socket's in the first word, a dual-stack
// socket's as IPv4-mapped IPv6 addresses; the last form is an IPv6 socket's record holding the
// IPv4 address where an IPv4 socket's would stand, which names no IPv4 peer.
enum class Form { ipv4, mapped, ipv6_unmapped };

// The kernel's answer about one socket, with an attribute after the record as the kernel adds.
std::string diag_answer(std::uint32_t sequence, const sockaddr_in& own, const sockaddr_in& remote,
                        std::uint32_t uid, std::uint32_t inode, Form form = Form::ipv4) {
  struct {
    nlmsghdr header;
    inet_diag_msg body;
    char attribute[8];
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_seq = sequence;
  message.body.idiag_family = form == Form::ipv4 ? AF_INET : AF_INET6;
  message.body.idiag_state = 1;  // established
  message.body.id.idiag_sport = own.sin_port;
  message.body.id.idiag_dport = remote.sin_port;
  const std::size_t word = form == Form::mapped ? 3 : 0;
  if (form == Form::mapped) {
    message.body.id.idiag_src[2] = htonl(0xffff);
    message.body.id.idiag_dst[2] = htonl(0xffff);
  }
  message.body.id.idiag_src[word] = own.sin_addr.s_addr;
  message.body.id.idiag_dst[word] = remote.sin_addr.s_addr;
  message.body.idiag_uid = uid;
  message.body.idiag_inode = inode;
  return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

std::string client_end_answer(std::uint32_t sequence, std::uint32_t uid, std::uint32_t inode) {
  return diag_answer(sequence, sample_ends.peer, sample_ends.local, uid, inode);
}

std::string error_answer(std::uint32_t sequence, int error) {
  struct {
    nlmsghdr header;
    nlmsgerr body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = NLMSG_ERROR;
  message.header.nlmsg_seq = sequence;
  message.body.error = error;
  return std::string(reinterpret_cast<const char*>(&message), sizeof message);
}

struct OwnerCase {
  const char* label;
  std::string answer;
  std::optional<uid_t> uid;  // nothing: the lookup fails with `error`
  std::string error;
};

[[maybe_unused]] void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.label; }

class SocketOwnerAnswer : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SocketOwnerAnswer, GivesTheUidOfALiveClientEndOnly) {
  const auto& c = GetParam();
  auto owner = parse_socket_owner_answer(c.answer, sample_ends, 1);
  if (c.uid) {
    ASSERT_TRUE(owner.ok()) << owner.error();
    EXPECT_EQ(*owner, *c.uid);
  } else {
    ASSERT_FALSE(owner.ok()) << *owner;
    EXPECT_EQ(owner.error(), c.error);
  }
}

std::vector<OwnerCase> owner_cases() {
  const std::string whole = client_end_answer(1, 1001, 4242);
  std::string short_record = whole.substr(0, NLMSG_HDRLEN + 10);
  const auto short_length = static_cast<std::uint32_t>(short_record.size());
  std::memcpy(short_record.data(), &short_length, sizeof short_length);
  return {
      OwnerCase{"a_user", whole, 1001, ""},
      OwnerCase{"root", client_end_answer(1, 0, 77), 0, ""},
      OwnerCase{"after_the_answer_to_another_request", client_end_answer(7, 1002, 5) + whole, 1001, ""},
      // What the kernel keeps of a closed connection reports uid 0: it must not pass for root.
      OwnerCase{"closed_connection_remnant", client_end_answer(1, 0, 0), std::nullopt,
                texts::owner_socket_released},
      OwnerCase{"no_such_socket", error_answer(1, -ENOENT), std::nullopt,
                texts::owner_socket_not_found("No such file or directory (os error 2)")},
      OwnerCase{"bare_acknowledgement", error_answer(1, 0), std::nullopt, texts::owner_answer_missing},
      OwnerCase{"the_server_end", diag_answer(1, sample_ends.local, sample_ends.peer, 1001, 9), std::nullopt,
                texts::owner_answer_other_socket},
      OwnerCase{"dual_stack_client",
                diag_answer(1, sample_ends.peer, sample_ends.local, 1001, 9, Form::mapped), 1001, ""},
      OwnerCase{"dual_stack_server_end",
                diag_answer(1, sample_ends.local, sample_ends.peer, 1001, 9, Form::mapped), std::nullopt,
                texts::owner_answer_other_socket},
      OwnerCase{"ipv6_record_without_the_mapping",
                diag_answer(1, sample_ends.peer, sample_ends.local, 1001, 9, Form::ipv6_unmapped),
                std::nullopt, texts::owner_answer_other_socket},
      OwnerCase{"only_another_request", client_end_answer(2, 1001, 9), std::nullopt,
                texts::owner_answer_missing},
      OwnerCase{"cut_short", whole.substr(0, whole.size() - 10), std::nullopt, texts::owner_answer_malformed},
      OwnerCase{"record_too_short", short_record, std::nullopt, texts::owner_answer_malformed},
      OwnerCase{"empty", "", std::nullopt, texts::owner_answer_missing},
  };
}

INSTANTIATE_TEST_SUITE_P(Answers, SocketOwnerAnswer, ::testing::ValuesIn(owner_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A loopback connection in this process, accepted by a listener of one family from a client of
// one family: a dual-stack socket (AF_INET6) reaches 127.0.0.1 through ::ffff:127.0.0.1.
struct Road {
  const char* label;
  int listener_family;
  int client_family;
};

[[maybe_unused]] void PrintTo(const Road& c, std::ostream* out) { *out << c.label; }

// Nothing when the machine has no IPv6 sockets: the roads through them cannot be tried.
std::optional<sockaddr_storage> loopback_for(int family, std::uint16_t port) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    *v4 = loopback_address(port);
    return address;
  }
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return std::nullopt;
  ::close(probe);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6->sin6_addr);
  return address;
}

// A client socket of `family` connected to 127.0.0.1 at `port`: -1 when it cannot connect, -2
// when the machine has no sockets of that family.
int connect_from(int family, std::uint16_t port) {
  if (family == AF_INET) return connect_to("127.0.0.1", port);
  auto address = loopback_for(AF_INET6, port);
  if (!address) return -2;
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof(sockaddr_in6)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SocketOwnerRoads : public ::testing::TestWithParam<Road> {};

// The live lookup: both ends of a loopback connection in this process are this user's, whichever
// form each side gives the addresses in; once the client has closed its end, no owner is found.
TEST_P(SocketOwnerRoads, FindTheUserOfALiveClientEnd) {
  const Road& road = GetParam();
  int listener = -1;
  if (road.listener_family == AF_INET) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  } else {
    listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (listener < 0) GTEST_SKIP() << "this machine has no IPv6 sockets";
    int dual = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  }
  ASSERT_EQ(::listen(listener, 1), 0);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);  // same place in both
  const int client = connect_from(road.client_family, port);
  if (client == -2) GTEST_SKIP() << "this machine has no IPv6 sockets";
  ASSERT_GE(client, 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  auto owner = peer_socket_owner(accepted);
  ASSERT_TRUE(owner.ok()) << owner.error();
  EXPECT_EQ(*owner, ::geteuid());
  ::close(client);
  EXPECT_FALSE(peer_socket_owner(accepted).ok());
  ::close(accepted);
  ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Connections, SocketOwnerRoads,
                         ::testing::Values(Road{"ipv4_to_ipv4", AF_INET, AF_INET},
                                           Road{"dual_stack_client_to_ipv4", AF_INET, AF_INET6},
                                           Road{"ipv4_to_dual_stack_listener", AF_INET6, AF_INET},
                                           Road{"dual_stack_to_dual_stack", AF_INET6, AF_INET6}),
                         [](const auto& info) { return std::string(info.param.label); });

// One exchange with the endpoint from a child process that runs as `uid`, over a client socket of
// `family`: the response text.
std::string exchange_as_user(uid_t uid, int family, std::uint16_t port, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ::_exit(3);
    }
    const int fd = connect_from(family, port);
    if (fd < 0) ::_exit(4);
    send_all(fd, request);
    char buffer[4096];
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      if (::write(out[1], buffer, static_cast<std::size_t>(count)) != count) break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string response;
  char buffer[4096];
  for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    response.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client as uid " << uid << " failed";
  return response;
}

// Another user of the machine gets a bare 403, before the endpoint has read anything of the
// request: also when it sends nothing at all. Its tool call never reaches the page, while the
// same call from this user does.
TEST(HttpEndpoint, ServesThisUserAloneAndAnswersOthersBeforeReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user here";
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint16_t port = free_port();
  testing::PageFixture fixture(testing::answering(json{{"sounds", json::array()}}), {2000ms, 5000ms}, port);
  ASSERT_TRUE(set_http_endpoint(fixture.bridge, true).ok());
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const std::string call =
      post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})");
  constexpr uid_t other_user = 65534;
  std::vector<int> families{AF_INET};
  if (loopback_for(AF_INET6, port)) families.push_back(AF_INET6);
  for (int family : families) {
    SCOPED_TRACE(family == AF_INET ? "IPv4 client" : "dual-stack client");
    EXPECT_EQ(exchange_as_user(other_user, family, port, ""), forbidden);
    EXPECT_EQ(exchange_as_user(other_user, family, port, call), forbidden);
  }
  EXPECT_TRUE(fixture.app->calls().empty());
  EXPECT_EQ(status_of(http_exchange(port, call)), 200);
  EXPECT_EQ(fixture.app->calls().size(), 1u);
  EXPECT_TRUE(set_http_endpoint(fixture.bridge, false).ok());
}

// Makes every later netlink socket of this process fail, as a sandbox without them does. False
// when this machine cannot filter system calls.
bool refuse_netlink_sockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// Where no connection's owner can be found (a sandbox without socket diagnostics), every client
// gets 403, and standard error says why once, not once per connection.
TEST(HttpEndpoint, SaysOnceWhyNoConnectionsOwnerCanBeFound) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint16_t port = free_port();
  int errors[2];
  int statuses[2];
  ASSERT_EQ(::pipe(errors), 0);
  ASSERT_EQ(::pipe(statuses), 0);
  constexpr int no_filter = 3;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(errors[0]);
    ::close(statuses[0]);
    ::dup2(errors[1], STDERR_FILENO);
    if (!refuse_netlink_sockets()) ::_exit(no_filter);
    auto bridge = std::make_shared<automation::Bridge>(port, false);
    if (!set_http_endpoint(bridge, true).ok()) ::_exit(4);
    std::string seen;
    for (int i = 0; i < 3; ++i)
      seen += std::to_string(status_of(http_exchange(port, post(port, ping)))) + " ";
    if (!set_http_endpoint(bridge, false).ok()) ::_exit(5);
    if (::write(statuses[1], seen.data(), seen.size()) != static_cast<ssize_t>(seen.size())) ::_exit(6);
    ::_exit(0);
  }
  ::close(errors[1]);
  ::close(statuses[1]);
  const std::string seen = read_all(statuses[0]);
  const std::string written = read_all(errors[0]);
  ::close(statuses[0]);
  ::close(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the endpoint's process ended abnormally";
  if (WEXITSTATUS(status) == no_filter) GTEST_SKIP() << "system calls cannot be filtered here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, "403 403 403 ");
  EXPECT_EQ(written,
            "wugsound: The local MCP endpoint cannot tell which user a connection comes from, so it refuses "
            "every connection. The owner of the connection could not be looked up: Address family not "
            "supported by protocol (os error 97).\n");
}

// A client on a dual-stack socket (Java's default HTTP client, Python's AF_INET6 sockets) reaches
// 127.0.0.1 as ::ffff:127.0.0.1 and is served like any other client of this user.
TEST_F(HttpEndpointTest, ServesThisUsersDualStackClients) {
  const int fd = connect_from(AF_INET6, port_);
  if (fd == -2) GTEST_SKIP() << "this machine has no IPv6 sockets";
  ASSERT_GE(fd, 0);
  send_all(fd, post(port_, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  const std::string response = receive_all(fd);
  ::close(fd);
  EXPECT_EQ(status_of(response), 200) << response;
  EXPECT_EQ(body_of(response), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// ---- Slow, stalled and too many clients ----

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// Whether the endpoint has closed the connection (the client reads its end), within `wait`.
bool closed_by_endpoint(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// What a client reads until the endpoint closes the connection, within `wait`.
struct ReadToEnd {
  std::string text;
  bool closed = false;  // the end was reached
  bool reset = false;   // it came as a reset, not as an orderly close
};

ReadToEnd read_to_end(int fd, std::chrono::milliseconds wait) {
  ReadToEnd result;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return result;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    const auto count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      result.text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
      result.closed = true;
      result.reset = count < 0;
      return result;
    }
  }
}

// What a connection that gets no place is answered.
const std::string busy =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\nRetry-After: 1\r\n\r\n";

// A ping whose body, padded with blanks after the JSON, is `body_size` bytes long.
std::string padded_body_request(std::uint16_t port, std::size_t body_size) {
  std::string body = ping;
  body.resize(body_size, ' ');
  return post(port, body);
}

// The header section of a ping that declares a body of 1,000 bytes, and the body's first bytes.
std::string head_of_a_dripped_body(std::uint16_t port) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: 1000\r\n\r\n" + ping;
}

// A client that sends its whole header section and then its body a byte every 300 ms, each well
// within the wait for one read, is cut off at the deadline for the whole request and told that
// its body could not be read.
TEST(HttpEndpoint, ADrippedBodyIsCutOffAtTheRequestDeadline) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint16_t port = free_port();
  auto bridge = std::make_shared<automation::Bridge>(port, false);
  const HttpDeadlines deadlines{1s, 2s};
  ASSERT_TRUE(set_http_endpoint(bridge, true, deadlines).ok());
  const int drip = connect_to("127.0.0.1", port);
  ASSERT_GE(drip, 0);
  const auto start = std::chrono::steady_clock::now();
  send_all(drip, head_of_a_dripped_body(port));
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    while (!done) {
      const char byte = ' ';
      if (::send(drip, &byte, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(300ms);
    }
  });
  const ReadToEnd answer = read_to_end(drip, deadlines.request + 3s);
  const auto held = std::chrono::steady_clock::now() - start;
  done = true;
  dripper.join();
  ::close(drip);
  EXPECT_TRUE(answer.closed) << "the dripping client is still connected";
  EXPECT_EQ(status_of(answer.text), 413) << answer.text;
  EXPECT_GE(held, deadlines.request - 100ms);
  EXPECT_TRUE(set_http_endpoint(bridge, false).ok());
}

// Clients whose bodies are still arriving hold no place against a new client: with every place
// taken by them, the oldest gives its place up and the new request is answered. When the rest of
// the bodies comes, in pieces, the clients that kept their places are answered, and the one that
// gave its place up reads its 503 to the end: the endpoint reads the body that still arrives after
// its answer, so the client can send it whole and is not reset.
TEST_F(HttpEndpointTest, ClientsStillSendingTheirBodiesGiveTheirPlacesUp) {
  std::vector<int> dripping;
  for (std::size_t i = 0; i < max_http_connections; ++i) {
    const int fd = connect_to("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    send_all(fd, head_of_a_dripped_body(port_));
    dripping.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // every header section has been read and judged
  EXPECT_EQ(body_of(http_exchange(port_, post(port_, ping))), pong);
  constexpr std::size_t pieces = 4;
  const std::string piece((1000 - ping.size()) / pieces, ' ');
  ASSERT_EQ(ping.size() + pieces * piece.size(), 1000u);
  std::vector<bool> sent(dripping.size(), true);
  for (std::size_t p = 0; p < pieces; ++p) {
    if (p > 0) std::this_thread::sleep_for(50ms);
    for (std::size_t i = 0; i < dripping.size(); ++i) sent[i] = sent[i] && send_all(dripping[i], piece);
  }
  std::size_t pongs = 0;
  std::size_t busy_answers = 0;
  for (std::size_t i = 0; i < dripping.size(); ++i) {
    const ReadToEnd answer = read_to_end(dripping[i], 20s);
    EXPECT_TRUE(sent[i]) << "client " << i << " could not send its whole body after: " << answer.text;
    EXPECT_TRUE(answer.closed && !answer.reset) << "client " << i << " after: " << answer.text;
    if (body_of(answer.text) == pong) ++pongs;
    if (answer.text == busy) ++busy_answers;
    ::close(dripping[i]);
  }
  EXPECT_EQ(busy_answers, 1u);
  EXPECT_EQ(pongs, max_http_connections - 1);
}

// Far more connections than the endpoint has places, each stuck in its header section: the
// oldest give their places up, the endpoint's descriptors stay within its limit, and another
// client is still answered.
TEST_F(HttpEndpointTest, StalledConnectionsNeitherHoardDescriptorsNorShutOutOthers) {
  const std::size_t before = open_descriptors();
  std::vector<int> stalled;
  for (std::size_t i = 0; i < 3 * max_http_connections; ++i) {
    const int fd = connect_to("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
    stalled.push_back(fd);
  }
  // Every connection beyond the places' worth has pushed out an older one.
  const std::size_t expected_closed = stalled.size() - max_http_connections;
  std::vector<pollfd> open;
  for (int fd : stalled) open.push_back(pollfd{fd, POLLIN, 0});
  std::size_t closed = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (closed < expected_closed && std::chrono::steady_clock::now() < until) {
    ::poll(open.data(), open.size(), 100);
    for (auto& entry : open) {
      char byte = 0;
      if (entry.fd >= 0 && entry.revents != 0 && ::recv(entry.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        entry.fd = -1;  // poll skips it from now on
        ++closed;
      }
    }
  }
  EXPECT_EQ(closed, expected_closed);
  // At most twice as many connections as places, each with its socket and its wake.
  EXPECT_LE(open_descriptors() - before - stalled.size(), 4 * max_http_connections);
  EXPECT_EQ(body_of(http_exchange(port_, post(port_, ping))), pong);
  for (int fd : stalled) ::close(fd);
}

// A client that sends its header section a byte at a time, each well within the wait for one
// read, is closed at the deadline for the whole section; another client's pings are answered
// all the while.
TEST_F(HttpEndpointTest, ADrippedHeaderSectionIsCutOffAtTheDeadline) {
  const int drip = connect_to("127.0.0.1", port_);
  ASSERT_GE(drip, 0);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    const std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: ";
    for (std::size_t i = 0; !done; ++i) {
      const char byte = i < head.size() ? head[i] : 'x';
      if (::send(drip, &byte, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(500ms);
    }
  });
  int pings = 0;
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() - start < http_head_deadline + 5s) {
    EXPECT_EQ(body_of(http_exchange(port_, post(port_, ping))), pong);
    ++pings;
    cut = closed_by_endpoint(drip, 500ms);
  }
  const auto held = std::chrono::steady_clock::now() - start;
  done = true;
  dripper.join();
  ::close(drip);
  EXPECT_TRUE(cut) << "the dripping client is still connected";
  EXPECT_GE(held, http_head_deadline - 1s);
  EXPECT_GE(pings, 10);
}

// When every place holds a request in progress, a new connection is answered 503 at once
// instead of waiting; the requests held go on to their answers.
TEST(HttpEndpoint, ANewConnectionGets503WhenEveryPlaceHoldsARequest) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint16_t port = free_port();
  std::promise<void> release;
  auto released = release.get_future().share();
  testing::PageFixture fixture(
      [released](const testing::PageCall&) {
        released.wait();
        return testing::PageAnswer{json{{"ok", true}, {"value", 1}}, 0ms};
      },
      {60s, 60s}, port);
  ASSERT_TRUE(set_http_endpoint(fixture.bridge, true).ok());
  std::vector<std::future<std::string>> held;
  // Each held request is connected and sent before anything else connects, so that no later
  // connection pushes out a probe while the probe waits for its answer (a connection pushed out
  // is answered 503 too).
  auto hold_a_place = [&] {
    const int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    send_all(fd,
             post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})"));
    held.push_back(std::async(std::launch::async, [fd] {
      std::string response = receive_all(fd);
      ::close(fd);
      return response;
    }));
  };
  for (std::size_t i = 0; i < max_http_connections; ++i) hold_a_place();
  // A probe that sends nothing is answered at once only when it finds no place. Until then, one
  // more request is held: a probe may have pushed out one whose request had not yet been read.
  std::string refused;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (refused.empty() && std::chrono::steady_clock::now() < until) {
    const int probe = connect_to("127.0.0.1", port);
    ASSERT_GE(probe, 0);
    pollfd entry{probe, POLLIN, 0};
    if (::poll(&entry, 1, 200) > 0) {
      refused = receive_all(probe);
    } else {
      hold_a_place();
    }
    ::close(probe);
  }
  EXPECT_EQ(refused, busy);
  // A client that sends a whole request, with a body larger than the sockets' buffers hold,
  // reads the 503 to its end: the endpoint reads what was sent before it closes, so the
  // connection is not reset under the client's feet, even when the client pauses while sending.
  // (A place freed meanwhile serves it instead.)
  const std::string request = padded_body_request(port, max_request_body);
  const std::size_t before_pause = request.size() / 4;
  ReadToEnd answer;
  bool send_failed = false;
  for (int attempt = 0; attempt < 20 && status_of(answer.text) != 503; ++attempt) {
    const int eager = connect_to("127.0.0.1", port);
    ASSERT_GE(eager, 0);
    send_failed = false;
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < request.size();) {
        const std::size_t upto = sent < before_pause ? before_pause : request.size();
        const auto count = ::send(eager, request.data() + sent, upto - sent, MSG_NOSIGNAL);
        if (count <= 0) {
          send_failed = true;
          return;
        }
        sent += static_cast<std::size_t>(count);
        if (sent == before_pause) std::this_thread::sleep_for(300ms);
      }
    });
    answer = read_to_end(eager, 10s);
    writer.join();
    ::close(eager);
  }
  EXPECT_FALSE(send_failed) << "the endpoint reset the connection while the request was being sent";
  EXPECT_TRUE(answer.closed && !answer.reset);
  EXPECT_EQ(answer.text, busy);
  release.set_value();
  // Requests sent after the places were full got 503 too, also those that lost their place to a
  // probe before their request had been read.
  std::size_t answered = 0;
  for (auto& request : held) {
    const std::string response = request.get();
    const int status = status_of(response);
    EXPECT_TRUE(status == 200 || status == 503) << response;
    if (status == 200) ++answered;
  }
  EXPECT_GE(answered, max_http_connections) << "every place held a request when the 503 came";
  EXPECT_TRUE(set_http_endpoint(fixture.bridge, false).ok());
}

// A burst of clients, far more than the endpoint has places, each connecting at the same moment
// and sending one whole request: every one is answered, by the tool or with 503 and Retry-After,
// whether the requests are answered at once or hold their places a while, and whether a body
// comes with its header section or a moment after it; none is closed unanswered, none is cut off
// while it sends, none is reset. A few bursts, as which connections lose out depends on how their
// threads run.
struct BurstCase {
  const char* label;
  std::chrono::milliseconds page_delay;  // how long the page takes for each tool call
  std::chrono::milliseconds body_after;  // how long after its header section a body is sent
};

class HttpBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(HttpBurst, EveryWholeRequestIsAnsweredOrToldToRetry) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::uint16_t port = free_port();
  const auto delay = GetParam().page_delay;
  testing::PageFixture fixture(
      [delay](const testing::PageCall&) {
        return testing::PageAnswer{json{{"ok", true}, {"value", 1}}, delay};
      },
      {60s, 60s}, port);
  ASSERT_TRUE(set_http_endpoint(fixture.bridge, true).ok());
  const std::string request =
      post(port, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})");
  constexpr std::size_t clients = 300;
  std::size_t served = 0;
  std::size_t refused = 0;
  for (int burst = 0; burst < 3; ++burst) {
    std::vector<ReadToEnd> answers(clients);
    std::vector<int> connect_error(clients, -1);
    std::vector<char> sent(clients, 0);
    std::latch start(clients);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const int fd = connect_to("127.0.0.1", port);
        connect_error[i] = fd < 0 ? errno : 0;
        if (fd < 0) return;
        if (GetParam().body_after == 0ms) {
          sent[i] = send_all(fd, request);
        } else {
          const std::size_t body_at = request.find("\r\n\r\n") + 4;
          sent[i] = send_all(fd, request.substr(0, body_at));
          std::this_thread::sleep_for(GetParam().body_after);
          sent[i] = sent[i] && send_all(fd, request.substr(body_at));
        }
        answers[i] = read_to_end(fd, 60s);
        ::close(fd);
      });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < clients; ++i) {
      ASSERT_EQ(connect_error[i], 0) << "client " << i << " of burst " << burst
                                     << " could not connect: " << std::strerror(connect_error[i]);
      const std::string& text = answers[i].text;
      const int status = status_of(text);
      EXPECT_TRUE(sent[i] && answers[i].closed && !answers[i].reset)
          << "client " << i << " of burst " << burst << " was cut off or reset after: " << text;
      EXPECT_TRUE(status == 200 || status == 503) << "client " << i << " of burst " << burst << ": " << text;
      if (status == 503) {
        EXPECT_NE(text.find("\r\nRetry-After: 1\r\n"), std::string::npos) << text;
        ++refused;
      }
      if (status == 200) ++served;
    }
  }
  std::cout << GetParam().label << ": " << served << " served, " << refused << " told to retry\n";
  EXPECT_GT(served, 0u);
  EXPECT_TRUE(set_http_endpoint(fixture.bridge, false).ok());
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpBurst,
                         ::testing::Values(BurstCase{"answered_at_once", 0ms, 0ms},
                                           BurstCase{"holding_their_places", 20ms, 0ms},
                                           BurstCase{"bodies_sent_apart", 20ms, 50ms}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wug::mcp
