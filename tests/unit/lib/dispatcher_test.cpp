/*
 * Drives app_invoke_handler as the shell would, but with a headless app whose main-thread work
 * runs inline and whose dialogs pick nothing. dispatch builds an Invocation for the window "main"
 * with a RecordingResponder. The test then waits on the shared Recorded, since the answer may
 * arrive from a pool thread. One app with a Bridge, SoundFiles and SoundDecodings is built once
 * for all tests, so registered files and decoding ids carry over between cases.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "automation/bridge.hpp"
#include "decoding/sound_decodings.hpp"
#include "lib/platform_commands.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dialogs.hpp"
#include "sounds/sound_files.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug {
namespace {

using shell::Answer;

// Records the one answer a call gets (from any thread).
struct Recorded {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Answer> answers;

  // Blocks until at least one answer has arrived and returns the first. The predicate covers
  // spurious wakeups and an answer that came before the wait began, and later answers stay in the
  // vector so they can be counted.
  Answer wait() {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !answers.empty(); });
    return answers.front();
  }
};

class RecordingResponder final : public shell::Responder {
 public:
  // Holds the Recorded by shared_ptr, so it stays alive for an answer that arrives after dispatch
  // has returned and the responder has moved into the invocation.
  explicit RecordingResponder(std::shared_ptr<Recorded> into) : into_(std::move(into)) {}
  // The push happens under the mutex before notify_all, so a woken waiter's predicate sees the new
  // answer.
  void answer(Answer answer) override {
    std::lock_guard lock(into_->mutex);
    into_->answers.push_back(std::move(answer));
    into_->arrived.notify_all();
  }

 private:
  std::shared_ptr<Recorded> into_;
};

class NoDialogs final : public shell::Dialogs {
 public:
  // Every dialog succeeds with nothing chosen, so commands that open one answer JSON null rather
  // than a failure.
  Result<std::optional<shell::DialogPick>> open_file(const shell::DialogOptions&) override {
    return std::optional<shell::DialogPick>();
  }
  Result<std::vector<shell::DialogPick>> open_files(const shell::DialogOptions&) override {
    return std::vector<shell::DialogPick>{};
  }
  Result<std::optional<shell::DialogPick>> save_file(const shell::DialogOptions&) override {
    return std::optional<shell::DialogPick>();
  }
};

// The application as the dispatcher sees it, without a window: work posted to the "main thread"
// runs at once.
class HeadlessApp final : public shell::AppHandle {
 public:
  // Runs the work at once on the calling thread. eval always fails because there is no window.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void emit(const std::string&, const nlohmann::json&) override {}
  Status eval(const std::string&, const std::string&) override { return fail("no window"); }
  bool has_window(const std::string&) override { return false; }
  void present_window(const std::string&) override {}
  void request_exit(int) override {}
  shell::Dialogs& dialogs() override { return dialogs_; }
  shell::BlockingPool& blocking_pool() override { return pool_; }

 private:
  NoDialogs dialogs_;
  // Blocking work from the commands runs on these four threads, which is why answers can come from
  // another thread.
  shell::BlockingPool pool_{4};
};

struct Call {
  // Each Call makes its own Recorded, so answers from different dispatches never mix.
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  bool handled = false;
};

std::shared_ptr<HeadlessApp> headless_app() {
  // A static local, initialised once (thread-safely) and shared by every test in this file. The
  // state it manages persists from test to test, for example a file registered by one decoding
  // stays registered.
  static auto app = [] {
    auto made = std::make_shared<HeadlessApp>();
    made->state().manage(std::make_shared<automation::Bridge>(47818, false));
    made->state().manage(std::make_shared<sounds::SoundFiles>());
    made->state().manage(
        std::make_shared<decoding::SoundDecodings>(decoding::DecodingLimits{}, WUG_DECODER_PROGRAM));
    return made;
  }();
  return app;
}

// handled is what app_invoke_handler returned. The answer may come later on another thread, so
// callers wait on recorded instead of reading answers at once.
Call dispatch(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
  auto app = headless_app();
  Call call;
  shell::Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(args);
  invocation.app = app;
  invocation.window_label = "main";
  invocation.responder = std::make_unique<RecordingResponder>(call.recorded);
  call.handled = app_invoke_handler(invocation);
  return call;
}

// Each of the 19 names is altered by a capital first letter, a trailing space, a leading space or
// an appended "x". None of these may be handled, so matching is exact.
TEST(Dispatcher, KnowsExactlyItsNineteenNames) {
  // The fifteen of the page's contract and the four of the native decoder.
  auto names = command_names();
  ASSERT_EQ(names.size(), 19u);
  for (auto name : names) {
    std::string upper(name);
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    for (const std::string& near :
         {upper, std::string(name) + " ", " " + std::string(name), std::string(name) + "x"}) {
      auto call = dispatch(near);
      EXPECT_FALSE(call.handled) << near;
      EXPECT_TRUE(call.recorded->answers.empty()) << near;  // released without an answer
    }
  }
}

TEST(Dispatcher, UpdatePlatformIsUnsupported) {
  // Asked twice, so the answer does not depend on anything the first call left behind.
  for (int i = 0; i < 2; ++i) {
    auto call = dispatch("update_platform");
    ASSERT_TRUE(call.handled);
    auto answer = call.recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::json);
    EXPECT_EQ(answer.body, "\"unsupported\"");
  }
}

TEST(Dispatcher, ArgumentTypesAreStrict) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
  } cases[] = {
      {"open_update_download", nlohmann::json::object(), "version"},
      {"open_update_download", {{"version", 1}}, "version"},
      {"open_update_download", {{"version", nullptr}}, "version"},
      {"open_donation_url", {{"url", true}}, "url"},
      {"choose_sound_file",
       {{"suggestedName", "a.wav"}, {"format", "wav"}, {"documentPath", 7}},
       "documentPath"},
  };
  // Each case has a missing key, a wrong type or a null. The failure must name both the command
  // and the offending key.
  for (const auto& c : cases) {
    auto call = dispatch(c.command, c.args);
    ASSERT_TRUE(call.handled);
    auto answer = call.recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::failure) << c.args;
    auto message = nlohmann::json::parse(answer.body).get<std::string>();
    EXPECT_NE(message.find(c.command), std::string::npos) << message;
    EXPECT_NE(message.find(c.key), std::string::npos) << message;
    // Not the version-format message: a number or a null fails the type check before any version
    // parsing.
    EXPECT_NE(message, "Invalid release version");
  }
  // The save dialog's document path may be left out or null; the dialog then answers as ever.
  for (const auto& args :
       {nlohmann::json{{"suggestedName", "a.wav"}, {"format", "wav"}},
        nlohmann::json{{"suggestedName", "a.wav"}, {"format", "wav"}, {"documentPath", nullptr}}}) {
    // With documentPath left out or null, NoDialogs' save_file chooses nothing, so the answer is
    // JSON null.
    auto answer = dispatch("choose_sound_file", args).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::json) << args;
    EXPECT_EQ(answer.body, "null");
  }
}

TEST(Dispatcher, EveryHandledCallGetsExactlyOneAnswer) {
  for (auto name : command_names()) {
    auto call = dispatch(std::string(name));
    ASSERT_TRUE(call.handled) << name;
    call.recorded->wait();
    // The 5 ms pause gives a stray second answer time to arrive before the count is taken under
    // the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(call.recorded->mutex);
    EXPECT_EQ(call.recorded->answers.size(), 1u) << name;
  }
}

TEST(Dispatcher, AutomationReplyTakesAnUnsignedIntegerIdAndAnyReply) {
  using nlohmann::json;
  // Refused ids are a fraction, a negative, a string, exponent notation, 1.0 written as a float,
  // and 2^64, which is one past the largest 64-bit unsigned value. A missing id or a missing reply
  // is refused as well.
  const json refused[] = {
      json::parse(R"({"id": 1.5, "reply": 1})"),
      json::parse(R"({"id": -1, "reply": 1})"),
      json::parse(R"({"id": "1", "reply": 1})"),
      json::parse(R"({"id": 1e3, "reply": 1})"),
      json::parse(R"({"id": 1.0, "reply": 1})"),
      json::parse(R"({"id": 18446744073709551616, "reply": 1})"),
      json::parse(R"({"reply": 1})"),
      json::parse(R"({"id": 7})"),
  };
  for (const auto& args : refused) {
    auto answer = dispatch("automation_reply", args).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::failure) << args;
    auto message = json::parse(answer.body).get<std::string>();
    EXPECT_NE(message.find("automation_reply"), std::string::npos) << message;
  }
  // 0 and 2^64 − 1 bound the accepted id range, and the reply may be any JSON, null included.
  for (const char* accepted :
       {R"({"id": 7, "reply": null})", R"({"id": 18446744073709551615, "reply": {"ok": true}})",
        R"({"id": 0, "reply": [1, "x"]})"}) {
    auto answer = dispatch("automation_reply", json::parse(accepted)).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::json) << accepted;
    EXPECT_EQ(answer.body, "null");
  }
}

TEST(Dispatcher, ReadSoundFileAnswersThePartItIsAskedFor) {
  using nlohmann::json;
  const testing::TemporaryFolder folder("wug-dispatch");
  const std::string path = folder / "take.wav";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789";
  }
  const struct {
    json args;
    std::string bytes;
  } answered[] = {
      {{{"path", path}}, "0123456789"},
      {{{"path", path}, {"offset", 2u}, {"length", 3u}}, "234"},
      {{{"path", path}, {"offset", 8u}}, "89"},
      {{{"path", path}, {"length", 4u}}, "0123"},
      {{{"path", path}, {"offset", 20u}, {"length", 4u}}, ""},
  };
  // Worked cases on the 10-byte file: offset 2 with length 3 gives "234", and offset 8 without a
  // length runs to the end, giving "89". Offset 20 lies past the end and gives empty bytes, not a
  // failure.
  for (const auto& c : answered) {
    auto answer = dispatch("read_sound_file", c.args).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::bytes) << c.args;
    // The bytes are in shared memory, as the page receives them.
    ASSERT_TRUE(answer.shared) << c.args;
    EXPECT_EQ(std::string(*answer.shared->view()), c.bytes) << c.args;
  }
  for (const char* refused :
       {R"({"offset": -1})", R"({"offset": 1.5})", R"({"length": "3"})", R"({"length": null})"}) {
    // A negative, fractional, string or null offset or length fails, and the message names the
    // command.
    json args = json::parse(refused);
    args["path"] = path;
    auto answer = dispatch("read_sound_file", args).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::failure) << args;
    auto message = json::parse(answer.body).get<std::string>();
    EXPECT_NE(message.find("read_sound_file"), std::string::npos) << message;
  }
}

// The native decoder's commands: a file checked and registered as read_sound_file does, its
// format, its parts as bytes, its end; and the refusals, each with its sentence.
TEST(Dispatcher, DecodesASoundFileAPartAtATime) {
  using nlohmann::json;
  const testing::TemporaryFolder folder("wug-dispatch");
  const std::string flac = folder / "take.flac";
  // Writes one second of a 48 kHz stereo 440 Hz sine as FLAC with an external command, which must
  // be on PATH.
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 " + flac + " synth 1 sine 440 2>/dev/null").c_str()), 0);
  auto files = headless_app()->state().get<sounds::SoundFiles>();
  // The file is not yet registered, and decoding it registers it (checked below).
  ASSERT_FALSE(*files->contains(flac));
  auto started = dispatch("decode_sound_file", {{"path", flac}}).recorded->wait();
  ASSERT_EQ(started.kind, Answer::Kind::json) << started.body;
  const json format = json::parse(started.body);
  EXPECT_EQ(format["sampleRate"], 48000);
  EXPECT_EQ(format["channels"], 2);
  EXPECT_EQ(format["frames"], 48000);
  EXPECT_EQ(format["exact"], true);
  EXPECT_EQ(format["lanes"], json::array({0}));
  EXPECT_EQ(format["partFrames"], 524288);  // 4 MiB of stereo floats
  EXPECT_TRUE(*files->contains(flac));      // writable from now on, as after read_sound_file
  const json first = {{"id", format["id"]}, {"part", 0u}};
  auto part = dispatch("read_decoded_part", first).recorded->wait();
  ASSERT_EQ(part.kind, Answer::Kind::bytes) << part.body;
  ASSERT_TRUE(part.shared);
  std::uint32_t frames = 0;
  // The first four bytes of a part hold its frame count in native byte order. All 48000 frames fit
  // in one part of 524288.
  std::memcpy(&frames, part.shared->view()->data(), 4);
  EXPECT_EQ(frames, 48000u);
  // The end: no bytes, as often as it is asked.
  for (int again = 0; again < 2; ++again) {
    // Part 1 lies past the end, and asking for it again gives the same empty answer.
    auto end = dispatch("read_decoded_part", {{"id", format["id"]}, {"part", 1u}}).recorded->wait();
    EXPECT_EQ(end.kind, Answer::Kind::bytes) << end.body;
    EXPECT_EQ(end.byte_size(), 0u);
  }
  EXPECT_EQ(dispatch("end_sound_decoding", {{"id", format["id"]}}).recorded->wait().body, "null");

  const std::string text = folder / "notes.mp3";
  std::ofstream(text) << "not a sound";
  const struct {
    const char* command;
    json args;
    std::string message;
  } refused[] = {
      {"decode_sound_file", {{"path", "take.flac"}}, "The sound's path must be absolute."},
      {"decode_sound_file",
       {{"path", folder / "take.wugs"}},
       "Open an Wug Sound project or a supported audio file."},
      {"decode_sound_file", {{"path", text}}, "This file is not a sound WugSound can read"},
      {"read_decoded_part", {{"id", 999999u}, {"part", 0u}}, "The sound's decoding has ended."},
  };
  // Each refusal's message is compared in full: a relative path, a project file, text bytes under
  // an audio extension, and an id that no decoding has.
  for (const auto& c : refused) {
    auto answer = dispatch(c.command, c.args).recorded->wait();
    EXPECT_EQ(answer.kind, Answer::Kind::failure) << c.args;
    EXPECT_EQ(json::parse(answer.body).get<std::string>(), c.message) << c.args;
  }
}

// A fresh app with no managed state. automation_ready needs the Bridge, and the failure names that
// type.
TEST(Dispatcher, MissingSharedStateIsReportedNotAssumed) {
  auto bare = std::make_shared<HeadlessApp>();
  shell::Invocation invocation;
  invocation.command = "automation_ready";
  invocation.app = bare;
  auto recorded = std::make_shared<Recorded>();
  invocation.responder = std::make_unique<RecordingResponder>(recorded);
  ASSERT_TRUE(app_invoke_handler(invocation));
  auto answer = recorded->wait();
  EXPECT_EQ(answer.kind, Answer::Kind::failure);
  EXPECT_NE(answer.body.find("Bridge"), std::string::npos);
}

TEST(OpenUpdateDownload, VersionForms) {
  // Three dot-separated decimal parts with no leading zeros ("0" itself is fine) and any length,
  // even twenty digits. These pass the format check and then fail only because updates are
  // unsupported here.
  for (const char* good : {"1.2.3", "0.0.0", "10.200.3000", "99999999999999999999.0.1"}) {
    auto status = open_update_download(good);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Unsupported platform") << good;
  }
  // Refused: leading zeros, two or four parts, empty parts, signs, trailing space, letters and a
  // fullwidth digit.
  for (const char* bad : {"01.2.3", "1.02.3", "1.2.03", "1.2", "1.2.3.4", "1..3", ".1.2.3", "1.2.3.", "",
                          "+1.2.3", "1.2.3 ", "1.2.x", "1.2.-3", "1.2.３"}) {
    auto status = open_update_download(bad);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Invalid release version") << bad;
  }
}

TEST(DonationAddress, Checks) {
  // Exactly 2048 characters is accepted and one more is refused, so 2048 is the inclusive limit.
  std::string long_ok = "https://example.com/" + std::string(2048 - 20, 'a');
  ASSERT_EQ(long_ok.size(), 2048u);
  // Accepted: the https scheme and host in any case, a port, a query and a fragment, a non-ASCII
  // path, empty userinfo, and bracketed IPv6 and IPv4 literals.
  const std::string accepted[] = {long_ok,
                                  "https://example.com",
                                  "https://example.com:8443/give?x=1#top",
                                  "https://EXAMPLE.com/",
                                  "HTTPS://example.com/",
                                  "https://example.com/spende/für-uns",
                                  "https://@example.com/",
                                  "https://[::1]:443/",
                                  "https://192.168.0.1/"};
  for (const auto& url : accepted) EXPECT_TRUE(check_donation_url(url)) << url;
  // Refused: whitespace or control characters, schemes other than https, any user or password, an
  // empty host, a port over 65535 or with letters, an IPv4 part of 256, "<", a missing scheme and
  // an unclosed bracket.
  const std::string refused[] = {long_ok + "a",
                                 "",
                                 "https://exa mple.com/",
                                 "https://example.com/\tx",
                                 "https://example.com/\x7f",
                                 "http://example.com/",
                                 "ftp://example.com/",
                                 "https://user@example.com/",
                                 "https://user:pw@example.com/",
                                 "https://:pw@example.com/",
                                 "https://",
                                 "https:///",
                                 "https://example.com:99999/",
                                 "https://example.com:80a/",
                                 "https://256.1.1.1/",
                                 "https://exa<mple.com/",
                                 "example.com",
                                 "//example.com/",
                                 "https://[::1/"};
  for (const auto& url : refused) {
    auto status = check_donation_url(url);
    ASSERT_FALSE(status) << url;
    EXPECT_EQ(status.error(), "Invalid donation address");
  }
}

}  // namespace
}  // namespace wug
