/*
 * These tests run check_save_path against a real tree built fresh for each test inside a temporary
 * folder. The tree holds a music folder, a real folder, a folder link to it, a dangling file link
 * and a plain file. Paths that should pass are compared with the exact resolved target string.
 * Paths that should fail are compared with the exact message, which shows the order in which the
 * checks run. The helpers stop only themselves on a failed ASSERT, so later calls in a test still
 * run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sounds/checks.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using testing::TemporaryFolder;

class CheckSavePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder / "music");
    std::filesystem::create_directory(folder / "real");
    // link-folder lets the tests show that a link in the parent part is resolved to real.
    std::filesystem::create_directory_symlink(folder / "real", folder / "link-folder");
    // The target real/elsewhere.wav is never created, so this link dangles; it still resolves to
    // itself because the final name is not followed.
    std::filesystem::create_symlink(folder / "real/elsewhere.wav", folder / "music/link.wav");
    // A plain file used as a would-be parent folder.
    testing::write_file(folder / "music/file.wav", "x");
  }

  void expect_target(const std::string& path, const std::string& target) {
    const auto result = check_save_path(path);
    ASSERT_TRUE(result.ok()) << path << ": " << result.error();
    EXPECT_EQ(*result, target) << path;
  }

  void expect_message(const std::string& path, const std::string& message) {
    const auto result = check_save_path(path);
    // Streaming *result is reached only when the check wrongly succeeded, so a value is there to
    // print.
    ASSERT_FALSE(result.ok()) << path << " gave " << *result;
    EXPECT_EQ(result.error(), message) << path;
  }

  TemporaryFolder folder;
};

TEST_F(CheckSavePath, GivesTheCanonicalFolderJoinedWithTheNameAsGiven) {
  expect_target(folder / "music/take.wav", folder / "music/take.wav");
  // A trailing slash or "/." is dropped, leaving take.wav as the name.
  expect_target(folder / "music/take.wav/", folder / "music/take.wav");
  expect_target(folder / "music/take.wav/.", folder / "music/take.wav");
  // A doubled slash and "./" collapse, while the name keeps its case.
  expect_target(folder.path() + "//music/./new.WAV", folder / "music/new.WAV");
  expect_target(folder / "real/../music/x.wav", folder / "music/x.wav");
  // A folder reached through a link is resolved; a final link is kept as it is.
  expect_target(folder / "link-folder/take.wav", folder / "real/take.wav");
  expect_target(folder / "music/link.wav", folder / "music/link.wav");
  // Whether the parent is a folder is left to the save.
  expect_target(folder / "music/file.wav/inner.wav", folder / "music/file.wav/inner.wav");
  // The root folder is a valid parent, giving "/take.wav" unchanged.
  expect_target("/take.wav", "/take.wav");
}

TEST_F(CheckSavePath, ReportsTheFirstFailureInOrder) {
  expect_message("", "The sound's path must be absolute.");
  expect_message("music/take.wav", "The sound's path must be absolute.");
  // "/" and "//./" reduce to the root, which has no parent to save into.
  expect_message("/", "The sound needs a parent folder.");
  expect_message("//./", "The sound needs a parent folder.");
  // A path ending in ".." is refused as having no filename before the parent is looked up.
  expect_message(folder / "music/..", "The sound needs a filename.");
  expect_message("/..", "The sound needs a filename.");
  expect_message(folder / "missing/take.wav", "No such file or directory (os error 2)");
  // The parent is resolved before the final name is looked at.
  expect_message(folder / "missing/..", "No such file or directory (os error 2)");
  expect_message(folder / "music/file.wav/sub/x.wav", "Not a directory (os error 20)");
  // A NUL inside the path is rejected by the system call with EINVAL (22).
  expect_message(std::string(folder / "music/a") + std::string(1, '\0') + "/b.wav",
                 "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace wug::sounds
