/*
 * Tests the automation bridge that carries outside commands into the page and brings the page's
 * replies back. They cover the script text built for each call, the conversion of a reply into a
 * value or an error, and the table of pending replies keyed by call id. They also cover the
 * Bridge's call path through readiness, hand-over and time-out, the handling of a lost page, and
 * the helpers that describe the endpoint and find the resource folder. Most call tests build the
 * bridge and a FakeApp, connect them both ways with connect and set_app, and let the page announce
 * readiness through automation_ready before a call can go ahead.
 */
#include "automation/bridge.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "automation/commands.hpp"
#include "automation/texts.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug::automation {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeApp;
using testing::PageAnswer;
using testing::PageCall;
using testing::PageFixture;

// Arguments are written as compact JSON with object keys sorted at every depth, so
// {"z":1,"a":…,"m":{"b":…,"a":…}} comes out as a, m (with a before b inside it), then z.
TEST(AutomationCallScript, WritesIdNameAndSortedCompactArguments) {
  json arguments = json::parse(R"({"z": 1, "a": [1, 2.5, "x"], "m": {"b": null, "a": true}})");
  EXPECT_EQ(automation_call_script(1, "get_state", arguments),
            R"(window.__wugsoundAutomation.run(1, "get_state", {"a":[1,2.5,"x"],"m":{"a":true,"b":null},"z":1}))");
  // A name with a quote or a backslash reaches the page unchanged because it is
  // a JSON string.
  auto script = automation_call_script(18446744073709551615ull, "a\"b\\c", json::object());
  // The largest 64-bit id is written as its full decimal digits, not in exponent form.
  EXPECT_EQ(script, R"(window.__wugsoundAutomation.run(18446744073709551615, "a\"b\\c", {}))");
  // Parsing the script back gives the same name, so the escaping in the script round-trips.
  EXPECT_EQ(testing::parse_automation_script(script).name, "a\"b\\c");
}

// One row of the reply table: when error is set only the message is checked, otherwise value and
// extras are compared.
struct ReplyCase {
  const char* label;
  const char* reply;
  const char* value;   // expected value (JSON) on success, or nullptr
  const char* extras;  // expected extras on success
  const char* error;   // expected message on failure, or nullptr
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.label; }

class ReplyConversion : public ::testing::TestWithParam<ReplyCase> {};

// Each row either expects a failure with an exact message, or a success whose value equals the
// parsed JSON and whose extras print exactly as given.
TEST_P(ReplyConversion, FollowsTheReplyRules) {
  const auto& c = GetParam();
  auto result = convert_reply(json::parse(c.reply));
  if (c.error) {
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error(), c.error);
  } else {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->value, json::parse(c.value));
    EXPECT_EQ(compact_json(result->extras), c.extras);
  }
}

// The rows spell out the rules. Only the boolean true in "ok" counts as success, and summary is
// renamed to "state" in extras. Messages are kept only when they form a non-empty array. On
// failure the message is the error text if it is a string, else "Command failed". String messages
// are then added in parentheses, joined by "; ", with non-strings dropped, so ["a",2,"b"] gives
// "(a; b)". One empty message joins to nothing and adds nothing, while two join to "; " and do.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyConversion,
    ::testing::Values(
        ReplyCase{"only_ok", R"({"ok":true})", "null", "{}", nullptr},
        ReplyCase{"value_and_null_summary", R"({"ok":true,"value":5,"summary":null})", "5", R"({"state":null})",
                  nullptr},
        ReplyCase{"empty_messages", R"({"ok":true,"value":{"a":1},"messages":[]})", R"({"a":1})", "{}", nullptr},
        ReplyCase{"messages_kept_whole", R"({"ok":true,"messages":["a",2],"summary":{"s":1}})", "null",
                  R"({"messages":["a",2],"state":{"s":1}})", nullptr},
        ReplyCase{"messages_not_array", R"({"ok":true,"messages":"a"})", "null", "{}", nullptr},
        ReplyCase{"ok_number", R"({"ok":1,"value":5})", nullptr, nullptr, "Command failed"},
        ReplyCase{"ok_text", R"({"ok":"true"})", nullptr, nullptr, "Command failed"},
        ReplyCase{"ok_missing", R"({"value":5})", nullptr, nullptr, "Command failed"},
        ReplyCase{"bare_string", R"("fine")", nullptr, nullptr, "Command failed"},
        ReplyCase{"bare_number", "3", nullptr, nullptr, "Command failed"},
        ReplyCase{"null", "null", nullptr, nullptr, "Command failed"},
        ReplyCase{"array", R"([{"ok":true}])", nullptr, nullptr, "Command failed"},
        ReplyCase{"error_not_text", R"({"ok":false,"error":7})", nullptr, nullptr, "Command failed"},
        ReplyCase{"error_text", R"({"ok":false,"error":"Bad"})", nullptr, nullptr, "Bad"},
        ReplyCase{"messages_joined", R"({"ok":false,"error":"Bad","messages":["a",2,"b"]})", nullptr, nullptr,
                  "Bad (a; b)"},
        ReplyCase{"one_empty_message", R"({"ok":false,"messages":[""]})", nullptr, nullptr, "Command failed"},
        ReplyCase{"two_empty_messages", R"({"ok":false,"messages":["",""]})", nullptr, nullptr, "Command failed (; )"}),
    [](const auto& info) { return std::string(info.param.label); });

