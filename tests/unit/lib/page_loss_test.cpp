#include "lib/page_loss.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "automation/texts.hpp"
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
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), automation::texts::page_stopped);
  EXPECT_EQ(sounds::testing::open_files_in(folder.path()), 0);
  auto rest =
      saves->write(files, target, {file.size(), 300, save, false}, std::string_view(file).substr(300));
  EXPECT_EQ(rest.error(), "The save this part belongs to has ended.");
}

}  // namespace
}  // namespace wug
