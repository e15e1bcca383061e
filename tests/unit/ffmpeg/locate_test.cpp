/*
 * Tests for join_path, locate_ffmpeg and ffmpeg_base_folder. Each test builds an FfmpegFolder,
 * which points WUGSOUND_FFMPEG_DIR at a fresh temporary folder for its lifetime. The test then
 * installs fixture scripts, links or plain folders at bin/ffmpeg or ffmpeg under it, and checks
 * the path or error that locate_ffmpeg returns. Together the tests pin down the lookup: bin/ffmpeg
 * comes before ffmpeg, and only regular files count. The variable's value is used as written, an
 * empty value gives paths relative to the working folder, an unset one gives the folder beside the
 * program, and each call looks again.
 */
#include "ffmpeg/locate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "unit/ffmpeg/ffmpeg_folder.hpp"

namespace wug::ffmpeg {
namespace {

using testing::FfmpegFolder;
using testing::ScopedEnv;
namespace fs = std::filesystem;

// A slash is added only when the base does not already end in one, and an empty base leaves the
// relative part alone, so "/" gives "/ffmpeg" rather than "//ffmpeg".
TEST(JoinPath, InsertsOneSlashOnlyWhereNeeded) {
  EXPECT_EQ(join_path("/opt/ff", "bin"), "/opt/ff/bin");
  EXPECT_EQ(join_path("/opt/ff/", "bin"), "/opt/ff/bin");
  EXPECT_EQ(join_path("", "bin"), "bin");
  EXPECT_EQ(join_path("/", "ffmpeg"), "/ffmpeg");
}

// Both candidates are regular files, so the result shows the order of lookup alone.
TEST(LocateFfmpeg, PrefersBinOverTheBaseFolder) {
  FfmpegFolder folder;
  folder.install("exit-without-reading.sh", "bin/ffmpeg");
  folder.install("exit-without-reading.sh", "ffmpeg");
  auto located = locate_ffmpeg();
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, (folder.path() / "bin/ffmpeg").string());
}

// Each block has its own FfmpegFolder, so the second starts from a fresh folder and variable. A
// directory and a dangling link at bin/ffmpeg are both passed over for the base folder's ffmpeg.
TEST(LocateFfmpeg, SkipsABinEntryThatIsNoRegularFile) {
  {
    FfmpegFolder folder;
    fs::create_directories(folder.path() / "bin/ffmpeg");
    folder.install("exit-without-reading.sh", "ffmpeg");
    auto located = locate_ffmpeg();
    ASSERT_TRUE(located) << located.error();
    EXPECT_EQ(*located, (folder.path() / "ffmpeg").string());
  }
  {
    FfmpegFolder folder;
    folder.link(folder.path() / "nowhere", "bin/ffmpeg");
    folder.install("exit-without-reading.sh", "ffmpeg");
    auto located = locate_ffmpeg();
    ASSERT_TRUE(located) << located.error();
    EXPECT_EQ(*located, (folder.path() / "ffmpeg").string());
  }
}

// The path returned is the link itself, not its target real/ffmpeg-6.1; the target only has to be
// a regular file.
TEST(LocateFfmpeg, ALinkToARegularFileIsUsedUnderItsOwnName) {
  FfmpegFolder folder;
  const auto real = folder.install("exit-without-reading.sh", "real/ffmpeg-6.1");
  const auto link = folder.link(real, "bin/ffmpeg");
  auto located = locate_ffmpeg();
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, link.string());
}

// A file without execute bits is still returned, so the lookup judges only the kind of file.
TEST(LocateFfmpeg, ExecutePermissionIsNotTestedHere) {
  FfmpegFolder folder;
  folder.install("exit-without-reading.sh", "bin/ffmpeg", fs::perms(0644));
  auto located = locate_ffmpeg();
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, (folder.path() / "bin/ffmpeg").string());
}

