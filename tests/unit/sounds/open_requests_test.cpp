/*
 * Tests how paths become OpenedSound values and JSON, and how open requests are queued and handed
 * to the page. OpenRequests collects paths resolved against a working folder, and take_open_sounds
 * drains them as one JSON array. queue_open_sounds pushes into the queue held in the app state and
 * then emits 'wug-open-sounds' with a null payload, so the page fetches the list itself. If that
 * emission fails, the paths stay queued for a later drain.
 */
#include "sounds/open_requests.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "sounds/opened_sound.hpp"

namespace wug::sounds {
namespace {

// The name is the last component after one trailing slash is dropped; a trailing '..', the root or
// an empty path gives an empty name. A '.' in the middle stays in the native path, and an invalid
// byte becomes the replacement character in both fields.
TEST(OpenedSoundFromPath, NamesFollowThePathComponentRules) {
  const struct {
    std::string path, native_path, name;
  } cases[] = {
      {"/x/y/song.wav", "/x/y/song.wav", "song.wav"},
      {"/x/y/", "/x/y/", "y"},
      {"/x/..", "/x/..", ""},
      {"/", "/", ""},
      {"", "", ""},
      {"/a/./b.wav", "/a/./b.wav", "b.wav"},
      {"relative.wav", "relative.wav", "relative.wav"},
      {"/m/\xFFx.wav", "/m/\xEF\xBF\xBDx.wav", "\xEF\xBF\xBDx.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opened_sound_from_path(c.path), (OpenedSound{c.native_path, c.name})) << c.path;
  }
}

TEST(OpenedSoundJson, IsCompactWithNativePathFirstAndStandardEscapes) {
  EXPECT_EQ(serialize_opened_sound(opened_sound_from_path("/x/y/song.wav")),
            R"({"nativePath":"/x/y/song.wav","name":"song.wav"})");
  EXPECT_EQ(serialize_opened_sound(opened_sound_from_path("/q/a \"b\" \\c.wav")),
            R"({"nativePath":"/q/a \"b\" \\c.wav","name":"a \"b\" \\c.wav"})");
  EXPECT_EQ(serialize_opened_sound(opened_sound_from_path("/q/Gr\xC3\xBC\xC3\x9F"
                                                          "e.wav")),
            "{\"nativePath\":\"/q/Gr\xC3\xBC\xC3\x9F"
            "e.wav\",\"name\":\"Gr\xC3\xBC\xC3\x9F"
            "e.wav\"}");
  EXPECT_EQ(serialize_opened_sound(opened_sound_from_path("/q/tab\there\x01.wav")),
            R"({"nativePath":"/q/tab\there\u0001.wav","name":"tab\there\u0001.wav"})");
  // Invalid bytes arrive as U+FFFD written as UTF-8, never as an escape and never as a failure.
  EXPECT_EQ(serialize_opened_sound(opened_sound_from_path("/\xFE.wav")),
            "{\"nativePath\":\"/\xEF\xBF\xBD.wav\",\"name\":\"\xEF\xBF\xBD.wav\"}");
  // A missing sound serializes as null, while a sound with an empty name is still a full object.
  EXPECT_EQ(serialize_optional_opened_sound(std::nullopt), "null");
  EXPECT_EQ(serialize_optional_opened_sound(opened_sound_from_path("/")), R"({"nativePath":"/","name":""})");
  EXPECT_EQ(write_opened_sounds_json({}), "[]");
  EXPECT_EQ(write_opened_sounds_json({opened_sound_from_path("/a.wav"), opened_sound_from_path("/b/")}),
            R"([{"nativePath":"/a.wav","name":"a.wav"},{"nativePath":"/b/","name":"b"}])");
}

// Relative entries join the folder given with their push, and absolute ones ignore it. Duplicates
// are kept, an empty entry yields the folder itself, and an empty folder leaves a relative path
// unchanged. Once drained, the queue answers an empty array.
TEST(OpenRequests, DrainsEveryPushInQueueOrderAndThenNothing) {
  OpenRequests requests;
  requests.push({"one.wav", "/abs/two.wav", "one.wav"}, "/work/a");
  requests.push({"three.wugs", ""}, "/work/b/");
  requests.push({"rel.wav"}, "");
  EXPECT_EQ(take_open_sounds(requests), R"([{"nativePath":"/work/a/one.wav","name":"one.wav"},)"
                                        R"({"nativePath":"/abs/two.wav","name":"two.wav"},)"
                                        R"({"nativePath":"/work/a/one.wav","name":"one.wav"},)"
                                        R"({"nativePath":"/work/b/three.wugs","name":"three.wugs"},)"
                                        R"({"nativePath":"/work/b/","name":"b"},)"
                                        R"({"nativePath":"rel.wav","name":"rel.wav"}])");
  EXPECT_EQ(take_open_sounds(requests), "[]");
}

// An application handle that records emitted events and, at the moment of each emission, what a
// page draining the queue would find.
class RecordingApp : public shell::AppHandle {
 public:
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  // What a drain found at each emission, which shows whether the queue was filled before the event
  // went out.
  std::vector<std::string> drained_at_emit;
  // When set, emit throws after recording the event, as if there were no web view.
  bool fail_emit = false;
  // Cleared to leave the queue untouched during emit, so the test can drain it afterwards.
  bool drain_on_emit = true;

