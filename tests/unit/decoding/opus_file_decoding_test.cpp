// Ogg Opus decoded with libopusfile: which files it takes (and which it leaves to GStreamer), a
// long file's lanes put together against one decoding from the start (opusdec --float), and damage
// inside a lane. The samples of short files of every kind are checked in the encoder corpus.
#include "decoding/opus_file_decoding.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "unit/decoding/decoding_checks.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug::decoding {
namespace {

using namespace checks;

// An Ogg page that begins a stream (or, with `begins` false, one that goes on) holding `packet`.
std::string ogg_page(std::string_view packet, bool begins = true) {
  std::string page = "OggS";
  page += '\0';
  page += begins ? '\x02' : '\0';
  page += std::string(20, '\0');
  page += static_cast<char>(1);
  page += static_cast<char>(packet.size());
  return page + std::string(packet);
}

TEST(OggOpus, IsToldByTheHeaderOfAStreamThatTheFileBegins) {
  const std::string opus_head("OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0", 19);
  const std::string theora_head = "\x80theora" + std::string(34, '\x01');
  const struct {
    const char* name;
    std::string head;
    bool opus;
  } cases[] = {
      {"Opus alone", ogg_page(opus_head) + ogg_page("OpusTags", false), true},
      {"Opus beside a video stream", ogg_page(theora_head) + ogg_page(opus_head), true},
      {"Vorbis", ogg_page("\x01vorbis" + std::string(23, '\0')), false},
      // The header of a stream that does not begin there is not the file's.
      {"Opus after the streams began", ogg_page(theora_head) + ogg_page("x", false) + ogg_page(opus_head),
       false},
      {"cut inside its first page", ogg_page(opus_head).substr(0, 30), false},
      {"no Ogg page", std::string("OpusHead") + std::string(64, '\0'), false},
      {"empty", std::string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ogg_opus(c.head), c.opus) << c.name;
}

// What libopusfile takes is decoded with it; what it refuses still opens, with GStreamer, as before:
// mapping family 255, and a chain that starts with another channel count than stereo.
TEST(OpusFileDecoding, FilesLibopusfileRefusesAreLeftToGstreamer) {
  testing::TemporaryFolder folder("wug-opus");
  const struct {
    const char* name;
    const char* make;
    std::uint32_t channels;
    std::size_t frames;
    bool libopusfile;
  } cases[] = {
      {"stereo.opus",
       "sox -R -n -r 48000 -c 2 -b 16 s.wav synth 1 sine 440 sine 550 && opusenc --quiet s.wav {}", 2, 48000,
       true},
      {"family255.opus",
       "sox -R -n -r 48000 -c 4 -b 16 s.wav synth 1 sine 220 sine 330 sine 440 sine 550 vol 0.2 && "
       "ffmpeg -v error -y -i s.wav -c:a libopus -mapping_family 255 {}",
       4, 48000, false},
      {"mono-then-stereo.opus",
       "sox -R -n -r 48000 -c 1 -b 16 m.wav synth 1 sine 440 && sox -R -n -r 48000 -c 2 -b 16 s.wav synth 1 "
       "sine 440 sine 550 && opusenc --quiet --serial 1 m.wav a.opus && opusenc --quiet --serial 2 s.wav "
       "b.opus && cat a.opus b.opus > ab.opus && mv ab.opus {}",
       1, 96000, false},
  };
  for (const auto& c : cases) {
    const std::string file = folder / c.name;
    std::string make = c.make;
    make.replace(make.find("{}"), 2, file);
    ASSERT_TRUE(run("cd " + folder.path() + " && " + make)) << make;
    std::unique_ptr<ByteSource> source = open_file(file);
    ASSERT_TRUE(ogg_opus(source->head())) << c.name;
    auto opus = OpusFileDecoding::start(source, {});
    EXPECT_EQ(bool(opus), c.libopusfile) << c.name;
    // Refused, the source is still the caller's.
    ASSERT_EQ(source == nullptr, c.libopusfile) << c.name;
    auto decoded = opus ? decode(**opus) : decode(std::move(source));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->format.channels, c.channels) << c.name;
    EXPECT_EQ(decoded->channels[0].size(), c.frames) << c.name;
  }
}

// libopus's decoding of `file` from its start (opusdec --float): its samples, the channels
// interleaved (none when opusdec fails).
std::vector<float> libopus_samples(const testing::TemporaryFolder& folder, const std::string& file) {
  const std::string wav = folder / "libopus.wav";
  const std::string raw = folder / "libopus.f32";
  if (!run("opusdec --quiet --float --rate 48000 " + file + " " + wav) ||
      !run("ffmpeg -v error -y -i " + wav + " -f f32le " + raw)) {
    return {};
  }
  const std::string bytes = file_bytes(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// A long file is decoded in three lanes, each from a little before its stretch: put together, they
// are one decoding from the start, sample for sample, at every seam (a decoder started only
// libopusfile's 80 ms before a seam is up to 0.05 off there), in speech mode and in music mode,
// and across the chains of a chained file (the second one mono, mixed to stereo).
TEST(OpusFileDecoding, LanesOfALongFileAreOneDecodingFromTheStart) {
  testing::TemporaryFolder folder("wug-opus");
  const std::size_t frames = 300 * 48000;
  ASSERT_TRUE(
      run("cd " + folder.path() +
          " && sox -R -n -r 48000 -c 2 -b 16 long.wav synth 300 sine 440 synth 300 pinknoise mix vol 0.5"
          " && sox long.wav first.wav trim 0 150 && sox -R -n -r 48000 -c 1 -b 16 mono.wav synth 150 "
          "sine 660 vol 0.5"));
  const struct {
    const char* file;
    const char* make;
  } cases[] = {
      {"speech.opus", "opusenc --quiet --bitrate 6 long.wav speech.opus"},
      {"music.opus", "opusenc --quiet --bitrate 96 long.wav music.opus"},
      {"chained.opus",
       "opusenc --quiet --serial 1 first.wav a.opus && opusenc --quiet --serial 2 mono.wav b.opus && "
       "cat a.opus b.opus > ab.opus && mv ab.opus chained.opus"},
  };
  for (const auto& c : cases) {
    const std::string file = folder / c.file;
    ASSERT_TRUE(run("cd " + folder.path() + " && " + c.make)) << c.make;
    const std::vector<float> expected = libopus_samples(folder, file);
    ASSERT_EQ(expected.size(), 2 * frames) << c.file;
    auto started = start_decoding(open_file(file));
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)->lanes().size(), 3u) << c.file;
    auto decoded = decode(**started);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->channels[1].size(), frames) << c.file;
    EXPECT_EQ(largest_difference(*decoded, expected.data(), frames), 0.0) << c.file;
  }
}