// open hands back a future for the id. answer fulfils it and removes the entry, so a second answer
// for the same id finds nothing. remove reports true only for the call that actually removed the
// entry.
TEST(PendingReplies, EntryIsTakenByWhicheverRemovesItFirst) {
  PendingReplies pending;
  auto receiver = pending.open(4);
  pending.answer(4, json{{"ok", true}});
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_EQ(receiver.get(), (json{{"ok", true}}));
  pending.answer(4, json("late"));  // nothing waits: ignored
  auto dropped = pending.open(5);
  EXPECT_TRUE(pending.remove(5));
  EXPECT_FALSE(pending.remove(5));
  pending.answer(5, json("late"));
  // Removing an entry destroys its promise, so the future is ready at once (it holds a broken
  // promise) rather than hanging.
  EXPECT_EQ(dropped.wait_for(0ms), std::future_status::ready) << "a dropped channel reports its broken promise";
}

// The page answers each call after 5 ms with its own id and name, which shows that ids start at 1
// and go up by one per call.
TEST(BridgeCall, PassesTheReplyOfThePageWithIdsCountingFromOne) {
  PageFixture fixture([](const PageCall& call) {
    return PageAnswer{json{{"ok", true}, {"value", {{"id", call.id}, {"name", call.name}}}}, 5ms};
  });
  auto first = fixture.bridge->call("get_state", json::object());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->value, (json{{"id", 1}, {"name", "get_state"}}));
  auto second = fixture.bridge->call("view", json{{"action", "fit"}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->value["id"], 2);
  // calls() records every script handed to the page in order, so index 1 is the second call.
  EXPECT_EQ(fixture.app->calls().at(1).arguments, (json{{"action", "fit"}}));
  // An answered call leaves nothing behind in the pending table.
  EXPECT_EQ(fixture.bridge->pending().size(), 0u);
}

TEST(BridgeCall, WaitsForReadinessThenProceeds) {
  // The timeouts are the wait for readiness, then the wait for a reply. Nothing marks the page
  // ready until the thread below does.
  auto bridge = std::make_shared<Bridge>(47818, false, BridgeTimeouts{30s, 30s});
  auto app = std::make_shared<FakeApp>(testing::answering(json("done")));
  app->connect(bridge);
  bridge->set_app(app);
  // The page becomes ready only after 100 ms, so the call must block until then instead of
  // failing.
  std::thread page([&] {
    std::this_thread::sleep_for(100ms);
    automation_ready(*app, *bridge);
  });
  auto started = std::chrono::steady_clock::now();
  auto result = bridge->call("get_state", json::object());
  page.join();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->value, "done");
  // 90 ms rather than 100 ms leaves room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
}

