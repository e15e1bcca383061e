/*
 * Drives handle_message, which takes one parsed JSON-RPC message and a Bridge and returns the
 * reply as an optional JSON value, or nothing when no reply is due. A table of messages pins each
 * exact compact reply, covering envelope checks, notifications, client responses, unknown methods
 * and tools/call argument errors. Further tests cover initialize version negotiation, the fixed
 * initialize result, the stored tool catalog, and calls that reach a fake page. The last test
 * shows that tool calls run one at a time under a lock, while ping and malformed calls are
 * answered without waiting for it.
 */
#include "mcp/rpc.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <future>
#include <thread>

#include "automation/bridge.hpp"
#include "lib/resources.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One message and the compact reply text expected for it, keyed by label for test names.
struct MessageCase {
  const char* label;
  const char* message;
  const char* reply;  // exact compact reply, or nullptr for no reply
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.label; }

// Each case gets its own Bridge; none of these messages reach a page, so the bridge is never asked
// to run a tool.
class HandleMessage : public ::testing::TestWithParam<MessageCase> {
 protected:
  automation::Bridge bridge{47818, false};
};

// compact_json writes object keys in name order, so replies such as {"id":7,"jsonrpc":"2.0",...}
// can be compared as exact strings.
TEST_P(HandleMessage, AnswersExactly) {
  const auto& c = GetParam();
  auto reply = handle_message(bridge, json::parse(c.message));
  if (!c.reply) {
    // The streamed message is only evaluated when the check fails, that is when a reply exists, so
    // *reply is never applied to an empty optional.
    EXPECT_FALSE(reply.has_value()) << automation::compact_json(*reply);
  } else {
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(automation::compact_json(*reply), c.reply);
  }
}

// The reply for anything that is not a single object with the exact version string "2.0": the id
// cannot be trusted, so it is null.
constexpr const char* invalid_message =
    R"({"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 request"},"id":null,"jsonrpc":"2.0"})";

// The rows show three levels of refusal. A bad envelope gets -32600 with a null id. A right
// version without a string method gets -32600 "Invalid request" with the id echoed, or null when
// absent. A message carrying result or error is a client response and gets no reply, even when a
// method is also present. Messages without an id are never answered, whatever their method.
// tools/call problems with name or arguments are -32602 errors, but a bad argument to a known tool
// comes back as a normal result with isError true.
INSTANTIATE_TEST_SUITE_P(
    Messages, HandleMessage,
    ::testing::Values(
        MessageCase{"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        MessageCase{"ping_null_id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                    R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        MessageCase{"ping_object_id", R"({"jsonrpc":"2.0","id":{"b":1,"a":"x"},"method":"ping","extra":1})",
                    R"({"id":{"a":"x","b":1},"jsonrpc":"2.0","result":{}})"},
        MessageCase{"ping_notification", R"({"jsonrpc":"2.0","method":"ping"})", nullptr},
        MessageCase{"empty_object", "{}", invalid_message}, MessageCase{"empty_array", "[]", invalid_message},
        MessageCase{"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", invalid_message},
        MessageCase{"number_version", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", invalid_message},
        MessageCase{"old_version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", invalid_message},
        MessageCase{"longer_version", R"({"jsonrpc":"2.00","id":1,"method":"ping"})", invalid_message},
        MessageCase{"version_blank", R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})", invalid_message},
        MessageCase{"version_missing", R"({"id":1,"method":"ping"})", invalid_message},
        MessageCase{"scalar", "42", invalid_message},
        MessageCase{"no_method", R"({"jsonrpc":"2.0","id":3})",
                    R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"})"},
        MessageCase{"number_method", R"({"jsonrpc":"2.0","id":3,"method":5})",
                    R"({"error":{"code":-32600,"message":"Invalid request"},"id":3,"jsonrpc":"2.0"})"},
        MessageCase{"no_method_no_id", R"({"jsonrpc":"2.0"})",
                    R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
        MessageCase{"client_result", R"({"jsonrpc":"2.0","id":3,"result":{}})", nullptr},
        MessageCase{"client_error", R"({"jsonrpc":"2.0","id":3,"error":{"code":1}})", nullptr},
        MessageCase{"client_null_result", R"({"jsonrpc":"2.0","id":3,"result":null,"method":7})", nullptr},
        MessageCase{"unknown_method", R"({"jsonrpc":"2.0","id":1,"method":"PING"})",
                    R"({"error":{"code":-32601,"message":"Method not found: PING"},"id":1,"jsonrpc":"2.0"})"},
        MessageCase{
            "notification_with_id", R"({"jsonrpc":"2.0","id":"n","method":"notifications/initialized"})",
            R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":"n","jsonrpc":"2.0"})"},
        MessageCase{"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        MessageCase{"unknown_notification", R"({"jsonrpc":"2.0","method":"PING"})", nullptr},
        MessageCase{"tool_call_notification",
                    R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_state"}})", nullptr},
        MessageCase{"prompts", R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})",
                    R"({"id":2,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        MessageCase{"resources", R"({"jsonrpc":"2.0","id":2,"method":"resources/list","params":[1]})",
                    R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})"},
        MessageCase{"call_params_array", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":[]})",
                    R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_no_params", R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})",
                    R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_name_number", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":1}})",
                    R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_unknown_tool", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"Guide"}})",
                    R"({"error":{"code":-32602,"message":"Unknown tool: Guide"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_export_sound",
                    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"export_sound"}})",
                    R"({"error":{"code":-32602,"message":"Unknown tool: export_sound"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_arguments_array",
                    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"guide","arguments":[]}})",
                    R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{"call_arguments_text",
                    R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"guide","arguments":"x"}})",
                    R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":4,"jsonrpc":"2.0"})"},
        MessageCase{
            "call_unknown_argument",
            R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"new_sound","arguments":{"colour":"red"}}})",
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown argument: colour","type":"text"}],"isError":true}})"},
        MessageCase{
            "call_guide_argument",
            R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"guide","arguments":{"x":1}}})",
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown argument: x","type":"text"}],"isError":true}})"}),
    [](const auto& info) { return std::string(info.param.label); });