// Bytes damaged inside the first lane's stretch: the Ogg pages they hit are lost, and the lane
// leaves silence in their place, so that every later sample keeps its place (the decoder settles
// within a fraction of a second after the hole; the later lanes are untouched). Nothing is handed
// out twice and the sound keeps its length.
TEST(OpusFileDecoding, DamageInALaneLeavesSilenceAndEverySampleInItsPlace) {
  testing::TemporaryFolder folder("wug-opus");
  const std::string file = folder / "damaged.opus";
  const std::size_t frames = 300 * 48000;
  ASSERT_TRUE(run("sox -R -n -r 48000 -c 2 -b 16 " + folder / "long.wav" +
                  " synth 300 sine 440 synth 300 pinknoise mix vol 0.5 && opusenc --quiet --bitrate 64 " +
                  folder / "long.wav" + " " + file));
  const std::vector<float> expected = libopus_samples(folder, file);
  ASSERT_EQ(expected.size(), 2 * frames);
  std::string bytes = file_bytes(file);
  for (std::size_t i = bytes.size() / 5; i < bytes.size() / 5 + 4096; ++i)
    bytes[i] = static_cast<char>(i * 37);
  std::ofstream(file, std::ios::binary) << bytes;
  auto started = start_decoding(open_file(file));
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ((*started)->lanes().size(), 3u);
  auto decoded = decode(**started);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->channels[0].size(), frames);
  std::size_t silent = 0;
  std::size_t other = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const float left = decoded->channels[0][f];
    const float right = decoded->channels[1][f];
    if (left == expected[2 * f] && right == expected[2 * f + 1]) continue;
    if (left == 0 && right == 0) {
      ++silent;
    } else {
      ++other;
    }
  }
  EXPECT_GT(silent, 0u) << "the damage took nothing";
  // 4 KiB of 64 kbit/s lie in two pages of a second each at most.
  EXPECT_LT(silent, 3u * 48000u) << "more silence than the damage took";
  EXPECT_LT(other, 48000u) << "samples out of their place";
}

}  // namespace
}  // namespace wug::decoding
