/*
 * Tests the tool layer. tool_result turns a page value and extras into a single text content item.
 * tool_error marks a message with isError. path_argument and bit_depth_argument check arguments.
 * call_tool dispatches by name, either answering locally or asking the fake page through the
 * Bridge. FileTools gives each test its own temporary folder and a builder for minimal WAV files.
 * It uses them to check how open_sound and import_sound read files and how save_sound writes the
 * page's export to disk.
 */
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/resources.hpp"
#include "sounds/base64.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug::mcp {
namespace {

using nlohmann::json;
using testing::PageAnswer;
using testing::PageCall;
using testing::PageFixture;

// The text of the first content item, the only one tool_result produces.
std::string text_of(const json& result) { return result["content"][0]["text"].get<std::string>(); }

struct MergeCase {
  const char* label;
  const char* value;
  const char* extras;
  const char* text;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.label; }

class ToolResultMerge : public ::testing::TestWithParam<MergeCase> {};

// Each case gives the page value and extras as JSON text, and the result text is expected to be
// exact compact JSON with sorted keys.
TEST_P(ToolResultMerge, BuildsTheTextObject) {
  auto result = tool_result(json::parse(GetParam().value), json::parse(GetParam().extras));
  EXPECT_EQ(text_of(result), GetParam().text);
  EXPECT_FALSE(result.contains("isError"));
  // The content item's first key is "text", which shows the item is written in key order.
  EXPECT_EQ(automation::compact_json(result["content"][0]).substr(0, 8), R"({"text":)");
  EXPECT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
}

// Merge rules by case. Object values keep their keys, with extras overriding them ("theirs" beats
// "mine"). Any non-object value other than null is wrapped under "result". Null, or an object left
// empty after merging, becomes {"ok":true}. Extras that are not an object are ignored. A null
// extra is kept as a key.
INSTANTIATE_TEST_SUITE_P(
    Values, ToolResultMerge,
    ::testing::Values(
        MergeCase{"object_sorted", R"({"z":1,"a":{"y":2,"b":3}})", "{}", R"({"a":{"b":3,"y":2},"z":1})"},
        MergeCase{"null", "null", "{}", R"({"ok":true})"}, MergeCase{"number", "5", "{}", R"({"result":5})"},
        MergeCase{"text", R"("hi")", "null", R"({"result":"hi"})"},
        MergeCase{"array", "[1]", "{}", R"({"result":[1]})"}, MergeCase{"false", "false", "{}", R"({"result":false})"},
        MergeCase{"empty_with_state", "{}", R"({"state":{"x":1}})", R"({"state":{"x":1}})"},
        MergeCase{"extras_win", R"({"state":"mine","v":1})", R"({"state":"theirs"})", R"({"state":"theirs","v":1})"},
        MergeCase{"extras_not_object", R"({})", "[1,2]", R"({"ok":true})"},
        MergeCase{"null_state_extra", "null", R"({"state":null})", R"({"state":null})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Quotes in the message are escaped in the compact text, and isError is true.
TEST(ToolError, CarriesTheMessageAndIsError) {
  EXPECT_EQ(automation::compact_json(tool_error("Bad \"thing\"")),
            R"({"content":[{"text":"Bad \"thing\"","type":"text"}],"isError":true})");
}

// path must be a string starting at the root. A relative or empty path is named in its error,
// while a missing or non-string path gets "path is required".
TEST(PathArgument, NeedsAnAbsolutePathText) {
  EXPECT_EQ(path_argument(json{{"path", "sounds/a.wav"}}).error(), "path must be an absolute path (got sounds/a.wav)");
  EXPECT_EQ(path_argument(json{{"path", ""}}).error(), "path must be an absolute path (got )");
  EXPECT_EQ(path_argument(json{{"path", 3}}).error(), "path is required");
  EXPECT_EQ(path_argument(json::object()).error(), "path is required");
  // An accepted path comes back exactly as given, double slash included.
  EXPECT_EQ(*path_argument(json{{"path", "/a//b.wav"}}), "/a//b.wav");
  // A missing bit_depth gives an empty optional rather than an error.
  EXPECT_FALSE(bit_depth_argument(json::object()));
  EXPECT_EQ(*bit_depth_argument(json{{"bit_depth", 24}}), 24);
}

// The guide tool answers locally with the bundled guide text and does not need a page.
TEST(CallTool, GuideIsTheWholeGuideWithoutIsError) {
  automation::Bridge bridge(47818, false);
  auto result = call_tool(bridge, "guide", json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(text_of(*result), std::string(resources::agents_md()));
  EXPECT_FALSE(result->contains("isError"));
}

// The page's summary comes back in the result as the "state" key, next to the page's value.
TEST(CallTool, PageToolsPassNameArgumentsAndExtras) {
  PageFixture fixture([](const PageCall& call) {
    return PageAnswer{json{{"ok", true}, {"value", {{"seen", call.arguments}}}, {"summary", "s"}}, {}};
  });
  auto result = call_tool(*fixture.bridge, "select", json{{"start", 1.5}});
  ASSERT_TRUE(result.ok()) << result.error();
  // The arguments reach the page unchanged: start 1.5 is echoed back under "seen".
  EXPECT_EQ(text_of(*result), R"({"seen":{"start":1.5},"state":"s"})");
  EXPECT_EQ(fixture.app->calls().at(0).name, "select");
}

// With no application attached, agent_control reports the requested flag but starts no HTTP
// server.
TEST(CallTool, AgentControlWithoutApplicationChangesNothing) {
  automation::Bridge bridge(47818, false);
  for (bool enabled : {true, false}) {
    auto result = call_tool(bridge, "agent_control", json{{"enabled", enabled}});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(text_of(*result), enabled ? R"({"http_enabled":true})" : R"({"http_enabled":false})");
  }
  // http.server is read under http_mutex, the lock that guards it.
  std::lock_guard lock(bridge.http_mutex);
  EXPECT_FALSE(bridge.http.server);
  // Only a boolean is accepted; 1 is refused.
  EXPECT_EQ(call_tool(bridge, "agent_control", json{{"enabled", 1}}).error(), "enabled must be boolean");
}

// A temporary folder for file tools.
class FileTools : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so tests running at the same time
  // never share a folder.
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("wug-tools-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // A valid 16-bit mono WAV with `frames` silent frames.
  static std::string wav(std::uint32_t frames) {
    // Little-endian encoders for the header fields; each static_cast<char> keeps the low byte of
    // the shifted value.
    auto le32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    std::uint32_t data = frames * 2;
    // A 44-byte header: the RIFF size is 36 plus the data size, and the format is PCM, mono, 44100
    // Hz, 88200 bytes per second, 2-byte frames at 16 bits. For example, wav(10) has 20 data bytes
    // and is 64 bytes long.
    return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(44100) + le32(88200) + le16(2) +
           le16(16) + "data" + le32(data) + std::string(data, '\0');
  }

  // Removed with all of its contents in TearDown.
  std::filesystem::path folder_;
};

TEST_F(FileTools, OpenSoundSendsBase64AndTheGivenFileName) {
  std::string bytes = wav(10);
  std::ofstream(path("take.one.wav"), std::ios::binary) << bytes;
  // The file is opened through a symlink, and the name sent to the page must be the link's own
  // file name.
  std::filesystem::create_symlink(path("take.one.wav"), path("link.wav"));
  PageFixture fixture(testing::answering(json{{"active_sound", 0}}));
  auto result = call_tool(*fixture.bridge, "open_sound", json{{"path", path("link.wav")}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(text_of(*result), R"({"active_sound":0})");
  auto call = fixture.app->calls().at(0);
  EXPECT_EQ(call.name, "open_sound");
  // The name keeps its inner dot, and the file's bytes are sent as base64.
  EXPECT_EQ(call.arguments["name"], "link.wav");
  EXPECT_EQ(call.arguments["base64"], sounds::base64_encode(bytes));
  EXPECT_EQ(call.arguments.size(), 2u) << "the path itself is not sent";
}

TEST_F(FileTools, OpenSoundChecksSizeBeforeAnythingElse) {
  PageFixture fixture(testing::answering(json(nullptr)));
  {
    std::ofstream big(path("big.xyz"), std::ios::binary);
    // Seeking to 67,108,864 and writing one byte gives 67,108,865 bytes, one more than 64 MiB,
    // without storing them.
    big.seekp(67'108'864);
    big.put('\0');  // 67,108,865 bytes, sparse
  }
  EXPECT_EQ(call_tool(*fixture.bridge, "import_sound", json{{"path", path("big.xyz")}}).error(),
            "Automation audio inputs are limited to 64 MiB.");
  EXPECT_EQ(call_tool(*fixture.bridge, "open_sound", json{{"path", path("missing.wav")}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(call_tool(*fixture.bridge, "open_sound", json{{"path", "a.wav"}}).error(),
            "path must be an absolute path (got a.wav)");
  // A device reports no size, so it passes the size test; the read refuses it without reading.
  std::filesystem::create_symlink("/dev/zero", path("zero.wav"));
  EXPECT_EQ(call_tool(*fixture.bridge, "open_sound", json{{"path", path("zero.wav")}}).error(),
            "The sound's path must name a file, not a folder, device, pipe or socket.");
  // None of the refusals above reached the page.
  EXPECT_TRUE(fixture.app->calls().empty());
}

TEST_F(FileTools, SaveSoundWritesTheExportedCopy) {
  std::string bytes = wav(100);
  PageFixture fixture([bytes](const PageCall&) {
    return PageAnswer{json{{"ok", true},
                           {"value", {{"base64", sounds::base64_encode(bytes)}, {"bit_depth", 16}}},
                           {"summary", "dropped"}},
                      {}};
  });
  // The target keeps its double slash, and the "saved" field must echo it exactly.
  std::string target = folder_.string() + "//copy.wav";
  auto result = call_tool(*fixture.bridge, "save_sound", json{{"path", target}, {"bit_depth", 24}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(text_of(*result),
            R"({"bytes":)" + std::to_string(bytes.size()) + R"(,"saved":")" + target + R"(","saved_copy":true})");
  auto call = fixture.app->calls().at(0);
  EXPECT_EQ(call.name, "export_sound");
  // The requested bit_depth is passed to the page's export_sound. The page's own bit_depth and
  // summary do not appear in the result text.
  EXPECT_EQ(call.arguments, (json{{"bit_depth", 24}}));
  std::ifstream in(path("copy.wav"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  // An existing file is kept without overwrite.
  auto again = call_tool(*fixture.bridge, "save_sound", json{{"path", target}});
  EXPECT_FALSE(again.ok());
  // The refused second save still called the page, without a bit_depth, which shows that the
  // export runs before the existing file is found.
  EXPECT_EQ(fixture.app->calls().at(1).arguments, json::object());
}

TEST_F(FileTools, SaveSoundNeedsAWavFromThePage) {
  PageFixture fixture(testing::answering(json{{"bit_depth", 16}}));
  // A page answer without base64 is refused, and a non-boolean overwrite is refused as well.
  EXPECT_EQ(call_tool(*fixture.bridge, "save_sound", json{{"path", path("a.wav")}}).error(), "Export returned no WAV");
  EXPECT_EQ(call_tool(*fixture.bridge, "save_sound", json{{"path", path("a.wav")}, {"overwrite", "yes"}}).error(),
            "overwrite must be boolean");
  // Neither refusal leaves a file behind.
  EXPECT_FALSE(std::filesystem::exists(path("a.wav")));
}

}  // namespace
}  // namespace wug::mcp
