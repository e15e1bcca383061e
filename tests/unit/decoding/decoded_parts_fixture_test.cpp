// The native part layout as the page's tests know it: tests/fixtures/decoded-parts.json holds the
// frames of a part for every channel count, the lanes' first parts of a few lengths and one small
// part byte for byte, as this side makes them. The page's tests read that file instead of stating
// the layout again, so this test fails when the layout here and the checked-in file part ways;
// WUG_WRITE_FIXTURES=1 writes the file anew (then see what the page's tests make of it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "sounds/base64.hpp"

namespace wug::decoding {
namespace {

using Ordered = nlohmann::ordered_json;

const std::string fixture = std::string(WUG_SOURCE_DIR) + "/tests/fixtures/decoded-parts.json";

// A test signal of small binary fractions: exact in 32-bit floats and in JSON.
float sample(std::size_t channel, std::size_t frame) {
  return static_cast<float>(static_cast<int>((frame * 7 + channel * 5) % 33) - 16) / 16.0f;
}

// A part of a whole peak block and four frames more, of two channels, made as the decoder makes it.
Ordered small_part() {
  constexpr std::size_t channels = 2;
  constexpr std::size_t frames = peak_block_frames + 4;
  constexpr float progress = 0.25f;
  std::string bytes(part_bytes(frames, channels), '\0');
  std::vector<std::vector<float>> samples(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t f = 0; f < frames; ++f) {
      samples[c].push_back(sample(c, f));
      std::memcpy(&bytes[part_header_bytes + 4 * (c * frames + f)], &samples[c].back(), 4);
    }
  }
  finish_part(bytes, frames, channels, progress);
  return {{"channels", channels},
          {"frames", frames},
          {"progress", progress},
          {"samples", samples},
          {"base64", sounds::base64_encode(bytes)}};
}

struct Length {
  const char* name;
  std::size_t channels;
  std::uint64_t frames;
};

Ordered layout() {
  Ordered parts = Ordered::array();
  for (std::size_t channels = 1; channels <= 8; ++channels) {
    const std::size_t frames = part_frames(channels);
    parts.push_back(
        {{"channels", channels}, {"partFrames", frames}, {"partBytes", part_bytes(frames, channels)}});
  }
  const std::uint64_t stereo = part_frames(2);
  const Length lengths[] = {
      {"an hour of stereo at 44.1 kHz", 2, 3600 * 44100},
      {"the shortest stereo sound decoded in lanes", 2, (lane_count * parts_per_lane - 1) * stereo + 1},
      {"a frame shorter: one lane", 2, (lane_count * parts_per_lane - 1) * stereo},
      {"six hours of eight channels at 48 kHz", 8, 6 * 3600 * 48000},
  };
  Ordered lanes = Ordered::array();
  for (const Length& length : lengths) {
    const std::uint64_t per_part = part_frames(length.channels);
    lanes.push_back({{"name", length.name},
                     {"channels", length.channels},
                     {"frames", length.frames},
                     {"firstParts", lane_first_parts((length.frames + per_part - 1) / per_part)}});
  }
  return {{"about",
           "The native decoder's part layout, written by its tests "
           "(tests/unit/decoding/decoded_parts_fixture_test.cpp) and read by the page's. lanes: the "
           "first part of each lane of a FLAC or Ogg Vorbis file of that stated length."},
          {"partHeaderBytes", part_header_bytes},
          {"peakBlockFrames", peak_block_frames},
          {"parts", parts},
          {"lanes", lanes},
          {"part", small_part()}};
}

TEST(DecodedPartsFixture, HoldsTheNativeLayout) {
  const Ordered made = layout();
  if (std::getenv("WUG_WRITE_FIXTURES")) std::ofstream(fixture) << made.dump(2) << '\n';
  std::ifstream in(fixture);
  ASSERT_TRUE(in) << fixture;
  const auto checked_in = nlohmann::json::parse(in, nullptr, false);
  EXPECT_EQ(checked_in, nlohmann::json::parse(made.dump()))
      << "The part layout no longer matches " << fixture
      << ": write it anew with WUG_WRITE_FIXTURES=1 and run the page's tests.";
}

}  // namespace
}  // namespace wug::decoding
