#include "ffmpeg/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "lib/unique_fd.hpp"
#include "unit/ffmpeg/ffmpeg_folder.hpp"

namespace wug::ffmpeg {
namespace {

using namespace std::chrono_literals;
using testing::FfmpegFolder;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string nul_joined(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& argument : arguments) joined += argument + '\0';
  return joined;
}

TEST(RunFfmpeg, PassesArgumentsUnchangedAndStreamsInputAndOutputTogether) {
  FfmpegFolder folder;
  folder.install("echo-arguments-and-input.sh");
  // Shell syntax must arrive as plain text: no shell sits between the run and the program.
  const std::vector<std::string> arguments{"-v", "a b", "$HOME", "; exit 3", "*", "", "\xC3\xA9"};
  // Larger than any pipe holds, so writing and reading must go on at the same time.
  const std::string input = random_bytes(8 * kMiB, 1);
  auto output = run_ffmpeg(arguments, input);
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(*output == nul_joined(arguments) + input);
}

TEST(RunFfmpeg, EmptyInputClosesStandardInputAtOnce) {
  FfmpegFolder folder;
  folder.install("echo-arguments-and-input.sh");
  auto output = run_ffmpeg({"-L"}, "");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(*output, std::string("-L\0", 3));
}

TEST(RunFfmpeg, ReturnsExactly128MiBOfOutput) {
  FfmpegFolder folder;
  folder.install("write-zeros.sh");
  auto output = run_ffmpeg({"134217728"}, "");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->size(), 134'217'728u);
  EXPECT_EQ(output->find_first_not_of('\0'), std::string::npos);
}

// FFmpeg starts holding its three pipes and nothing else, whatever the program has open besides
// and whether or not that is closed on exec (a library's random source, a client's connection):
// FFmpeg would hold them for as long as it runs.
TEST(RunFfmpeg, StartsHoldingOnlyItsPipes) {
  FfmpegFolder folder;
  folder.install("list-descriptors.sh");
  const UniqueFd random_source(::open("/dev/urandom", O_RDONLY));
  int connection[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, connection), 0);
  const UniqueFd near_end(connection[0]);
  const UniqueFd far_end(connection[1]);
  ASSERT_TRUE(random_source);
  ASSERT_EQ(::fcntl(random_source.get(), F_GETFD) & FD_CLOEXEC, 0);

  auto output = run_ffmpeg({"list"}, "");
  ASSERT_TRUE(output) << output.error();
  std::map<int, std::string> held;  // descriptor: what it refers to
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name = line.rfind(' ', arrow - 1) + 1;
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;  // the listing's own
    held[std::stoi(line.substr(name, arrow - name))] = target.substr(0, target.find(':'));
  }
  EXPECT_EQ(held, (std::map<int, std::string>{{0, "pipe"}, {1, "pipe"}, {2, "pipe"}})) << *output;
}

struct FailingRun {
  const char* name;
  const char* fixture;  // installed as bin/ffmpeg; nullptr: nothing installed
  std::vector<std::string> arguments;
  std::size_t input_bytes;
  std::chrono::milliseconds time_limit;
  std::string message;
  fs::perms perms = fs::perms(0755);
};

// How late a run may end after its time limit on a loaded machine: far more than stopping a
// program takes, far less than the programs of the fixtures (or what they leave behind) hold the
// pipes (a minute or more).
constexpr auto kLateStop = 20s;

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailingRun& c, std::ostream* out) { *out << c.name; }

const std::string kFffd = "\xEF\xBF\xBD";

std::vector<FailingRun> failing_runs() {
  return {
      {"ExitCodeOne", "fail-with-message.sh", {"x\n"}, 0, 60s, "FFmpeg failed: x\n"},
      {"ErrorOutputNotUtf8",
       "fail-with-message.sh",
       {"bad \xFF byte \xC3(\n"},
       0,
       60s,
       "FFmpeg failed: bad " + kFffd + " byte " + kFffd + "(\n"},
      {"EndsOnItsOwnSignal", "end-on-signal.sh", {}, 0, 60s, "FFmpeg failed: stopping myself\n"},
      {"ErrorOutputKeepsOnly1MiB",
       "flood-error-output.sh",
       {"3000000"},
       0,
       60s,
       "FFmpeg failed: " + std::string(1'048'576, 'e')},
      {"ExitsWithoutReadingItsInput",
       "exit-without-reading.sh",
       {},
       4 * kMiB,
       60s,
       "Broken pipe (os error 32)"},
      {"OneByteOver128MiB", "write-zeros.sh", {"134217729"}, 0, 60s, "FFmpeg output exceeds 128 MiB"},
      {"KeepsWritingPast128MiB", "write-zeros.sh", {"209715200"}, 0, 60s, "FFmpeg output exceeds 128 MiB"},
      // The time-out wins over the writer's broken pipe that the stop causes.
      {"RunsPastTheTimeLimit", "sleep-forever.sh", {}, 4 * kMiB, 300ms, "FFmpeg timed out after 60 seconds"},
      // A wrapper that does not exec, and what it starts: the stop reaches the child's whole
      // process group, and the run stops waiting for pipes held past the time limit.
      {"WrapperWaitsForItsChild",
       "hold-pipes.sh",
       {"wait"},
       4 * kMiB,
       300ms,
       "FFmpeg timed out after 60 seconds"},
      {"WrapperLeavesItsChildHoldingThePipes",
       "hold-pipes.sh",
       {"leave"},
       0,
       300ms,
       "FFmpeg timed out after 60 seconds"},
      {"WrapperChildLeavesTheGroup",
       "hold-pipes.sh",
       {"escape"},
       0,
       300ms,
       "FFmpeg timed out after 60 seconds"},
      {"NotExecutable",
       "exit-without-reading.sh",
       {},
       0,
       60s,
       "Could not start FFmpeg: Permission denied (os error 13)",
       fs::perms(0644)},
  };
}

