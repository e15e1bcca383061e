/*
 * Tests sample-rate header parsing, the checks on a resample request, real and refused FFmpeg
 * resampling, and the FFmpeg info report. Rate cases run as one parameterised suite. Each FFmpeg
 * test sets up an FfmpegFolder, then installs a script into it or links a system build, and some
 * tests switch on a call log so the exact argument lists can be compared. The order these tests
 * expect is: request checks, then a version probe, then a licence probe, then the conversion. A
 * failure at any stage stops the stages after it.
 */
#include "sounds/ffmpeg_commands.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "unit/ffmpeg/ffmpeg_folder.hpp"
#include "unit/ffmpeg/wav_test_audio.hpp"

namespace wug::sounds {
namespace {

using testing::FfmpegFolder;
using Headers = std::map<std::string, std::string>;

// One message covers every refused rate, whether it is missing, malformed or out of range.
const std::string kInvalidRate = "Invalid sample rate";
// Expected whenever the probes find a build configured with GPL or nonfree options.
const std::string kNotLgpl = "Use an LGPL FFmpeg build without --enable-gpl or --enable-nonfree";

// The expected text contains the folder's own path, so it is built for each FfmpegFolder and
// cannot be a fixed constant.
std::string missing_message(const FfmpegFolder& folder) {
  return "FFmpeg is missing. Place an LGPL build in " + folder.path().string() +
         "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.";
}

// One parameter row: the header value to send, if any, and the rate it must parse to, if it is
// accepted.
struct RateCase {
  const char* name;
  std::optional<std::string> header;  // none: no header at all
  std::optional<std::uint32_t> rate;  // none: refused
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

// The fixture adds nothing; it only binds the test to RateCase parameters.
class SampleRateHeader : public ::testing::TestWithParam<RateCase> {};

// Every case also carries an unrelated x-wug-path header, which shows that other keys in the map
// do not affect the result.
TEST_P(SampleRateHeader, AcceptsOnlyPlainDecimalRatesInRange) {
  Headers headers{{"x-wug-path", "ignored"}};
  // When header is nullopt, the x-wug-rate key is left out entirely, which differs from sending it
  // empty.
  if (GetParam().header) headers["x-wug-rate"] = *GetParam().header;
  auto rate = parse_sample_rate_header(headers);
  if (GetParam().rate) {
    // On a failure, the accepted branch prints the parser's error and the refused branch prints
    // the value that was wrongly accepted.
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(*rate, *GetParam().rate);
  } else {
    ASSERT_FALSE(rate) << *rate;
    EXPECT_EQ(rate.error(), kInvalidRate);
  }
}

// The accepted rows allow one leading plus and any number of leading zeros, even past twenty
// digits, and treat 8000 and 192000 as inclusive bounds. The refused rows cover blanks, tabs,
// signs, fractions, units, control and non-ASCII bytes, and values at or beyond the 32-bit limit.
// The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRateHeader,
    ::testing::Values(
        RateCase{"Plain", "44100", 44100}, RateCase{"LeadingPlus", "+44100", 44100},
        RateCase{"LeadingZeros", "00044100", 44100},
        RateCase{"PlusAndZeros", "+0000000000000000000044100", 44100},
        RateCase{"Lowest", "8000", 8000}, RateCase{"Highest", "192000", 192000},
        RateCase{"Missing", std::nullopt, std::nullopt}, RateCase{"Empty", "", std::nullopt},
        RateCase{"BlankBefore", " 44100", std::nullopt},
        RateCase{"BlankAfter", "44100 ", std::nullopt},
        RateCase{"TabInside", "44\t100", std::nullopt}, RateCase{"Minus", "-44100", std::nullopt},
        RateCase{"DecimalPoint", "44100.0", std::nullopt},
        RateCase{"Unit", "44100Hz", std::nullopt}, RateCase{"LonePlus", "+", std::nullopt},
        RateCase{"DoublePlus", "++44100", std::nullopt},
        RateCase{"BelowRange", "7999", std::nullopt},
        RateCase{"AboveRange", "192001", std::nullopt},
        RateCase{"LargestU32", "4294967295", std::nullopt},
        RateCase{"BeyondU32", "4294967296", std::nullopt},
        RateCase{"FarBeyondU32", "99999999999999999999944100", std::nullopt},
        RateCase{"ControlByte",
                 "44\x01"
                 "100",
                 std::nullopt},
        RateCase{"NonAscii", "4410\xD9\xA0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a zero-filled body of the given size with 'RIFF' at offset 0 and 'WAVE' at offset 8,
// which is the shape the request check looks for.
std::string riff_wave(std::size_t size) {
  std::string bytes(size, '\0');
  bytes.replace(0, 4, "RIFF");
  bytes.replace(8, 4, "WAVE");
  return bytes;
}

// Each step removes one fault, so the next check in the order is the one that fires.
TEST(ResampleRequest, ChecksInOrderRateThenBodyThenShapeThenSize) {
  const Headers good{{"x-wug-rate", "48000"}};
  // A rate error wins over a missing body.
  auto no_rate_no_body = check_resample_request({}, nullptr);
  ASSERT_FALSE(no_rate_no_body);
  EXPECT_EQ(no_rate_no_body.error(), kInvalidRate);

  auto no_body = check_resample_request(good, nullptr);
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error(), "WAV input missing");

  // 43 bytes is one short of the 44-byte body accepted at the end of this test, so 44 is the
  // smallest size that passes.
  const std::string short_body = riff_wave(44).substr(0, 43);
  auto short_wav = check_resample_request(good, &short_body);
  ASSERT_FALSE(short_wav);
  EXPECT_EQ(short_wav.error(), "The sound to save is damaged.");

  // 'RIFF' without 'WAVE' at offset 8 gets the same damaged message as a short body.
  const std::string not_wave_body = std::string(64, 'x').replace(0, 4, "RIFF");
  auto not_wave = check_resample_request(good, &not_wave_body);
  ASSERT_FALSE(not_wave);
  EXPECT_EQ(not_wave.error(), "The sound to save is damaged.");

  // The shape check comes before the size check.
  const std::string huge_body(200u << 20, 'x');
  // The body is 200 MiB, well over the limit, yet the answer is the shape error.
  auto huge_not_wav = check_resample_request(good, &huge_body);
  ASSERT_FALSE(huge_not_wav);
  EXPECT_EQ(huge_not_wav.error(), "The sound to save is damaged.");

  // 134'217'729 is 128 × 1024 × 1024 + 1, one byte over the limit. The next case is exactly 128
  // MiB and passes, so the bound is inclusive.
  const std::string too_large_body = riff_wave(134'217'729);
  auto too_large = check_resample_request(good, &too_large_body);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "Input exceeds 128 MiB");

  const std::string largest_body = riff_wave(134'217'728);
  auto largest = check_resample_request(good, &largest_body);
  ASSERT_TRUE(largest) << largest.error();
  // On success the check returns the parsed rate.
  EXPECT_EQ(*largest, 48000u);

  const std::string smallest_body = riff_wave(44);
  // '+08000' parses to 8000, the lowest accepted rate.
  auto smallest = check_resample_request({{"x-wug-rate", "+08000"}}, &smallest_body);
  ASSERT_TRUE(smallest) << smallest.error();
  EXPECT_EQ(*smallest, 8000u);
}

// 96000 frames is two seconds at 48000 Hz, and the tolerance of 96 frames is 0.1 percent of that.
TEST(ResampleSound, RealFfmpegResamplesA1kHzSineTo48kHz) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh");
  folder.start_call_log();
  // The header is sent as '+0048000', but the conversion command below carries '48000'.
  auto converted =
      resample_sound(testing::sine_wav(44100, 1, 2.0, 1000.0), {{"x-wug-rate", "+0048000"}});
  ASSERT_TRUE(converted) << converted.error();