TEST(BridgeCall, GivesUpWhenThePageNeverBecomesReadyAndTakesNoId) {
  // A 150 ms wait for readiness, and no thread ever calls automation_ready.
  auto bridge = std::make_shared<Bridge>(47818, false, BridgeTimeouts{150ms, 1000ms});
  auto app = std::make_shared<FakeApp>(testing::answering(json(1)));
  app->connect(bridge);
  bridge->set_app(app);
  auto started = std::chrono::steady_clock::now();
  auto result = bridge->call("get_state", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Wug Sound's window did not finish loading");
  // The call waited out the whole readiness limit, less 10 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  // An id is taken only after readiness, so a call that never got there uses none.
  EXPECT_EQ(bridge->peek_next_id(), 1u);
  EXPECT_TRUE(app->calls().empty());
}

TEST(BridgeCall, ReportsAMissingApplicationHandle) {
  // No application is set, and mark_ready skips the readiness wait, so the only reason left to
  // fail is the missing handle.
  Bridge bridge(47818, false, BridgeTimeouts{100ms, 100ms});
  bridge.mark_ready();
  auto result = bridge.call("get_state", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Wug Sound is still starting");
  EXPECT_EQ(bridge.peek_next_id(), 1u);
}

TEST(BridgeCall, ReportsAScriptThatCannotBeHandedOver) {
  PageFixture fixture(testing::answering(json(1)));
  // Handing the script over fails, so the message gains the "Could not reach the page:" prefix.
  fixture.app->fail_hand_over("The web view is busy.");
  auto result = fixture.bridge->call("get_state", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not reach the page: The web view is busy.");
  EXPECT_EQ(fixture.bridge->pending().size(), 0u);
  // The id is taken before hand-over, and the pending entry is cleared when hand-over fails.
  EXPECT_EQ(fixture.bridge->peek_next_id(), 2u) << "the failed call used id 1";
}

TEST(BridgeCall, ReportsAClosedWindow) {
  PageFixture fixture(testing::answering(json(1)));
  // A closed window is caught before an id is taken or anything is made pending.
  fixture.app->close_window();
  auto result = fixture.bridge->call("get_state", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Wug Sound's window is closed");
  EXPECT_EQ(fixture.bridge->peek_next_id(), 1u) << "no id is taken";
  EXPECT_EQ(fixture.bridge->pending().size(), 0u);
}

// Shows that a reply arriving after its call timed out is dropped and does not upset later ids or
// replies.
TEST(BridgeCall, TimesOutAndIgnoresTheLateReply) {
  // The first call is answered only well after its wait ended (a loaded machine may wake the
  // waiting call late, but not by seconds); the second at once.
  constexpr auto late = 4000ms;
  PageFixture fixture(
      [late](const PageCall& call) {
        if (call.id == 1) return PageAnswer{json{{"ok", true}, {"value", "late"}}, late};
        return PageAnswer{json{{"ok", true}, {"value", "second"}}, 0ms};
      },
      {1000ms, 1000ms});
  const auto first_sent = std::chrono::steady_clock::now();
  auto first = fixture.bridge->call("export_sound", json::object());
  ASSERT_FALSE(first.ok());
  // The 1000 ms reply limit is written in whole seconds in the message.
  EXPECT_EQ(first.error(), "Timed out after 1s waiting for export_sound");
  EXPECT_EQ(fixture.bridge->pending().size(), 0u);
  auto second = fixture.bridge->call("get_state", json::object());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->value, "second");
  // The late reply for id 1 has arrived by now and changes nothing.
  std::this_thread::sleep_until(first_sent + late + 500ms);
  EXPECT_EQ(fixture.bridge->pending().size(), 0u);
  auto third = fixture.bridge->call("get_state", json::object());
  ASSERT_TRUE(third.ok());
  auto calls = fixture.app->calls();
  ASSERT_EQ(calls.size(), 3u);
  // Ids stay consecutive across the time-out: the timed-out call kept id 1.
  EXPECT_EQ(calls[0].id, 1u);
  EXPECT_EQ(calls[1].id, 2u);
  EXPECT_EQ(calls[2].id, 3u);
}

TEST(BridgeCall, FailsWithThePagesMessage) {
  PageFixture fixture([](const PageCall&) {
    return PageAnswer{json{{"ok", false}, {"error", "Unknown command: nope"}}, 0ms};
  });
  auto result = fixture.bridge->call("nope", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Unknown command: nope");
}

// Both commands answer null and can be repeated. Readiness set twice has no effect, and a reply
// for the unknown id 99 is ignored.
TEST(AutomationCommands, ReadyAndReplyAnswerNullAndRepeatHarmlessly) {
  Bridge bridge(47818, false);
  FakeApp app;
  EXPECT_FALSE(bridge.is_ready());
  EXPECT_EQ(automation_ready(app, bridge), nullptr);
  EXPECT_EQ(automation_ready(app, bridge), nullptr);
  EXPECT_TRUE(bridge.is_ready());
  EXPECT_TRUE(app.events().empty()) << "the first page replaces no lost one";
  EXPECT_EQ(automation_reply(bridge, 99, json(nullptr)), nullptr);
  EXPECT_EQ(bridge.pending().size(), 0u);
}

// Waits until a call has handed its script to the page and waits for the reply.
void wait_for_pending(Bridge& bridge) {
  // Polls every 5 ms for up to 2000 tries, about 10 s, and then requires exactly one pending call.
  for (int tries = 0; tries < 2000 && bridge.pending().size() == 0; ++tries) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(bridge.pending().size(), 1u);
}

// page_lost answers the call in flight with texts::page_stopped and clears readiness. Until a
// fresh page reports ready, calls fail without waiting. The first readiness after a loss emits
// page_restored_event once.
TEST(PageLost, FailsTheCallInFlightAndLaterOnesAtOnceUntilAFreshPageIsReady) {
  // The lost page never answers; the fresh one does. "At once" is told from the time-outs: each
  // failure comes far sooner than the wait it replaces.
  const BridgeTimeouts timeouts{30s, 60s};
  PageFixture fixture(
      [](const PageCall& call) {
        // A null reply means the page never answers id 1, so only page_lost can end that call.
        if (call.id == 1) return PageAnswer{std::nullopt, 0ms};
        return PageAnswer{json{{"ok", true}, {"value", "fresh"}}, 0ms};
      },
      timeouts);
  auto& bridge = *fixture.bridge;
  auto started = std::chrono::steady_clock::now();
  auto in_flight = std::async(std::launch::async, [&] { return bridge.call("open_sound", json::object()); });
  wait_for_pending(bridge);
  bridge.page_lost();
  auto first = in_flight.get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), texts::page_stopped);
  // 15 s, a quarter of the 60 s reply limit, separates "failed at once" from "timed out".
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeouts.reply / 4) << "not the reply's time-out";
  EXPECT_EQ(bridge.pending().size(), 0u);
  EXPECT_FALSE(bridge.is_ready());

  // Before the fresh page is ready, calls fail at once instead of waiting for it.
  started = std::chrono::steady_clock::now();
  auto later = bridge.call("get_state", json::object());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), texts::page_stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeouts.ready / 4) << "not the wait for readiness";
  EXPECT_EQ(fixture.app->calls().size(), 1u) << "nothing reached the page";

  // The fresh page's readiness is answered with the word that the sounds are gone, once.
  automation_ready(*fixture.app, bridge);
  automation_ready(*fixture.app, bridge);
  EXPECT_EQ(fixture.app->events(), std::vector<std::string>{page_restored_event});
  auto after = bridge.call("get_state", json::object());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->value, "fresh");
}