class RunFfmpegFailure : public ::testing::TestWithParam<FailingRun> {};

TEST_P(RunFfmpegFailure, AnswersTheRunsErrorText) {
  const FailingRun& run = GetParam();
  FfmpegFolder folder;
  folder.install(run.fixture, "bin/ffmpeg", run.perms);
  const auto start = std::chrono::steady_clock::now();
  auto output = run_ffmpeg(run.arguments, std::string(run.input_bytes, 'i'), {run.time_limit});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), run.message);
  EXPECT_TRUE(testing::has_no_children());
  // Whatever the program leaves running, the run ends within its time limit, not when the last
  // holder of a pipe does.
  EXPECT_LT(elapsed, run.time_limit + kLateStop);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RunFfmpegFailure, ::testing::ValuesIn(failing_runs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunFfmpeg, MissingBuildStartsNothing) {
  FfmpegFolder folder;
  auto output = run_ffmpeg({"-version"}, "");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "FFmpeg is missing. Place an LGPL build in " + folder.path().string() +
                                "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.");
}

TEST(RunFfmpeg, TimeLimitStopsTheRunPromptly) {
  FfmpegFolder folder;
  folder.install("sleep-forever.sh");
  const auto start = std::chrono::steady_clock::now();
  auto output = run_ffmpeg({}, "", {500ms});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "FFmpeg timed out after 60 seconds");
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 500ms + kLateStop) << "not when the program ends";
}

// Waits a real minute: the limit of the program itself.
TEST(RunFfmpeg, DefaultTimeLimitIsSixtySeconds) {
  FfmpegFolder folder;
  folder.install("sleep-forever.sh");
  const auto start = std::chrono::steady_clock::now();
  auto output = run_ffmpeg({}, "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "FFmpeg timed out after 60 seconds");
  // A stop takes milliseconds: five seconds of slack still tell a minute from a longer limit.
  EXPECT_GE(elapsed, 60s);
  EXPECT_LT(elapsed, 65s);
  EXPECT_TRUE(testing::has_no_children());
}

// With SIGCHLD ignored the system reaps children by itself, so asking for the child's state
// fails; the run reports the system's text for that.
TEST(RunFfmpeg, AFailedQuestionForTheChildsStateIsTheResult) {
  FfmpegFolder folder;
  folder.install("echo-arguments-and-input.sh");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto output = run_ffmpeg({"x"}, std::string(2 * kMiB, 'i'));
  ::sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "No child processes (os error 10)");
}

TEST(RunFfmpeg, ReplacingTheExecutableTakesEffectAtTheNextRun) {
  FfmpegFolder folder;
  folder.install("echo-arguments-and-input.sh");
  auto first = run_ffmpeg({"one"}, "");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, std::string("one\0", 4));

  folder.install("fail-with-message.sh");
  auto second = run_ffmpeg({"replaced\n"}, "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "FFmpeg failed: replaced\n");

  fs::remove(folder.path() / "bin/ffmpeg");
  auto third = run_ffmpeg({"gone"}, "");
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().starts_with("FFmpeg is missing."));
}

TEST(RunFfmpeg, OverlappingRunsKeepTheirOwnStreams) {
  FfmpegFolder folder;
  folder.install("echo-arguments-and-input.sh");
  constexpr int kRuns = 6;
  std::vector<std::string> inputs;
  for (int i = 0; i < kRuns; ++i) inputs.push_back(random_bytes((i + 1) * kMiB, 100 + i));
  std::vector<std::optional<Result<std::string>>> outputs(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] { outputs[i].emplace(run_ffmpeg({std::to_string(i)}, inputs[i])); });
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(*outputs[i]) << outputs[i]->error();
    EXPECT_TRUE(outputs[i]->value() == nul_joined({std::to_string(i)}) + inputs[i]) << "run " << i;
  }
}

TEST(RunFfmpeg, FailingRunsLeaveNoProcessThreadOrDescriptorBehind) {
  FfmpegFolder folder;
  auto once_through_every_failure = [&] {
    for (const FailingRun& run : failing_runs()) {
      if (std::string_view(run.name) == "KeepsWritingPast128MiB") continue;  // same path as above
      folder.install(run.fixture, "bin/ffmpeg", run.perms);
      const std::chrono::milliseconds limit = std::min<std::chrono::milliseconds>(run.time_limit, 200ms);
      auto output = run_ffmpeg(run.arguments, std::string(run.input_bytes, 'i'), {limit});
      ASSERT_FALSE(output) << run.name;
    }
    fs::remove(folder.path() / "bin/ffmpeg");
    ASSERT_FALSE(run_ffmpeg({"-version"}, ""));
  };
  once_through_every_failure();  // lets the process settle its own lazily opened descriptors

  const std::size_t descriptors = testing::count_entries("/proc/self/fd");
  const std::size_t threads = testing::count_entries("/proc/self/task");
  for (int round = 0; round < 3; ++round) once_through_every_failure();
  EXPECT_EQ(testing::count_entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(testing::count_entries("/proc/self/task"), threads);
  EXPECT_TRUE(testing::has_no_children());
}

}  // namespace
}  // namespace wug::ffmpeg
