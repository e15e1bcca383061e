/*
 * Checks that conversion_arguments gives a fixed FFmpeg argument list, and that
 * convert_sample_rate resamples a WAV passed through FFmpeg's standard input and output, using a
 * build installed into an FfmpegFolder. The main case feeds one second of a 44.1 kHz stereo 1 kHz
 * sine to a real FFmpeg and reads back the 32-bit float result to check rate, channels, length and
 * pitch. Its call log shows that a version query and a licence query come before the conversion.
 * The other cases expect error text for damaged input and for a build configured with
 * --enable-gpl.
 */
#include "ffmpeg/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "unit/ffmpeg/ffmpeg_folder.hpp"
#include "unit/ffmpeg/wav_test_audio.hpp"

namespace wug::ffmpeg {
namespace {

using testing::FfmpegFolder;

TEST(ConversionArguments, AreTheEighteenInOrder) {
  // FFmpeg reads WAV from pipe:0, is limited to the pipe protocol, takes the first audio stream of
  // the first input, sets the output rate and writes 32-bit little-endian float WAV to pipe:1.
  const std::vector<std::string> expected{"-nostdin", "-v",    "error",     "-protocol_whitelist",
                                          "pipe",     "-f",    "wav",       "-i",
                                          "pipe:0",   "-map",  "0:a:0",     "-ar",
                                          "96000",    "-c:a",  "pcm_f32le", "-f",
                                          "wav",      "pipe:1"};
  EXPECT_EQ(conversion_arguments(96000), expected);
}

TEST(ConvertSampleRate, RealFfmpegResamplesASineAndKeepsItsPitch) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh");
  folder.start_call_log();
  auto converted = convert_sample_rate(testing::sine_wav(44100, 2, 1.0, 1000.0), 48000);
  ASSERT_TRUE(converted) << converted.error();

  auto wav = testing::read_float_wav(*converted);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 3);
  EXPECT_EQ(wav->bits, 32);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->channels, 2);
  // One second at 48000 Hz is 48000 frames, and the tolerance of 48 frames (0.1%) leaves room for
  // frames the resampler adds or drops at the edges.
  EXPECT_NEAR(static_cast<double>(wav->frames()), 48000.0, 48.0);
  // dominant_frequency searches in 50 Hz steps, so an exact 1000.0 means the 1000 Hz bin beat its
  // neighbours at 950 and 1050 Hz.
  EXPECT_EQ(testing::dominant_frequency(*wav, 0), 1000.0);
  EXPECT_EQ(testing::dominant_frequency(*wav, 1), 1000.0);

  const auto calls = folder.calls();
  // The calls come in order: the version check, then the licence check, then the conversion with
  // exactly the listed arguments.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"-version"});
  EXPECT_EQ(calls[1], std::vector<std::string>{"-L"});
  EXPECT_EQ(calls[2], conversion_arguments(48000));
}

TEST(ConvertSampleRate, RealFfmpegReportsBrokenInput) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh");
  std::string damaged = testing::sine_wav(44100, 1, 0.1, 1000.0);
  damaged.replace(12, 4, "junk");  // the fmt chunk loses its name
  auto converted = convert_sample_rate(damaged, 48000);
  ASSERT_FALSE(converted);
  // The error is the prefix followed by FFmpeg's own error text, so it has to be longer than the
  // prefix alone.
  EXPECT_TRUE(converted.error().starts_with("FFmpeg failed: ")) << converted.error();
  EXPECT_GT(converted.error().size(), std::string("FFmpeg failed: ").size());
}

TEST(ConvertSampleRate, RefusedBuildNeverStartsTheConversion) {
  FfmpegFolder folder;
  folder.install("canned-answers.sh");
  // The version text names --enable-gpl, so the build is refused even though the licence text
  // reads as LGPL.
  testing::write_file(folder.path() / "bin/version.txt", "configuration: --enable-gpl\n");
  testing::write_file(folder.path() / "bin/licence.txt", "GNU Lesser General Public License\n");
  folder.start_call_log();
  auto converted = convert_sample_rate(testing::sine_wav(44100, 1, 0.1, 1000.0), 48000);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), "Use an LGPL FFmpeg build without --enable-gpl or --enable-nonfree");
  // Only "-version" is logged, because the refusal comes before both the licence query and the
  // conversion.
  EXPECT_EQ(folder.calls(), std::vector<std::vector<std::string>>{{"-version"}});
}

}  // namespace
}  // namespace wug::ffmpeg
