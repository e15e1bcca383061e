/*
 * These tests cover the sound-saving path end to end. check_save_request decodes a base64 path
 * header and then checks for a body. write_sound_file_blocking resolves the path and requires it
 * to be on the SoundFiles allow-list. It then checks the extension and the content and saves
 * through a temporary file. write_exported_wav skips the list, caps size at 64 MiB and can refuse
 * to overwrite. The lower-level temporary-file save is exercised directly through save_made under
 * both namings. Every test checks that nothing starting with ".tmp" is left behind. Failed saves
 * must leave the old target bytes as they were.
 */
#include "sounds/save_sound_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "sounds/base64.hpp"
#include "sounds/checks.hpp"
#include "sounds/temporary_file_save.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using testing::permissions_of;
using testing::read_file;
using testing::temporary_files_in;
using testing::TemporaryFolder;
using testing::write_file;

using Headers = std::map<std::string, std::string>;

// `text` + " at path " + the quoted target: how a failure of the temporary-file save reads.
std::string at_target(const std::string& text, const std::string& target) {
  return text + " at path \"" + target + "\"";
}

// The temporary-file save with the file made either way: unnamed until it is complete (what the
// file systems here can do), or named from the start (the fallback for those that cannot).
Status save_made(Naming naming, const std::string& target, std::string_view bytes, SaveMode mode) {
  // A failed create is passed on with its message unchanged, so the at_target text comes from
  // TemporaryFile itself.
  auto file = TemporaryFile::create(target, naming);
  if (!file) return fail(file.error());
  // persist runs only after the whole write succeeded; a failed write returns its own Status.
  if (auto written = file->write(bytes); !written) return written;
  return file->persist(mode);
}

// Looping over both namings runs every case once per way of making the temporary file.
constexpr Naming both_namings[] = {Naming::unnamed_where_possible, Naming::named};

// Used to label failures and to keep target names distinct between the two namings.
std::string name_of(Naming naming) { return naming == Naming::named ? "named" : "unnamed"; }

// A missing path header wins over a missing body, and a damaged header wins too. Only a
// well-formed header with raw false reports the missing sound. The path is only decoded here, so
// "relative.wav" and the empty value pass.
TEST(CheckSaveRequest, ChecksTheHeaderThenTheBody) {
  const struct {
    Headers headers;
    bool raw;
    std::string outcome;  // the path, or the message
    bool ok;
  } cases[] = {
      {{}, true, "The sound's path is missing.", false},
      {{}, false, "The sound's path is missing.", false},
      {{{"x-other", base64_encode("/a.wav")}}, true, "The sound's path is missing.", false},
      {{{"x-wug-path", "L2Eud2F2"}}, false, "The sound to save is missing.", false},
      {{{"x-wug-path", "not base64!"}}, false, "The sound's path is damaged.", false},
      {{{"x-wug-path", "L2Eud2F2\n"}}, true, "The sound's path is damaged.", false},
      {{{"x-wug-path", "L2Eud2F"}}, true, "The sound's path is damaged.", false},
      {{{"x-wug-path", "L2Eud2F="}}, true, "The sound's path is damaged.", false},  // unused bits set
      {{{"x-wug-path", base64_encode("/\xFF.wav")}}, false, "The sound's path is damaged.", false},
      {{{"x-wug-path", base64_encode("/a.wav")}}, true, "/a.wav", true},
      {{{"x-wug-path", base64_encode("/M\xC3\xBCsik/Take 1.wav")}}, true, "/M\xC3\xBCsik/Take 1.wav", true},
      {{{"x-wug-path", base64_encode("relative.wav")}}, true, "relative.wav", true},
      {{{"x-wug-path", ""}}, true, "", true},
  };
  for (const auto& c : cases) {
    const auto result = check_save_request(c.headers, c.raw);
    ASSERT_EQ(result.ok(), c.ok) << c.outcome;
    // ok decides whether the decoded path or the error message is compared with outcome.
    EXPECT_EQ(c.ok ? *result : result.error(), c.outcome);
  }
}

