#include "lib/page_loss.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "automation/texts.hpp"
#include "decoding/sound_decodings.hpp"
#include "decoding/texts.hpp"
#include "sounds/checks.hpp"
#include "sounds/part_saves.hpp"
#include "sounds/sound_files.hpp"
#include "unit/automation/fake_page.hpp"
#include "unit/sounds/sounds_test_support.hpp"

namespace wug {
namespace {

// The lost page had a tool call waiting for the page and a save half written: the call fails and
// the save ends at once, its temporary file gone, instead of each waiting out its time-out.
TEST(PageLoss, FailsTheCallsAndEndsTheSavesOfTheLostPage) {
  testing::PageFixture fixture([](const testing::PageCall&) { return testing::PageAnswer{}; },
                               {std::chrono::seconds(2), std::chrono::seconds(30)});
  auto saves = std::make_shared<sounds::PartSaves>();
  fixture.app->state().manage(saves);

  sounds::testing::TemporaryFolder folder;
  const std::string target = folder / "take.wav";
  sounds::SoundFiles files;
  ASSERT_TRUE(sounds::allow_path(files, *sounds::check_save_path(target)).ok());
  const std::string file = sounds::testing::wav_bytes(1000, 'n');
  auto first =
      saves->write(files, target, {file.size(), 0, "", false}, std::string_view(file).substr(0, 300));
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string save = std::get<std::string>(*first);
  ASSERT_EQ(sounds::testing::open_files_in(folder.path()), 1);

  auto waiting = std::async(std::launch::async, [&] { return fixture.bridge->call("open_sound", {}); });
  while (fixture.bridge->pending().size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  forget_lost_page(fixture.app->state());
  // Well before the reply's 30 s time-out, however loaded the machine.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), automation::texts::page_stopped);
  EXPECT_EQ(sounds::testing::open_files_in(folder.path()), 0);
  auto rest =
      saves->write(files, target, {file.size(), 300, save, false}, std::string_view(file).substr(300));
  EXPECT_EQ(rest.error(), "The save this part belongs to has ended.");
}

// The lost page was having a sound decoded: the decoding ends at once, its decoder process with
// it, instead of holding the file and its memory until nobody has asked for a minute.
TEST(PageLoss, EndsTheDecodingsOfTheLostPage) {
  shell::StateRegistry state;
  auto decodings =
      std::make_shared<decoding::SoundDecodings>(decoding::DecodingLimits{}, WUG_DECODER_PROGRAM);
  state.manage(decodings);
  sounds::testing::TemporaryFolder folder;
  const std::string flac = folder / "long.flac";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 " + flac + " synth 60 sine 440 2>/dev/null").c_str()), 0);
  sounds::SoundFiles files;
  auto started = decoding::decode_sound_file_blocking(*decodings, files, flac);
  ASSERT_TRUE(started) << started.error();
  const auto id = nlohmann::json::parse(*started)["id"].get<std::uint64_t>();
  const pid_t decoder = decodings->find(id)->pid();

  forget_lost_page(state);
  EXPECT_FALSE(decodings->find(id));
  auto part = decoding::read_decoded_part_blocking(*decodings, id, 0);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error(), decoding::texts::no_such_decoding);
  // Killed and reaped: a zombie would still answer signal 0. (The decoding's idle time is a
  // minute: the wait for the reaping stays far below it.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::kill(decoder, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(decoder, 0), 0);
}

}  // namespace
}  // namespace wug
