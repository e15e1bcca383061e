#include "lib/second_launch.hpp"

#include <gtest/gtest.h>

#include "lib/texts.hpp"
#include "sounds/open_requests.hpp"
#include "unit/automation/fake_page.hpp"

namespace wug {
namespace {

// A name whose bytes are not UTF-8 would reach the page as its U+FFFD lookalike, which may be
// another, existing file: it is never queued, on either road a command line takes.
TEST(SecondLaunch, QueuesOnlyFileNamesThatAreUtf8) {
  const auto split = openable_names({"take.wav", "bad\xFF.wav", "Gr\xC3\xBC\xC3\x9F.wav", "\xC3(.wav"});
  EXPECT_EQ(split.openable, (std::vector<std::string>{"take.wav", "Gr\xC3\xBC\xC3\x9F.wav"}));
  EXPECT_EQ(split.skipped, (std::vector<std::string>{"bad\xFF.wav", "\xC3(.wav"}));
  EXPECT_EQ(skipped_file_name_text("bad\xEF\xBF\xBD.wav"),
            "The file name bad\xEF\xBF\xBD.wav is not valid UTF-8, so Wug Sound cannot open it.");

  testing::PageFixture fixture(testing::answering(nullptr));
  auto requests = std::make_shared<sounds::OpenRequests>();
  fixture.app->state().manage(requests);
  on_second_instance(*fixture.app, fixture.bridge, {"wugsound", "bad\xFF.wav", "--", "take.wav"}, "/w");
  const auto queued = requests->drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].native_path, "/w/take.wav");
  EXPECT_EQ(fixture.app->presented(), 1);
}

}  // namespace
}  // namespace wug