// Each test gets a fresh folder containing music and an empty SoundFiles allow-list.
class SaveSoundFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(folder / "music"); }

  // Registers the canonical target as Open or Save As would, so later saves to any spelling of it
  // are allowed.
  void allow(const std::string& path) {
    const auto target = check_save_path(path);
    ASSERT_TRUE(target.ok()) << target.error();
    ASSERT_TRUE(allow_path(files, *target).ok());
  }

  void expect_refused(const std::string& path, const std::string& bytes, const std::string& message) {
    const auto saved = write_sound_file_blocking(files, path, bytes);
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_EQ(saved.error(), message) << path;
  }

  TemporaryFolder folder;
  SoundFiles files;
};

TEST_F(SaveSoundFile, RefusesTargetsOutsideTheListAndBadContentLeavingThemUntouched) {
  expect_refused("relative.wav", testing::wav_bytes(4), "The sound's path must be absolute.");
  // An absolute path in an existing folder is still refused until it is on the list, and no file
  // appears.
  expect_refused(folder / "music/new.wav", testing::wav_bytes(4),
                 "Choose the sound with Open or Save As before saving to it.");
  EXPECT_FALSE(std::filesystem::exists(folder / "music/new.wav"));
  // The folder is resolved before the list is consulted.
  expect_refused(folder / "gone/new.wav", testing::wav_bytes(4), "No such file or directory (os error 2)");

  // The .mp3 is on the list, so the refusal comes from the extension check and its bytes stay.
  write_file(folder / "music/song.mp3", "mp3 bytes");
  allow(folder / "music/song.mp3");
  expect_refused(folder / "music/song.mp3", testing::wav_bytes(4), "Wug Sound saves .wav files.");
  EXPECT_EQ(read_file(folder / "music/song.mp3"), "mp3 bytes");

  write_file(folder / "music/take.wugs", "old project");
  allow(folder / "music/take.wugs");
  // WAV bytes sent to a .wugs target fail the project check, not the WAV check.
  expect_refused(folder / "music/take.wugs", testing::wav_bytes(4),
                 "The Wug Sound project is damaged or uses an unsupported version.");
  EXPECT_EQ(read_file(folder / "music/take.wugs"), "old project");

  allow(folder / "music/take.wav");
  // 43 bytes is one short of the 44-byte header that wav_bytes builds, so it counts as damaged, as
  // does an empty body.
  expect_refused(folder / "music/take.wav", std::string(43, 'x'), "The sound to save is damaged.");
  expect_refused(folder / "music/take.wav", "", "The sound to save is damaged.");
  EXPECT_FALSE(std::filesystem::exists(folder / "music/take.wav"));
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);
}

TEST_F(SaveSoundFile, WritesANewFileAndAnswersTheTarget) {
  const std::string target = folder / "music/take.wav";
  write_file(target, "old bytes");
  ASSERT_EQ(::link(target.c_str(), (folder / "music/hard-link").c_str()), 0);
  allow(target);

  const std::string bytes = testing::wav_bytes(1000, 'n');
  // An unnormalised spelling of the registered target is accepted, and the answer names the
  // canonical target.
  const auto saved = write_sound_file_blocking(files, folder.path() + "/music/./take.wav", bytes);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, opened_sound_from_path(target));
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(read_file(folder / "music/hard-link"), "old bytes");
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);

  // Saving again needs no new registration; a project target takes project bytes.
  ASSERT_TRUE(write_sound_file_blocking(files, target, testing::wav_bytes(3)).ok());
  EXPECT_EQ(read_file(target), testing::wav_bytes(3));
  allow(folder / "music/take.wugs");
  // 4 frames of 1 channel give 4 × 1 × 4 = 16 zero sample bytes after the padded header.
  const std::string project = testing::one_layer_project(4, 1);
  ASSERT_TRUE(write_sound_file_blocking(files, folder / "music/take.wugs", project).ok());
  EXPECT_EQ(read_file(folder / "music/take.wugs"), project);
}