// The before_main hook runs just before the main thread would hand a script over. It clears itself
// so it fires once, loses the page and readies a fresh one. A script built for the lost page must
// then be dropped rather than sent to the new one.
TEST(PageLost, AScriptMeantForALostPageNeverReachesTheFreshOne) {
  // The page is lost while the call builds its script; the fresh page is ready by the time the
  // main thread would hand the script over.
  PageFixture fixture(testing::answering(json("fresh")), {2000ms, 10000ms});
  auto& bridge = *fixture.bridge;
  fixture.app->before_main([&] {
    fixture.app->before_main(nullptr);
    bridge.page_lost();
    automation_ready(*fixture.app, bridge);
  });
  auto result = bridge.call("open_sound", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), texts::page_stopped);
  // Nothing reached the fresh page, and the next call still works normally.
  EXPECT_TRUE(fixture.app->calls().empty());
  EXPECT_EQ(bridge.pending().size(), 0u);
  auto after = bridge.call("get_state", json::object());
  ASSERT_TRUE(after.ok()) << after.error();
}

// page_lost also ends a call that is still waiting for the very first readiness, well before the
// 60 s limit, and no id is taken.
TEST(PageLost, EndsACallThatWaitsForTheFirstPage) {
  const BridgeTimeouts timeouts{60s, 60s};
  auto bridge = std::make_shared<Bridge>(47818, false, timeouts);
  auto app = std::make_shared<FakeApp>(testing::answering(json(1)));
  app->connect(bridge);
  bridge->set_app(app);
  auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return bridge->call("get_state", json::object()); });
  std::this_thread::sleep_for(100ms);
  bridge->page_lost();
  auto result = waiting.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), texts::page_stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, timeouts.ready / 4) << "not the wait for readiness";
  EXPECT_EQ(bridge->peek_next_id(), 1u);
}