// A directory at the base ffmpeg is no candidate, and the error names the base folder with "/bin"
// appended.
TEST(LocateFfmpeg, MissingBuildNamesTheBaseFolder) {
  FfmpegFolder folder;
  fs::create_directories(folder.path() / "ffmpeg");  // a folder is not an executable
  auto located = locate_ffmpeg();
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), "FFmpeg is missing. Place an LGPL build in " + folder.path().string() +
                                 "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.");
}

// This ScopedEnv replaces the value FfmpegFolder set for the rest of the test. The trailing slash
// is kept and join_path adds none, so the result is the folder followed by exactly one
// "/bin/ffmpeg".
TEST(LocateFfmpeg, BaseFolderIsUsedAsGivenWithATrailingSlash) {
  FfmpegFolder folder;
  folder.install("exit-without-reading.sh", "bin/ffmpeg");
  ScopedEnv env(testing::kFfmpegDirVariable, folder.path().string() + "/");
  auto located = locate_ffmpeg();
  ASSERT_TRUE(located) << located.error();
  EXPECT_EQ(*located, folder.path().string() + "/bin/ffmpeg");
}

// With an empty base, join_path yields the relative names "ffmpeg" and "bin/ffmpeg", which resolve
// against the working folder. WorkingFolder restores the previous working folder on every exit,
// including a failed ASSERT, so later tests are unaffected.
TEST(LocateFfmpeg, EmptyVariableMeansTheWorkingFolder) {
  FfmpegFolder scratch;  // only used as a working folder here
  ScopedEnv env(testing::kFfmpegDirVariable, "");
  struct WorkingFolder {
    fs::path previous = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(previous); }
  } working_folder(scratch.path());

  auto missing = locate_ffmpeg();
  ASSERT_FALSE(missing);
  // The empty base joined with "bin" reads as "/bin" in the message.
  EXPECT_EQ(missing.error(),
            "FFmpeg is missing. Place an LGPL build in /bin, or set WUGSOUND_FFMPEG_DIR. See "
            "ffmpeg/README.md.");

  // The results are checked only after both calls, so `plain` records the lookup before bin/ffmpeg
  // existed.
  scratch.install("exit-without-reading.sh", "ffmpeg");
  auto plain = locate_ffmpeg();
  scratch.install("exit-without-reading.sh", "bin/ffmpeg");
  auto preferred = locate_ffmpeg();

  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "ffmpeg");
  ASSERT_TRUE(preferred) << preferred.error();
  EXPECT_EQ(*preferred, "bin/ffmpeg");
}

// With the variable unset, the base is the folder of /proc/self/exe plus "ffmpeg". The test needs
// nothing there, so the lookup must fail and name that folder.
TEST(LocateFfmpeg, UnsetVariableMeansTheFolderBesideTheProgram) {
  ScopedEnv env(testing::kFfmpegDirVariable, std::nullopt);
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const std::string base = (program.parent_path() / "ffmpeg").string();
  ASSERT_FALSE(fs::exists(base)) << "the test expects no FFmpeg beside the test program";
  auto base_folder = ffmpeg_base_folder();
  ASSERT_TRUE(base_folder) << base_folder.error();
  EXPECT_EQ(*base_folder, base);
  auto located = locate_ffmpeg();
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error(), "FFmpeg is missing. Place an LGPL build in " + base +
                                 "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.");
}

// Each call looks at the files afresh: adding, preferring and removing candidates each changes the
// next result.
TEST(LocateFfmpeg, NothingIsRemembered) {
  FfmpegFolder folder;
  EXPECT_FALSE(locate_ffmpeg());
  folder.install("exit-without-reading.sh", "ffmpeg");
  auto added = locate_ffmpeg();
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (folder.path() / "ffmpeg").string());
  folder.install("exit-without-reading.sh", "bin/ffmpeg");
  auto preferred = locate_ffmpeg();
  ASSERT_TRUE(preferred) << preferred.error();
  EXPECT_EQ(*preferred, (folder.path() / "bin/ffmpeg").string());
  fs::remove(folder.path() / "bin/ffmpeg");
  fs::remove(folder.path() / "ffmpeg");
  EXPECT_FALSE(locate_ffmpeg());
}

}  // namespace
}  // namespace wug::ffmpeg