// params is raw JSON text for the initialize request, with an empty string meaning no params key
// at all; version is the protocolVersion expected back.
struct VersionCase {
  const char* params;
  const char* version;
};

class InitializeVersion : public ::testing::TestWithParam<VersionCase> {};

// A version is echoed only when it matches a supported one exactly. Later or unknown versions,
// non-string values, array params, empty params and missing params all fall back to the same
// default version.
TEST_P(InitializeVersion, NegotiatesOrFallsBack) {
  automation::Bridge bridge(47818, false);
  json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}};
  // Indexing the first character tells apart the empty string, which means no params, from every
  // other case.
  if (*GetParam().params) message["params"] = json::parse(GetParam().params);
  auto reply = handle_message(bridge, message);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"]["protocolVersion"], GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Versions, InitializeVersion,
                         ::testing::Values(VersionCase{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                           VersionCase{R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                                           VersionCase{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                                           VersionCase{R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
                                           VersionCase{R"({"protocolVersion":"2026-01-01"})", "2025-11-25"},
                                           VersionCase{R"({"protocolVersion":20241105})", "2025-11-25"},
                                           VersionCase{"", "2025-11-25"}, VersionCase{"[]", "2025-11-25"},
                                           VersionCase{"{}", "2025-11-25"}));

// Matching is byte for byte, so a trailing space or an unpadded day is refused rather than
// normalized, and an empty string gets no version.
TEST(NegotiateProtocolVersion, MatchesByteForByte) {
  EXPECT_EQ(negotiate_protocol_version("2025-06-18"), "2025-06-18");
  EXPECT_FALSE(negotiate_protocol_version(""));
  EXPECT_FALSE(negotiate_protocol_version("2025-06-18 "));
  EXPECT_FALSE(negotiate_protocol_version("2024-11-5"));
}

// Every supported version must appear in the bundled guide wrapped in backticks, so adding a
// version means editing the guide as well.
TEST(NegotiateProtocolVersion, TheGuideListsTheSameVersions) {
  std::string guide(resources::agents_md());
  for (auto version : supported_protocol_versions) {
    EXPECT_NE(guide.find("`" + std::string(version) + "`"), std::string::npos) << version;
  }
}

// The whole initialize result is compared as text, so any change to capabilities, server info or
// the default version shows up here.
TEST(HandleMessageInitialize, GivesTheFixedResultInNameOrder) {
  automation::Bridge bridge(47818, false);
  auto reply = handle_message(bridge, json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  ASSERT_TRUE(reply);
  // Pins the instruction text's length, so editing server_instructions means updating this count.
  EXPECT_EQ(server_instructions.size(), 222u);
  EXPECT_EQ(
      automation::compact_json(*reply),
      std::string(
          R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":)") +
          automation::compact_json(json(std::string(server_instructions))) +
          R"(,"protocolVersion":"2025-11-25","serverInfo":{"name":"wugsound","title":"Wug Sound","version":"0.1.4"}}})");
}

// tools/list returns the stored catalog unchanged, and the compact text checks that keys are
// sorted and that number values keep their exact printed form.
TEST(HandleMessageToolsList, CarriesTheStoredCatalog) {
  automation::Bridge bridge(47818, false);
  auto reply = handle_message(bridge, json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  ASSERT_TRUE(reply);
  auto stored = resources::tools_json();
  EXPECT_EQ((*reply)["result"]["tools"], json::parse(stored.begin(), stored.end()));
  // The catalog holds 20 tools; adding or removing one means changing this count.
  EXPECT_EQ((*reply)["result"]["tools"].size(), 20u);
  auto text = automation::compact_json(*reply);
  EXPECT_NE(
      text.find(R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true},"description")"),
      std::string::npos);
  EXPECT_NE(text.find(R"("peak_db":{"maximum":-0.175478486150103,"minimum":-120,"type":"number"})"), std::string::npos);
}

// A null arguments value reaches the page as an empty object. The page's value is returned as the
// text of a single content item, and the result has no isError key.
TEST(HandleMessageToolsCall, RunsTheToolWithNullArgumentsAsNone) {
  testing::PageFixture fixture(testing::answering(json{{"a", 1}}));
  auto reply = handle_message(
      *fixture.bridge,
      json::parse(
          R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"get_state","arguments":null}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(automation::compact_json(*reply),
            R"({"id":"c","jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":1}","type":"text"}]}})");
  ASSERT_EQ(fixture.app->calls().size(), 1u);
  // Exactly one page call is made for one tools/call.
  EXPECT_EQ(fixture.app->calls()[0].arguments, json::object());
}

// The page handler blocks on a shared future until release is set, which keeps the first tool call
// running for as long as the test needs.
TEST(HandleMessageToolsCall, OtherMethodsAndMalformedCallsAreAnsweredWhileAToolRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  testing::PageFixture fixture([released](const testing::PageCall&) {
    released.wait();
    return testing::PageAnswer{json{{"ok", true}, {"value", 1}}, 0ms};
  });
  // Runs on its own thread, since this call does not return until the page is released.
  auto slow = std::async(std::launch::async, [&] {
    return handle_message(
        *fixture.bridge,
        json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})"));
  });
  while (fixture.app->calls().empty()) std::this_thread::sleep_for(1ms);
  // The page holds the first call; these answer at once.
  auto ping = handle_message(*fixture.bridge, json::parse(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  ASSERT_TRUE(ping);
  // An unknown tool name is refused before the lock is taken, so it is answered while the first
  // call is still running.
  auto bad = handle_message(*fixture.bridge,
                            json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})"));
  EXPECT_EQ((*bad)["error"]["message"], "Unknown tool: nope");
  // A second valid call waits for the lock, and is validated only after the first ends.
  auto second = std::async(std::launch::async, [&] {
    return handle_message(
        *fixture.bridge,
        json::parse(
            R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"view","arguments":{"action":"x"}}})"));
  });
  // 100 ms without an answer shows the second call is blocked; release then lets both finish.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  // The page's value 1 is not an object, so the tool result wraps it as {"result":1}.
  EXPECT_EQ((*slow.get())["result"]["content"][0]["text"], R"({"result":1})");
  // The bad action is reported only after the lock is won, as a tool result text rather than a
  // JSON-RPC error.
  EXPECT_EQ((*second.get())["result"]["content"][0]["text"], "Invalid value for action");
}

}  // namespace
}  // namespace wug::mcp