// answer_all fulfils every open future with the same value and empties the table.
TEST(PendingReplies, AnswerAllSendsTheValueToEveryEntry) {
  PendingReplies pending;
  auto first = pending.open(1);
  auto second = pending.open(2);
  pending.answer_all(json("gone"));
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_EQ(first.get(), json("gone"));
  EXPECT_EQ(second.get(), json("gone"));
}

// set_app keeps the first handle it is given; later calls leave it unchanged.
TEST(AutomationCommands, ApplicationHandleIsSetOnce) {
  Bridge bridge(47818, false);
  auto first = std::make_shared<FakeApp>();
  auto second = std::make_shared<FakeApp>();
  bridge.set_app(first);
  bridge.set_app(second);
  EXPECT_EQ(bridge.app(), first);
}

// The info reports the HTTP address built from the port, whether stdio is on, any HTTP error, the
// executable path and the guide path.
TEST(AutomationInfo, DescribesTheEndpointAndTheGuide) {
  Bridge bridge(9123, true);
  auto folder = std::filesystem::temp_directory_path() / ("wug-info-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto info = automation_info_for(bridge, std::filesystem::path("/opt/wug/wugsound"), folder);
  EXPECT_EQ(compact_json(info),
            R"({"exe_path":"/opt/wug/wugsound","guide_path":null,"http_error":null,"http_running":false,)"
            R"("http_url":"http://127.0.0.1:9123/mcp","stdio":true})");
  std::ofstream(folder / "AGENTS.md") << "guide";
  {
    // The HTTP state is shared with other threads and is written under http_mutex.
    std::lock_guard lock(bridge.http_mutex);
    bridge.http.error = "Port 9123 is unavailable: Address already in use (os error 98)";
  }
  info = automation_info_for(bridge, std::nullopt, folder);
  // guide_path is filled only once AGENTS.md exists in the given folder, and it is null when no
  // folder is given.
  EXPECT_EQ(info["guide_path"], (folder / "AGENTS.md").string());
  // A missing executable path is reported as an empty string, not null.
  EXPECT_EQ(info["exe_path"], "");
  EXPECT_EQ(info["http_error"], "Port 9123 is unavailable: Address already in use (os error 98)");
  EXPECT_EQ(automation_info_for(bridge, std::nullopt, std::nullopt)["guide_path"], nullptr);
  // Path bytes that are not UTF-8 are replaced, so the answer can always be
  // written.
  info = automation_info_for(bridge, std::filesystem::path("/tmp/\xff\xfe.bin"), std::nullopt);
  // Each invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, so the two bad bytes give two
  // replacement characters.
  EXPECT_EQ(info["exe_path"], "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.bin");
  std::filesystem::remove_all(folder);
}

TEST(AutomationInfo, FindsTheRunningExecutable) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  // The running test binary is found by name. For a program that is not installed, its resource
  // folder is the folder it sits in.
  EXPECT_EQ(exe->filename(), "unit_automation");
  EXPECT_EQ(resource_folder(), exe->parent_path());
}

// Installed as <prefix>/bin/wugsound, the program keeps its resources in <prefix>/lib/wugsound/;
// anywhere else (the build folder) they are beside it.
TEST(AutomationInfo, FindsTheResourceFolderOfAnInstalledOrBuiltProgram) {
  const auto prefix = std::filesystem::temp_directory_path() / ("wug-prefix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "build");
  // Before lib/wugsound exists, even a program in bin/ uses its own folder.
  EXPECT_EQ(resource_folder_for(prefix / "bin" / "wugsound"), prefix / "bin");
  std::filesystem::create_directories(prefix / "lib" / "wugsound");
  // Once <prefix>/lib/wugsound exists, a program in <prefix>/bin uses it.
  EXPECT_EQ(resource_folder_for(prefix / "bin" / "wugsound"), prefix / "lib" / "wugsound");
  // A program outside bin/ keeps its own folder, whether or not lib/wugsound exists.
  EXPECT_EQ(resource_folder_for(prefix / "build" / "wugsound"), prefix / "build");
  std::filesystem::remove_all(prefix);
}

}  // namespace
}  // namespace wug::automation