  auto wav = testing::read_float_wav(*converted);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 3);  // IEEE float
  EXPECT_EQ(wav->bits, 32);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_NEAR(static_cast<double>(wav->frames()), 96000.0, 96.0);
  // This is exact equality: the analysed tone must come out unchanged by resampling.
  EXPECT_EQ(testing::dominant_frequency(*wav, 0), 1000.0);

  // Three runs: the two probe runs, then the conversion with the rate in plain decimal.
  const auto calls = folder.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"-version"});
  EXPECT_EQ(calls[1], std::vector<std::string>{"-L"});
  // Input is read as WAV only from stdin, and only the pipe protocol is allowed. Only the first
  // audio stream is mapped, and the output goes to stdout as 32-bit float little-endian WAV.
  const std::vector<std::string> conversion{"-nostdin", "-v",    "error",     "-protocol_whitelist",
                                            "pipe",     "-f",    "wav",       "-i",
                                            "pipe:0",   "-map",  "0:a:0",     "-ar",
                                            "48000",    "-c:a",  "pcm_f32le", "-f",
                                            "wav",      "pipe:1"};
  EXPECT_EQ(calls[2], conversion);
}

// Bad rates and a RIFF body whose form type is WAVX are refused before FFmpeg is started, so the
// call log stays empty.
TEST(ResampleSound, RefusedRequestsStartNoProcess) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh");
  folder.start_call_log();
  const std::string wav = testing::sine_wav(44100, 1, 0.1, 1000.0);
  // The rates tried are below range, carry a unit suffix, or start with a blank.
  for (const char* rate : {"7999", "44.1k", " 48000"}) {
    auto converted = resample_sound(std::string(wav), {{"x-wug-rate", rate}});
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), kInvalidRate);
  }
  auto not_wav = resample_sound("RIFF....WAVX" + std::string(64, '\0'), {{"x-wug-rate", "48000"}});
  ASSERT_FALSE(not_wav);
  EXPECT_EQ(not_wav.error(), "The sound to save is damaged.");
  EXPECT_TRUE(folder.calls().empty());
}

