// A save killed at any moment leaves the target with either all of its old bytes or all of the
// new ones, and nothing beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sounds/checks.hpp"
#include "sounds/part_saves.hpp"
#include "sounds/temporary_file_save.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a replacing save of `bytes` in a child process and kills it once `delay` has passed unless
// it finished before. Returns whether the child finished on its own.
bool save_in_child(const std::string& target, const std::string& bytes, std::chrono::microseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = save_through_temporary_file(target, bytes, SaveMode::replace).ok();
    ::_exit(ok ? 0 : 1);
  }
  const auto deadline = Clock::now() + delay;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewBytesWhole) {
  testing::TemporaryFolder folder;
  const std::string target = folder / "take.wav";
  const std::string old_bytes(12 << 20, 'o');
  const std::string new_bytes((16 << 20) + 7, 'n');
  ASSERT_TRUE(save_through_temporary_file(target, old_bytes, SaveMode::replace).ok());

  // How long one whole save takes here, to spread the kills over it.
  const auto start = Clock::now();
  ASSERT_TRUE(save_in_child(target, new_bytes, std::chrono::minutes(1)));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(testing::read_file(target), new_bytes);

  std::mt19937 random(20261212);
  std::uniform_int_distribution<std::int64_t> when(0, full.count() * 5 / 4);
  int killed = 0, finished = 0;
  for (int round = 0; round < 40; ++round) {
    testing::write_file(target + ".old", old_bytes);
    ASSERT_EQ(::rename((target + ".old").c_str(), target.c_str()), 0);
    const bool done = save_in_child(target, new_bytes, std::chrono::microseconds(when(random)));
    const std::string now = testing::read_file(target);
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size() << " bytes";
    if (done) {
      EXPECT_EQ(now, new_bytes);
      ++finished;
    } else {
      ++killed;
    }
  }
  // Most kills land inside the save; the ones that land before it started count too.
  EXPECT_GT(killed, 0);
  RecordProperty("killed", killed);
  RecordProperty("finished", finished);
}

TEST(CrashSafety, ASaveInPartsKilledBetweenPartsLeavesOnlyTheTarget) {
  testing::TemporaryFolder folder;
  const std::string target = folder / "take.wav";
  testing::write_file(target, "old bytes");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Two parts of four MiB are written, then the process waits for the third until it is killed.
    SoundFiles files;
    const bool allowed = allow_path(files, *check_save_path(target)).ok();
    PartSaves saves;
    const std::string file = testing::wav_bytes(12 << 20, 'n');
    const auto first =
        saves.write(files, target, SavePart{file.size(), 0, "", false}, file.substr(0, 4 << 20));
    const std::string* id = first ? std::get_if<std::string>(&*first) : nullptr;
    const bool written =
        allowed && id &&
        saves.write(files, target, SavePart{file.size(), 4 << 20, *id, false}, file.substr(4 << 20, 4 << 20))
            .ok();
    const char answer = written ? '1' : '0';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  const ssize_t got = ::read(ready[0], &answer, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(got, 1);
  ASSERT_EQ(answer, '1');

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"take.wav"});
  EXPECT_EQ(testing::read_file(target), "old bytes");
}

}  // namespace
}  // namespace wug::sounds