TEST_F(SaveSoundFile, ASavedFileKeepsThePermissionsOfTheOneItReplacesOrGetsThoseOfANewFile) {
  const struct {
    int before;  // the target's permissions before the save; -1: no target yet
    mode_t mask;
    unsigned after;
  } cases[] = {
      {0644, 077, 0644}, {0640, 022, 0640}, {0600, 0, 0600}, {0664, 077, 0664},
      {-1, 022, 0644},   {-1, 027, 0640},   {-1, 002, 0664}, {-1, 077, 0600},
  };
  // umask returns the previous mask, which is put back after the loops.
  const mode_t mask_before = ::umask(022);
  for (const Naming naming : both_namings) {
    int n = 0;
    for (const auto& c : cases) {
      // The counter and naming in the name give each case its own target, free of earlier cases'
      // files.
      const std::string target = folder / ("music/take" + std::to_string(n++) + name_of(naming) + ".wav");
      if (c.before >= 0) {
        write_file(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.before)), 0);
      }
      ::umask(c.mask);
      const auto saved = save_made(naming, target, "new", SaveMode::replace);
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(permissions_of(target), c.after)
          << target << std::oct << " before " << c.before << " mask " << c.mask;
    }
  }
  ::umask(mask_before);
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);
}

TEST_F(SaveSoundFile, ReplacesALinkAtTheTargetAndLeavesWhatItPointedTo) {
  write_file(folder / "elsewhere.wav", "kept");
  std::filesystem::create_symlink(folder / "elsewhere.wav", folder / "music/link.wav");
  allow(folder / "music/link.wav");
  ASSERT_TRUE(write_sound_file_blocking(files, folder / "music/link.wav", testing::wav_bytes(2)).ok());
  // The link itself is replaced by a regular file; elsewhere.wav keeps "kept".
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "music/link.wav"));
  EXPECT_EQ(read_file(folder / "music/link.wav"), testing::wav_bytes(2));
  EXPECT_EQ(read_file(folder / "elsewhere.wav"), "kept");
}

TEST_F(SaveSoundFile, ExportsRefuseToClobberUnlessAskedAndAreLimitedTo64MiB) {
  const std::string target = folder / "music/export.wav";
  write_file(target, "old");
  // false asks for no-clobber, so an existing target makes the move fail with EEXIST and keeps
  // "old".
  const auto refused = write_exported_wav(target, testing::wav_bytes(8), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            at_target("failed to persist temporary file: File exists (os error 17)", target));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);

  const auto replaced = write_exported_wav(target, testing::wav_bytes(8), true);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  // The answer is the byte count: a 44-byte header plus 8 data bytes is 52.
  EXPECT_EQ(*replaced, 52u);
  EXPECT_EQ(read_file(target), testing::wav_bytes(8));

  // Never consults the allow-list, and creates new files in no-clobber mode.
  const auto created = write_exported_wav(folder / "music/new.WAV", testing::wav_bytes(1), false);
  ASSERT_TRUE(created.ok()) << created.error();
  // The export succeeded without the path ever entering the allow-list.
  EXPECT_FALSE(files.contains(folder / "music/new.WAV").value());

  // 64 MiB is 67,108,864 bytes; minus the 44-byte header, the file lands exactly on the limit and
  // is allowed.
  const std::string limit = testing::wav_bytes(67'108'864 - 44);
  ASSERT_TRUE(write_exported_wav(folder / "music/limit.wav", limit, false).ok());
  EXPECT_EQ(std::filesystem::file_size(folder / "music/limit.wav"), 67'108'864u);
  // One byte over the limit is refused before anything is written.
  const auto over = write_exported_wav(folder / "music/over.wav", limit + 'x', false);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Automation WAV exports are limited to 64 MiB.");
  const auto short_wav = write_exported_wav(folder / "music/short.wav", std::string(43, 'R'), false);
  ASSERT_FALSE(short_wav.ok());
  EXPECT_EQ(short_wav.error(), "The sound to save is damaged.");
  // The oversized body reports the extension, so the extension is checked before the size.
  const auto not_wav = write_exported_wav(folder / "music/x.mp3", limit + 'x', false);
  EXPECT_EQ(not_wav.error(), "Wug Sound saves .wav files.");
  // A missing folder fails path resolution before any temporary file is made.
  EXPECT_EQ(write_exported_wav(folder / "nowhere/x.wav", testing::wav_bytes(1), false).error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(folder / "music/over.wav"));
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);
}