  // Runs the task inline on the calling thread.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    events.emplace_back(event, payload.dump());
    // Drains only if the test has put a queue into the state.
    if (auto queue = state().get<OpenRequests>(); queue && drain_on_emit)
      drained_at_emit.push_back(take_open_sounds(*queue));
    if (fail_emit) throw std::runtime_error("no web view");
  }
  Status eval(const std::string&, const std::string&) override { return fail("no web view"); }
  bool has_window(const std::string&) override { return true; }
  void present_window(const std::string&) override {}
  void request_exit(int) override {}
  // Any use of dialogs or the blocking pool throws, failing the test.
  shell::Dialogs& dialogs() override { throw std::logic_error("no dialogs in this test"); }
  shell::BlockingPool& blocking_pool() override { throw std::logic_error("no pool in this test"); }
};

// An empty list emits nothing. A non-empty list emits once with a null payload, and at that moment
// the queue already holds both resolved paths.
TEST(QueueOpenSounds, PushesBeforeEmittingNullAndSkipsEmptyLists) {
  auto app = std::make_shared<RecordingApp>();
  auto queue = std::make_shared<OpenRequests>();
  app->state().manage(queue);

  queue_open_sounds(*app, {}, "/work");
  EXPECT_TRUE(app->events.empty());

  queue_open_sounds(*app, {"a.wav", "/b.wav"}, "/work");
  ASSERT_EQ(app->events.size(), 1u);
  EXPECT_EQ(app->events[0], (std::pair<std::string, std::string>{"wug-open-sounds", "null"}));
  ASSERT_EQ(app->drained_at_emit.size(), 1u);
  EXPECT_EQ(app->drained_at_emit[0],
            R"([{"nativePath":"/work/a.wav","name":"a.wav"},{"nativePath":"/b.wav","name":"b.wav"}])");
}

// Nothing is drained during the failing emit, so the paths must still be queued afterwards.
TEST(QueueOpenSounds, AFailedEmissionLeavesThePathsQueued) {
  auto app = std::make_shared<RecordingApp>();
  auto queue = std::make_shared<OpenRequests>();
  app->state().manage(queue);
  app->fail_emit = true;
  app->drain_on_emit = false;
  // The exception thrown by emit must not escape queue_open_sounds.
  EXPECT_NO_THROW(queue_open_sounds(*app, {"/x.wav"}, "/"));
  EXPECT_EQ(app->events.size(), 1u);
  EXPECT_EQ(take_open_sounds(*queue), R"([{"nativePath":"/x.wav","name":"x.wav"}])");
}

}  // namespace
}  // namespace wug::sounds