// Nothing is installed, so no executable is found, and the message names this folder.
TEST(ResampleSound, MissingFfmpeg) {
  FfmpegFolder folder;
  auto converted =
      resample_sound(testing::sine_wav(44100, 1, 0.1, 1000.0), {{"x-wug-rate", "48000"}});
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), missing_message(folder));
}

// The linked system build is expected to be refused by the probes as not LGPL.
TEST(ResampleSound, DebiansGplBuildIsRefused) {
  FfmpegFolder folder;
  folder.link(testing::kSystemFfmpeg);
  auto converted =
      resample_sound(testing::sine_wav(44100, 1, 0.1, 1000.0), {{"x-wug-rate", "48000"}});
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), kNotLgpl);
}

// The version text names --enable-nonfree while the licence text names the Lesser GPL. The call
// log shows that only the version probe ran, so the version check alone refuses the build.
TEST(ResampleSound, GplBuildNeverStartsTheConversion) {
  FfmpegFolder folder;
  folder.install("canned-answers.sh");
  testing::write_file(folder.path() / "bin/version.txt", "configuration: --enable-nonfree\n");
  testing::write_file(folder.path() / "bin/licence.txt", "GNU Lesser General Public License\n");
  folder.start_call_log();
  auto converted =
      resample_sound(testing::sine_wav(44100, 1, 0.1, 1000.0), {{"x-wug-rate", "48000"}});
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), kNotLgpl);
  EXPECT_EQ(folder.calls(), std::vector<std::vector<std::string>>{{"-version"}});
}

// Mode 0644 leaves the script without execute permission, and the expected text carries the
// operating system's error number, 13.
TEST(ResampleSound, NonExecutableBuild) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh", "bin/ffmpeg", std::filesystem::perms(0644));
  auto converted =
      resample_sound(testing::sine_wav(44100, 1, 0.1, 1000.0), {{"x-wug-rate", "48000"}});
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), "Could not start FFmpeg: Permission denied (os error 13)");
}

// The info object has exactly four keys.
TEST(FfmpegInfo, ReportsTheLgplBuildAsJson) {
  FfmpegFolder folder;
  const auto path = folder.install("lgpl-wrapper.sh");
  auto info = ffmpeg_info();
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(info->is_object());
  EXPECT_EQ(info->size(), 4u);
  EXPECT_EQ((*info)["path"], path.string());
  EXPECT_EQ((*info)["replaceable"], true);
  EXPECT_EQ((*info)["version"],
            "ffmpeg version 6.1-wug-lgpl Copyright (c) 2000-2023 the FFmpeg developers");
  // dump() writes object keys in sorted order, so 'licence' comes first, and its value starts with
  // the version line.
  EXPECT_TRUE(info->dump().starts_with("{\"licence\":\"ffmpeg version 6.1-wug-lgpl"));
}

// ffmpeg_info gives the same missing and not-LGPL messages as resample_sound.
TEST(FfmpegInfo, AnswersTheProbesErrors) {
  FfmpegFolder folder;
  auto missing = ffmpeg_info();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), missing_message(folder));

  folder.link(testing::kSystemFfmpeg);
  auto gpl = ffmpeg_info();
  ASSERT_FALSE(gpl);
  EXPECT_EQ(gpl.error(), kNotLgpl);
}

}  // namespace
}  // namespace wug::sounds