TEST_F(SaveSoundFile, TemporaryFileFailuresNameTheTargetAndLeaveNothingBehind) {
  // The temporary file cannot be made inside something that is not a folder.
  write_file(folder / "music/file", "x");
  // A move over a folder fails after the write.
  std::filesystem::create_directory(folder / "music/taken.wav");
  // The folder is given content; moving a file onto it fails with EISDIR after the bytes are
  // written.
  write_file(folder / "music/taken.wav/inside", "x");
  write_file(folder / "music/export.wav", "old");
  const struct {
    std::string target;
    SaveMode mode;
    std::string message;
  } cases[] = {
      {folder / "music/file/take.wav", SaveMode::replace, "Not a directory (os error 20)"},
      {folder / "music/taken.wav", SaveMode::replace,
       "failed to persist temporary file: Is a directory (os error 21)"},
      {folder / "music/export.wav", SaveMode::no_clobber,
       "failed to persist temporary file: File exists (os error 17)"},
  };
  for (const Naming naming : both_namings) {
    for (const auto& c : cases) {
      // Each case runs under both namings, and after each pass no temporary file remains and the
      // no-clobber target still holds "old".
      const auto saved = save_made(naming, c.target, "bytes", c.mode);
      ASSERT_FALSE(saved.ok()) << c.target;
      EXPECT_EQ(saved.error(), at_target(c.message, c.target)) << name_of(naming);
    }
    EXPECT_EQ(temporary_files_in(folder / "music"), 0);
    EXPECT_EQ(read_file(folder / "music/export.wav"), "old");
  }
}

TEST_F(SaveSoundFile, AFailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  const std::string target = folder / "music/take.wav";
  write_file(target, "old");
  // A file-size limit makes the second write fail after a partial first one.
  struct sigaction ignore {
  }, previous{};
  // With SIGXFSZ ignored, exceeding the size limit makes the write fail with EFBIG (27) instead of
  // ending the process.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  rlimit small = saved_limit;
  // A 4096-byte limit against 10,000 bytes makes a write fail partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status saved[2];
  // Index 0 holds the unnamed save and index 1 the named one. The limit and handler are restored
  // before any ASSERT could return early.
  for (const Naming naming : both_namings)
    saved[naming == Naming::named] = save_made(naming, target, std::string(10'000, 'n'), SaveMode::replace);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  // Both namings must fail with the target-naming message and keep "old" in the target.
  for (const Status& failed : saved) {
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), at_target("File too large (os error 27)", target));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);
}

TEST_F(SaveSoundFile, NoClobberCreatesNewFilesAndLeavesNoTemporaryFiles) {
  // Two saves in a row each leave exactly their target; names are drawn fresh.
  for (int i = 0; i < 20; ++i) {
    // Twenty no-clobber saves to fresh names each create their file.
    ASSERT_TRUE(
        save_through_temporary_file(folder / ("music/t" + std::to_string(i)), "x", SaveMode::no_clobber)
            .ok());
  }
  EXPECT_EQ(temporary_files_in(folder / "music"), 0);
  // Exactly 20 entries means each save left only its target behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "music"), {}), 20);
  EXPECT_EQ(target_folder("/a/b.wav"), "/a");
  // A file directly under the root has "/" as its folder, not an empty string.
  EXPECT_EQ(target_folder("/b.wav"), "/");
}

}  // namespace
}  // namespace wug::sounds
