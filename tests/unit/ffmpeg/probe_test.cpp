/*
 * Tests for probe_ffmpeg, which locates the build and runs it first with -version and then with
 * -L. The probe refuses a build whose version output contains "--enable-gpl" or
 * "--enable-nonfree", or whose licence output lacks "GNU Lesser General Public License", and both
 * matches are case-sensitive. On success it reports the path, the first line of the version output
 * and the whole licence output, and converts to JSON. The canned-answers fixture prints texts
 * written beside it and logs each call, so the tests can check which runs took place. A refusal on
 * the version output leaves -L unrun.
 */
#include "ffmpeg/probe.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "ffmpeg/run.hpp"
#include "unit/ffmpeg/ffmpeg_folder.hpp"

namespace wug::ffmpeg {
namespace {

using testing::FfmpegFolder;
using Calls = std::vector<std::vector<std::string>>;

// The error for a build whose configuration names a GPL or nonfree option.
const std::string kNotLgpl = "Use an LGPL FFmpeg build without --enable-gpl or --enable-nonfree";
// A licence text that contains the phrase the probe requires.
const std::string kLgplLicence =
    "This library is free software; you can redistribute it under the terms of the GNU Lesser "
    "General Public License.\n";

// The first check runs the system build directly, so a system build without --enable-gpl fails
// here with a clear message instead of in the probe.
TEST(ProbeFfmpeg, RefusesDebiansGplBuild) {
  FfmpegFolder folder;
  folder.link(testing::kSystemFfmpeg);
  auto version = run_ffmpeg({"-version"}, "");
  ASSERT_TRUE(version) << version.error();
  ASSERT_NE(version->find("--enable-gpl"), std::string::npos) << "expected Debian's GPL build";

  auto info = probe_ffmpeg();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), kNotLgpl);
}

TEST(ProbeFfmpeg, ReportsAnLgplBuild) {
  FfmpegFolder folder;
  const auto path = folder.install("lgpl-wrapper.sh");
  auto info = probe_ffmpeg();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, path.string());
  // Only the first line of the wrapper's version output is reported.
  EXPECT_EQ(info->version,
            "ffmpeg version 6.1-wug-lgpl Copyright (c) 2000-2023 the FFmpeg developers");
  EXPECT_NE(info->licence.find("GNU Lesser General Public License"), std::string::npos);
  EXPECT_TRUE(info->licence.ends_with("any later version.\n"));  // whole output, line end kept

  const nlohmann::json json = *info;
  // The keys come out in alphabetical order, and `replaceable` is true for this build.
  EXPECT_EQ(json.dump(), "{\"licence\":" + nlohmann::json(info->licence).dump() +
                             ",\"path\":" + nlohmann::json(path.string()).dump() +
                             ",\"replaceable\":true,\"version\":\"ffmpeg version 6.1-wug-lgpl "
                             "Copyright (c) 2000-2023 the FFmpeg developers\"}");
}

// One canned case: the probe's answers to -version and -L, and what it should conclude.
struct CannedProbe {
  const char* name;
  std::string version;
  std::string licence;
  std::optional<std::string> error;     // the probe's error, or none for success
  std::optional<std::string> reported;  // `version` of the report when it succeeds
  Calls calls;                          // the runs the probe started, in order
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CannedProbe& c, std::ostream* out) { *out << c.name; }

class ProbeFfmpegAnswers : public ::testing::TestWithParam<CannedProbe> {};

// The call log starts just before the probe, so it holds only the runs the probe made.
TEST_P(ProbeFfmpegAnswers, JudgesTheBuildByItsAnswers) {
  const CannedProbe& probe = GetParam();
  FfmpegFolder folder;
  folder.install("canned-answers.sh");
  testing::write_file(folder.path() / "bin/version.txt", probe.version);
  testing::write_file(folder.path() / "bin/licence.txt", probe.licence);
  folder.start_call_log();

  auto info = probe_ffmpeg();
  if (probe.error) {
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), *probe.error);
  } else {
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->version, probe.reported);
    EXPECT_EQ(info->licence, probe.licence);
    // The JSON version is null exactly when the probe reported none, as with empty version output.
    EXPECT_EQ(nlohmann::json(*info)["version"].is_null(), !probe.reported.has_value());
  }
  EXPECT_EQ(folder.calls(), probe.calls);
}

