/*
 * Tests serve_lines, which reads newline-separated JSON-RPC messages from one file descriptor and
 * writes one compact reply line per answered message to another. Once input ends and every reply
 * has been written, it runs an end callback. run_session feeds input through pipes from a writer
 * thread, runs the server on a second thread and collects output on the calling thread. This shows
 * blank and Unicode-white-space lines being skipped, parse errors answered per line, replies
 * leaving in completion order, and reading continuing after the output is closed. LineReader and
 * the blank-line and UTF-8 helpers are checked directly at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <sstream>
#include <thread>

#include "mcp/stdio_transport.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the transport over pipes with the given input and returns every reply line and whether the
// end callback ran after the last reply was written.
struct Session {
  // Reply lines in the order they were written, without their newline.
  std::vector<std::string> lines;
  // Set by the end callback; it is read after the server thread is joined.
  bool ended = false;
};

// Three threads keep both pipes flowing: without a separate writer, a large input would fill the
// input pipe while replies filled the output pipe, and neither side would move.
Session run_session(const std::shared_ptr<automation::Bridge>& bridge, const std::string& input) {
  // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the test
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::atomic<bool> ended{false};
  // The server thread closes the reply pipe's write end once serve_lines returns; that end-of-file
  // is what stops the read loop below.
  std::thread server([&] {
    serve_lines(bridge, in[0], out[1], [&] { ended = true; });
    ::close(out[1]);
  });
  // Closing the input's write end after the last byte gives serve_lines its end of input.
  std::thread writer([&] {
    std::size_t written = 0;
    while (written < input.size()) {
      auto count = ::write(in[1], input.data() + written, input.size() - written);
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    ::close(in[1]);
  });
  // Reads until end of file, so every reply written before the close is collected.
  std::string output;
  char buffer[65536];
  for (;;) {
    auto count = ::read(out[0], buffer, sizeof buffer);
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  writer.join();
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  Session session;
  // ended was set on the server thread, and joining that thread makes the value visible here.
  session.ended = ended;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) session.lines.push_back(line);
  // Every reply, including the last, must end with a newline.
  EXPECT_TRUE(output.empty() || output.back() == '\n');
  return session;
}

// A bridge with no page attached, enough for messages that never run a tool.
std::shared_ptr<automation::Bridge> idle_bridge() {
  return std::make_shared<automation::Bridge>(47818, true);
}

// Only the ping line is answered. The three lines after it, one empty, one of spaces and tabs and
// one of multibyte white space, produce nothing, and the end callback still runs.
TEST(StdioTransport, SkipsBlankLinesAndAnswersEachRequestOnce) {
  auto session = run_session(idle_bridge(),
                             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n \t \n\xe3\x80\x80\n");
  EXPECT_TRUE(session.ended);
  ASSERT_EQ(session.lines.size(), 1u);
  EXPECT_EQ(session.lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// Replies may leave in completion order, so they are sorted before comparing. The last line has a
// carriage return and no line feed, and it is answered anyway.
TEST(StdioTransport, TreatsCrLfLikeLfAndTakesALastLineWithoutLf) {
  auto session = run_session(idle_bridge(),
                             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\r");
  // Exactly two replies: the CR before each LF and the trailing CR do not become extra messages.
  ASSERT_EQ(session.lines.size(), 2u);
  std::sort(session.lines.begin(), session.lines.end());
  EXPECT_EQ(session.lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(session.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

struct BadLineCase {
  const char* label;
  std::string line;
  const char* reply_prefix;
  const char* reply_suffix;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const BadLineCase& c, std::ostream* out) { *out << c.label; }

class StdioBadLines : public ::testing::TestWithParam<BadLineCase> {};

// Each bad line yields exactly one reply. Only its start and end are compared because the parse
// error text in between comes from the parser.
TEST_P(StdioBadLines, GetTheirErrorReply) {
  auto session = run_session(idle_bridge(), GetParam().line + "\n");
  ASSERT_EQ(session.lines.size(), 1u) << GetParam().label;
  const auto& line = session.lines[0];
  std::string prefix = GetParam().reply_prefix;
  std::string suffix = GetParam().reply_suffix;
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
  ASSERT_GE(line.size(), suffix.size());
  EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
}

// The byte order mark, the 100000-deep nesting, the number beyond double range and the lone
// surrogate escape are all parse errors (-32700) with a null id. Batches are refused as -32600,
// and an unknown method keeps its id.
INSTANTIATE_TEST_SUITE_P(
    Lines, StdioBadLines,
    ::testing::Values(
        BadLineCase{"open_brace", "{", R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"( at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
        BadLineCase{"two_objects", R"({"a":1}{"b":2})", R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"("},"id":null,"jsonrpc":"2.0"})"},
        BadLineCase{"batch",
                    R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
                    R"({"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 request"},"id":null)", "}"},
        BadLineCase{"unknown_method", R"({"jsonrpc":"2.0","id":9,"method":"nope"})",
                    R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":9)", "}"},
        BadLineCase{"deep_nesting", std::string(100000, '['),
                    R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"("},"id":null,"jsonrpc":"2.0"})"},
        BadLineCase{"huge_number", R"({"jsonrpc":"2.0","id":1e999,"method":"ping"})",
                    R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"("},"id":null,"jsonrpc":"2.0"})"},
        BadLineCase{"byte_order_mark",
                    "\xEF\xBB\xBF"
                    R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                    R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"("},"id":null,"jsonrpc":"2.0"})"},
        BadLineCase{"bad_escape", R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})",
                    R"({"error":{"code":-32700,"message":"Parse error: )",
                    R"("},"id":null,"jsonrpc":"2.0"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// A line of about 20 MB is read whole and answered normally; the unknown params are ignored.
TEST(StdioTransport, AnswersAHugeLine) {
  std::string big(20'000'000, 'x');
  auto session = run_session(idle_bridge(),
                             R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + big + "\"}}\n");
  ASSERT_EQ(session.lines.size(), 1u);
  EXPECT_EQ(session.lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

// A line that is not UTF-8 is a message that cannot be parsed, as over HTTP: it gets its parse
// error and the lines after it are still read and answered.
TEST(StdioTransport, AnswersLinesThatAreNotUtf8WithAParseErrorAndReadsOn) {
  auto session = run_session(idle_bridge(),
                             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"p\xffng\"}\n"
                             "\xc0\x80\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
  // The end callback runs after all four replies.
  EXPECT_TRUE(session.ended);
  ASSERT_EQ(session.lines.size(), 4u);
  std::sort(session.lines.begin(), session.lines.end());  // the two errors first, then the pings
  EXPECT_EQ(session.lines[2], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(session.lines[3], R"({"id":3,"jsonrpc":"2.0","result":{}})");
  for (std::size_t i = 0; i < 2; ++i) {
    const json reply = json::parse(session.lines[i]);
    EXPECT_EQ(reply["error"]["code"], -32700) << session.lines[i];
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("Parse error: ", 0), 0u) << session.lines[i];
    EXPECT_TRUE(reply.contains("id") && reply["id"].is_null()) << session.lines[i];
  }
}

// The 2000 ms page delay makes the tool call finish well after the ping, so the ping's reply must
// be written first.
TEST(StdioTransport, RepliesLeaveInCompletionOrderAndAllArriveBeforeTheEnd) {
  // The tool call takes seconds, the ping none: a loaded machine does not swap them.
  testing::PageFixture fixture([](const testing::PageCall&) {
    return testing::PageAnswer{json{{"ok", true}, {"value", "slow"}}, 2000ms};
  });
  // The input ends right after the lines: the tool call's answer still arrives.
  auto session = run_session(
      fixture.bridge,
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_state\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  // ended is true only after both replies are out, even though the input closed right after the
  // two lines.
  EXPECT_TRUE(session.ended);
  ASSERT_EQ(session.lines.size(), 2u);
  EXPECT_EQ(session.lines[0], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(
      session.lines[1],
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"result\":\"slow\"}","type":"text"}]}})");
}

// A notification and a client response write nothing, and the session still ends.
TEST(StdioTransport, NotificationsAndClientResponsesWriteNothing) {
  auto session = run_session(idle_bridge(),
                             "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                             "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}\n");
  EXPECT_TRUE(session.ended);
  EXPECT_TRUE(session.lines.empty());
}

// With the reply pipe's read end closed, every write fails. serve_lines must still read all 50
// lines and call the end callback rather than stop at the first failed write.
TEST(StdioTransport, AClosedOutputLosesRepliesButReadingGoesOn) {
  auto bridge = idle_bridge();
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the replies
  // Writes to the closed pipe then fail with an error instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::string input;
  for (int i = 0; i < 50; ++i)
    input += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"ping\"}\n";
  // The whole input fits in the pipe buffer, so it can be written before serve_lines runs on this
  // same thread.
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  bool ended = false;
  // Runs synchronously; returning at all shows that reading went on to end of input.
  serve_lines(bridge, in[0], out[1], [&] { ended = true; });
  EXPECT_TRUE(ended);
  ::close(in[0]);
  ::close(out[1]);
}

// Lines split only at LF. A CR directly before an LF is dropped, so "\r\n" alone gives an empty
// line. A CR elsewhere stays, as in "b\rc", and a final line without LF keeps its CR.
TEST(LineReader, SplitsLinesAndKeepsATrailingCarriageReturnOfTheLastLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string input = "a\r\n\r\nb\rc\nlast\r";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  ::close(fds[0]);
  // next returns an empty optional at end of input, which ends the loop after the fourth line.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\rc", "last\r"}));
}

// is_blank_line accepts the empty string, ASCII white space including vertical tab and form feed,
// and multibyte Unicode white space, but not a zero-width space. is_valid_utf8 refuses the two
// malformed sequences and accepts a four-byte one.
TEST(BlankLines, AreUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t\x0b\x0c\r"));
  EXPECT_TRUE(is_blank_line("\xc2\x85\xc2\xa0\xe2\x80\xa8\xe3\x80\x80"));
  EXPECT_FALSE(is_blank_line(" x "));
  EXPECT_FALSE(is_blank_line("\xe2\x80\x8b"));  // zero-width space is not white space
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x8e\xb5"));
}

}  // namespace
}  // namespace wug::mcp
