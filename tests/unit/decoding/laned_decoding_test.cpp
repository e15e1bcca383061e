// The rules by which a decoding hands out its lanes' parts, whichever engine made them, on lanes
// that decode nothing: their parts and phases are put in place as an engine's lanes leave them.
#include "decoding/laned_decoding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decoding/decoding_lane.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {
namespace {

class Lanes final : public LanedDecoding {
 public:
  explicit Lanes(std::vector<std::shared_ptr<DecodingLane>> lanes)
      : LanedDecoding(std::move(lanes), DecodedFormat{48000, 1, 0, false}) {}
};

// A lane of the stretch from `first_part`, in `phase`, that makes part `next_part` next and holds
// the parts `ready` for the reader (each holds its index as text).
std::shared_ptr<DecodingLane> lane(std::uint64_t first_part, Phase phase, std::uint64_t next_part,
                                   std::vector<std::uint64_t> ready = {}) {
  auto made = std::make_shared<DecodingLane>();
  made->first_part = first_part;
  made->phase = phase;
  made->next_part = next_part;
  for (std::uint64_t index : ready) {
    auto part = shell::SharedBytes::copy_of(std::to_string(index));
    EXPECT_TRUE(part) << part.error();
    made->ready.emplace(index, std::move(*part));
  }
  return made;
}

// Takes part `index`: its text, "end" for the sound's end, or the failure.
std::string take(Decoding& decoding, std::uint64_t index) {
  auto part = decoding.take_part(index);
  if (!part) return part.error();
  if (!*part) return "end";
  auto bytes = (*part)->view();
  return bytes ? std::string(*bytes) : bytes.error();
}

TEST(LanedDecoding, HandsOutEachPartOnceAndTheEndAfterTheLast) {
  Lanes decoding({lane(0, Phase::serving, 2, {0, 1})});
  EXPECT_EQ(take(decoding, 0), "0");
  // Taken already: refused at once, not waited for.
  EXPECT_EQ(take(decoding, 0), texts::no_such_decoding);
  EXPECT_EQ(take(decoding, 1), "1");
  Lanes ended({lane(0, Phase::ended, 2, {1})});
  EXPECT_EQ(take(ended, 2), "end");
  EXPECT_EQ(take(ended, 1), "1");
  EXPECT_TRUE(ended.drained());
}

// A lane that gave way keeps the parts it made; the lane before it makes the rest of its stretch.
TEST(LanedDecoding, TakesThePartsOfALaneThatGaveWayFromItAndTheRestFromTheLaneBefore) {
  Lanes decoding({lane(0, Phase::serving, 13, {9, 12}), lane(10, Phase::gave_way, 12, {10, 11}),
                  lane(20, Phase::serving, 21, {20})});
  EXPECT_EQ(take(decoding, 9), "9");
  EXPECT_EQ(take(decoding, 11), "11");
  EXPECT_EQ(take(decoding, 12), "12");
  EXPECT_EQ(take(decoding, 10), "10");
  EXPECT_EQ(take(decoding, 20), "20");
  EXPECT_EQ(decoding.lanes(), (std::vector<std::uint64_t>{0, 10, 20}));
  EXPECT_EQ(decoding.parts_made(), 21u);
}

TEST(LanedDecoding, IsDrainedOnceEveryLaneIsDoneAndEveryPartTaken) {
  const struct {
    const char* name;
    Phase first;
    Phase second;
    std::vector<std::uint64_t> ready;  // the second lane's
    bool drained;
  } cases[] = {
      {"every lane ended", Phase::ended, Phase::ended, {}, true},
      {"a part not taken", Phase::ended, Phase::ended, {10}, false},
      {"still serving", Phase::serving, Phase::ended, {}, false},
      // It ends too once the next lane has.
      {"at its seam after a lane that ended", Phase::at_seam, Phase::ended, {}, true},
      // It goes on through that lane's stretch.
      {"at its seam before a lane that gave way", Phase::at_seam, Phase::gave_way, {}, false},
      {"before a lane that gave way", Phase::ended, Phase::gave_way, {}, true},
      {"a lane stopped", Phase::ended, Phase::stopped, {}, false},
  };
  for (const auto& c : cases) {
    Lanes decoding({lane(0, c.first, 10), lane(10, c.second, 10 + c.ready.size(), c.ready)});
    EXPECT_EQ(decoding.drained(), c.drained) << c.name;
    EXPECT_EQ(decoding.stopped(), c.second == Phase::stopped) << c.name;
  }
}

// A lane that made no part (past the end of a cut-off file) says nothing of how many were made.
TEST(LanedDecoding, CountsThePartsMadeToTheFurthestLaneThatMadeAny) {
  Lanes decoding({lane(0, Phase::ended, 7), lane(10, Phase::gave_way, 10), lane(20, Phase::gave_way, 20)});
  EXPECT_EQ(decoding.parts_made(), 7u);
}

// Ending the decoding stops every lane that still runs; one that has ended still answers its end.
TEST(LanedDecoding, EndsItsLanesAndRefusesPartsAfter) {
  auto first = lane(0, Phase::serving, 1, {0});
  auto second = lane(10, Phase::ended, 11);
  Lanes decoding({first, second});
  decoding.end();
  EXPECT_EQ(first->phase, Phase::stopped);
  EXPECT_EQ(second->phase, Phase::ended);
  EXPECT_EQ(take(decoding, 11), "end");
  EXPECT_EQ(take(decoding, 1), texts::no_such_decoding);
  EXPECT_TRUE(decoding.stopped());
}

}  // namespace
}  // namespace wug::decoding