// A run list without "-L" shows that the probe stopped after the version check.
const Calls kBothRuns{{"-version"}, {"-L"}};
const Calls kVersionRunOnly{{"-version"}};
// The bytes VersionNotUtf8 expects in place of its byte that is not valid UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// These cases show that the option and licence matches are case-sensitive substrings, that a
// trailing carriage return is dropped, and that an unbroken single line is used whole. The last
// argument names each case by `name`.
INSTANTIATE_TEST_SUITE_P(
    Canned, ProbeFfmpegAnswers,
    ::testing::Values(
        CannedProbe{"GplOption", "ffmpeg version 7\nconfiguration: --enable-gpl --enable-shared\n",
                    kLgplLicence, kNotLgpl, std::nullopt, kVersionRunOnly},
        CannedProbe{"NonfreeOption", "ffmpeg version 7\nconfiguration: --enable-nonfree\n",
                    kLgplLicence, kNotLgpl, std::nullopt, kVersionRunOnly},
        // A plain substring test: a longer option that starts with the same text is refused.
        CannedProbe{"GplOptionInsideALongerWord", "configuration: --enable-gplv3-something\n",
                    kLgplLicence, kNotLgpl, std::nullopt, kVersionRunOnly},
        CannedProbe{"GplMarkerDifferentCaseIsNotTheOption", "configuration: --ENABLE-GPL\n",
                    kLgplLicence, std::nullopt, "configuration: --ENABLE-GPL", kBothRuns},
        CannedProbe{"LicenceNotLesser", "ffmpeg version 7\n",
                    "GNU General Public License version 2\n",
                    "FFmpeg did not identify itself as LGPL", std::nullopt, kBothRuns},
        CannedProbe{"LicenceNameInOtherCase", "ffmpeg version 7\n",
                    "GNU lesser general public license\n", "FFmpeg did not identify itself as LGPL",
                    std::nullopt, kBothRuns},
        CannedProbe{"SingleLineWithoutBreak", "ffmpeg version 7 lgpl", kLgplLicence, std::nullopt,
                    "ffmpeg version 7 lgpl", kBothRuns},
        CannedProbe{"CarriageReturnLineEnd", "ffmpeg version 7\r\nbuilt with gcc\r\n", kLgplLicence,
                    std::nullopt, "ffmpeg version 7", kBothRuns},
        CannedProbe{"EmptyVersionOutput", "", kLgplLicence, std::nullopt, std::nullopt, kBothRuns},
        CannedProbe{"VersionNotUtf8", "ffmpeg \xFF version\n", kLgplLicence, std::nullopt,
                    "ffmpeg " + kFffd + " version", kBothRuns}),
    [](const auto& info) { return std::string(info.param.name); });

// The run error of the first call is returned as is, so the probe goes no further.
TEST(ProbeFfmpeg, PassesARunErrorOnUnchanged) {
  FfmpegFolder folder;
  folder.install("fail-with-message.sh");
  auto info = probe_ffmpeg();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "FFmpeg failed: -version");
}

// With nothing installed, the error from locating the build passes through.
TEST(ProbeFfmpeg, MissingBuild) {
  FfmpegFolder folder;
  auto info = probe_ffmpeg();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "FFmpeg is missing. Place an LGPL build in " + folder.path().string() +
                              "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.");
}

// Nothing is kept between probes. The build changes from LGPL to the system's GPL link and then to
// an LGPL file at the base ffmpeg, and each probe judges the current one.
TEST(ProbeFfmpeg, SwappingTheBuildTakesEffectAtTheNextProbe) {
  FfmpegFolder folder;
  folder.install("lgpl-wrapper.sh");
  ASSERT_TRUE(probe_ffmpeg());
  std::filesystem::remove(folder.path() / "bin/ffmpeg");
  folder.link(testing::kSystemFfmpeg);
  auto gpl = probe_ffmpeg();
  ASSERT_FALSE(gpl);
  EXPECT_EQ(gpl.error(), kNotLgpl);
  std::filesystem::remove(folder.path() / "bin/ffmpeg");
  const auto moved = folder.install("lgpl-wrapper.sh", "ffmpeg");
  auto again = probe_ffmpeg();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->path, moved.string());
}

}  // namespace
}  // namespace wug::ffmpeg
