// Decodings through the decoder program (wugsound-decoder), as the page's commands run them: a
// decoder that is killed or aborts fails its one decoding with the one text and the next decoding
// works; a decoding nobody asks anything of is ended; a program that cannot be started says the
// native decoder is not available; damaged files of every container each get an answer in bounded
// time; and no decoder is ever left behind as a zombie.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/sound_decodings.hpp"
#include "decoding/texts.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug::decoding {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t id_of(const std::string& answer) {
  return nlohmann::json::parse(answer)["id"].get<std::uint64_t>();
}

// The frames of every part of decoding `id`, taken in order to the end; or the failure.
Result<std::uint64_t> frames_of(SoundDecodings& decodings, std::uint64_t id) {
  std::uint64_t frames = 0;
  for (std::uint64_t index = 0;; ++index) {
    auto part = read_decoded_part_blocking(decodings, id, index);
    if (!part) return fail(part.error());
    if (!*part) return frames;
    auto bytes = (*part)->view();
    if (!bytes) return fail(bytes.error());
    std::uint32_t count = 0;
    std::memcpy(&count, bytes->data(), 4);
    frames += count;
  }
}

// Whether the process `pid` is gone and reaped (a zombie still answers signal 0).
bool reaped_within(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Whether no live process is left in the process group `group` (one the decoder led), within
// `limit`.
bool group_gone_within(pid_t group, Clock::duration limit) {
  const auto in_group = [group] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(entry.path() / "stat");
      const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      // After the name: state, parent, group.
      const std::size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      char state = 0;
      long parent = 0;
      long pgrp = 0;
      if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 &&
          pgrp == group && state != 'Z') {
        return true;
      }
    }
    return false;
  };
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!in_group()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The decoder program on slow or stuck storage: a script of its name in `folder` that starts it
// with the slow-reads library (slow_reads.cpp) and `settings` (WUG_READ_RATE, WUG_READ_STUCK_AT).
std::filesystem::path decoder_reading(const std::filesystem::path& folder, const std::string& settings) {
  const std::filesystem::path script = folder / "wugsound-decoder";
  // The sanitizers' runtime need not come first once a library is loaded before the program.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "export LD_PRELOAD=" << WUG_SLOW_READS << " " << settings << "\n"
                        << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n"
                        << "exec " << WUG_DECODER_PROGRAM << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// Whether this process has no ended child left unreaped, within `limit`.
bool no_zombies_within(Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class DecoderProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TemporaryFolder("wug-decoder");
    ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + long_flac() + " synth 60 sine 440 pinknoise vol 0.5"));
    ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + short_flac() + " synth 2 sine 440"));
    // Eight channels make short parts: about 2.7 s of sound each, 15 parts in all.
    ASSERT_TRUE(run("sox -n -r 48000 -c 8 -b 16 " + many_parts_flac() + " synth 40 sine 440"));
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string long_flac() { return *folder_ / "long.flac"; }
  static std::string short_flac() { return *folder_ / "short.flac"; }
  static std::string many_parts_flac() { return *folder_ / "many-parts.flac"; }

  // The short file decodes whole through `decodings`.
  static void expect_short_decodes(SoundDecodings& decodings) {
    auto started = decode_sound_file_blocking(decodings, allowed_, short_flac());
    ASSERT_TRUE(started) << started.error();
    auto frames = frames_of(decodings, id_of(*started));
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(*frames, 2u * 44100u);
  }

  // A decoding of the long file started through `decodings`: its id and its decoder's process.
  struct Started {
    std::uint64_t id = 0;
    pid_t pid = -1;
  };
  static Result<Started> start_long(SoundDecodings& decodings) {
    auto started = decode_sound_file_blocking(decodings, allowed_, long_flac());
    if (!started) return fail(started.error());
    const auto id = id_of(*started);
    return Started{id, decodings.find(id)->pid()};
  }

  static inline testing::TemporaryFolder* folder_ = nullptr;
  static inline sounds::SoundFiles allowed_;
};

TEST_F(DecoderProcesses, DecodeInADecoderThatIsReapedOnceTheSoundIsTaken) {
  SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
  auto started = start_long(decodings);
  ASSERT_TRUE(started) << started.error();
  const auto [id, pid] = *started;
  auto frames = frames_of(decodings, id);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 60u * 44100u);
  EXPECT_FALSE(decodings.find(id));
  EXPECT_TRUE(reaped_within(pid, 30s));
}

// A decoder that dies mid-decode, however it dies, fails the takes that wait and every later one
// with the one text; the next decoding works.
TEST_F(DecoderProcesses, ADecoderThatDiesFailsItsOneDecodingAndTheNextWorks) {
  for (const int signal : {SIGKILL, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    DecodingLimits limits;
    limits.parts_ahead = 2;
    SoundDecodings decodings(limits, WUG_DECODER_PROGRAM);
    auto started = start_long(decodings);
    ASSERT_TRUE(started) << started.error();
    const auto [id, pid] = *started;
    auto first = read_decoded_part_blocking(decodings, id, 0);
    ASSERT_TRUE(first && *first) << (first ? "the end" : first.error());
    // A take that waits for a part the decoder will not make while it runs ahead by two.
    auto waiting =
        std::async(std::launch::async, [&] { return read_decoded_part_blocking(decodings, id, 4); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), texts::not_a_sound);
    for (std::uint64_t later : {1u, 2u}) {
      auto again = read_decoded_part_blocking(decodings, id, later);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), texts::not_a_sound);
    }
    EXPECT_TRUE(reaped_within(pid, 30s));
    expect_short_decodes(decodings);
  }
}

// A decoder that runs but makes no progress (here a read of the file that never returns; a
// deadlock looks the same), in its start or at a later part, is ended once it has told nothing for
// DecodingLimits::silence: the start, or the takes waiting, fail with the sentence that says so,
// its process is killed and reaped, and the next decoding works.
TEST_F(DecoderProcesses, ADecoderThatMakesNoProgressIsEndedAfterTheSilenceAllowed) {
  const std::uint64_t size = std::filesystem::file_size(long_flac());
  // Its start waits for the first part, a fifth of the sound: reads stuck at a tenth of the file
  // hold the start up; at 45 % of it, the first two parts are made and no more. (The parsers look
  // at the file's middle as they recognise it.)
  struct Stuck {
    std::uint64_t at;
    std::optional<std::uint64_t> taken_before;  // none: the start is held up
  };
  for (const Stuck stuck : {Stuck{size / 10, std::nullopt}, Stuck{size * 9 / 20, 2}}) {
    SCOPED_TRACE(::testing::Message() << "stuck at byte " << stuck.at);
    testing::TemporaryFolder here("wug-decoder");
    DecodingLimits limits;
    // It bounds the start as well, which under the sanitizers on a busy machine takes seconds.
    limits.silence = 5s;
    SoundDecodings decodings(limits,
                             decoder_reading(here.path(), "WUG_READ_STUCK_AT=" + std::to_string(stuck.at)));
    const auto starting = Clock::now();
    auto started = start_long(decodings);
    if (!stuck.taken_before) {
      ASSERT_FALSE(started) << "the decoding started";
      EXPECT_EQ(started.error(), texts::decoder_stopped);
      EXPECT_GE(Clock::now() - starting, limits.silence);
      EXPECT_TRUE(no_zombies_within(5s));
      expect_short_decodes(decodings);
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    const auto [id, pid] = *started;
    for (std::uint64_t index = 0; index < *stuck.taken_before; ++index) {
      auto part = read_decoded_part_blocking(decodings, id, index);
      ASSERT_TRUE(part && *part) << (part ? "the end" : part.error());
    }
    // Two takes wait side by side, as the page's do.
    const auto asked = Clock::now();
    std::vector<std::future<Result<std::optional<shell::SharedBytes>>>> takes;
    for (std::uint64_t index : {*stuck.taken_before, *stuck.taken_before + 1}) {
      takes.push_back(std::async(std::launch::async,
                                 [&, index] { return read_decoded_part_blocking(decodings, id, index); }));
    }
    for (auto& take : takes) {
      if (take.wait_for(60s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);  // so that the takes end
        FAIL() << "a take still waits for the stuck decoder";
      }
      auto failed = take.get();
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), texts::decoder_stopped);
    }
    // Not before the silence allowed.
    EXPECT_GE(Clock::now() - asked, limits.silence);
    EXPECT_TRUE(reaped_within(pid, 20s));
    auto later = read_decoded_part_blocking(decodings, id, *stuck.taken_before + 2);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), texts::decoder_stopped);
    expect_short_decodes(decodings);
  }
}

// Time in which a decoder could not run is no verdict on it: a decoder stopped for longer than the
// silence allowed and its own stall limit (SIGSTOP, as a terminal's Ctrl+Z or a starved machine
// does), twice in the middle of a long sound, with takes waiting, goes on to the sound's end.
TEST_F(DecoderProcesses, ADecoderStoppedForAWhileGoesOnToTheEnd) {
  testing::TemporaryFolder here("wug-decoder");
  const std::string opus = here / "ten-minutes.opus";
  ASSERT_TRUE(
      run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 -ac 2 -c:a libopus "
          "-b:a 64k " +
          opus));
  DecodingLimits limits;
  limits.silence = 5s;
  SoundDecodings decodings(limits, WUG_DECODER_PROGRAM);
  auto started = decode_sound_file_blocking(decodings, allowed_, opus);
  ASSERT_TRUE(started) << started.error();
  const auto id = id_of(*started);
  const pid_t pid = decodings.find(id)->pid();
  // Parts taken in order, two asked at once as the page does. At two parts the decoder is stopped
  // for 8 s, and the next part is asked while it is: that take surely waits all along.
  std::uint64_t frames = 0;
  std::uint64_t next = 0;
  std::deque<std::future<Result<std::optional<shell::SharedBytes>>>> asked;
  const auto ask = [&] {
    asked.push_back(std::async(std::launch::async, [&, index = next++] {
      return read_decoded_part_blocking(decodings, id, index);
    }));
  };
  ask();
  for (std::uint64_t index = 0;; ++index) {
    if (index == 2 || index == 6) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      ask();
      std::this_thread::sleep_for(8s);
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
    } else {
      ask();
    }
    auto part = asked.front().get();
    asked.pop_front();
    ASSERT_TRUE(part) << "part " << index << ": " << part.error();
    if (!*part) break;
    auto bytes = (*part)->view();
    ASSERT_TRUE(bytes) << bytes.error();
    std::uint32_t count = 0;
    std::memcpy(&count, bytes->data(), 4);
    frames += count;
  }
  EXPECT_EQ(frames, 600u * 48000u);
}

// A decoder on slow storage (a network share) whose start alone, reading the whole file (an Ogg
// file is looked through for chained streams) and then starting its lanes one after another,
// takes far longer than the silence allowed, is seen to make progress and goes on to the end.
TEST_F(DecoderProcesses, ADecoderReadingSlowlyGoesOnToTheEnd) {
  testing::TemporaryFolder here("wug-decoder");
  const std::string ogg = here / "ten-minutes.ogg";
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + ogg + " synth 600 sine 440 pinknoise vol 0.5"));
  DecodingLimits limits;
  limits.silence = 5s;
  // The whole file in three times the silence allowed.
  const std::uint64_t rate = std::filesystem::file_size(ogg) / 15;
  SoundDecodings decodings(limits, decoder_reading(here.path(), "WUG_READ_RATE=" + std::to_string(rate)));
  const auto asked = Clock::now();
  auto started = decode_sound_file_blocking(decodings, allowed_, ogg);
  ASSERT_TRUE(started) << started.error();
  EXPECT_GT(Clock::now() - asked, 2 * limits.silence) << "the start was not slow";
  EXPECT_EQ(nlohmann::json::parse(*started)["lanes"].size(), lane_count);
  auto frames = frames_of(decodings, id_of(*started));
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 600u * 44100u);
}

// A decoding that nobody reads is ended after DecodingLimits::idle, and its decoder goes with it;
// one that is being read is not.
TEST_F(DecoderProcesses, ADecodingNobodyReadsIsEndedAfterTheIdleTime) {
  DecodingLimits limits;
  limits.idle = 2s;
  SoundDecodings decodings(limits, WUG_DECODER_PROGRAM);
  auto started = start_long(decodings);
  ASSERT_TRUE(started) << started.error();
  const auto [id, pid] = *started;
  EXPECT_TRUE(reaped_within(pid, 15 * limits.idle));
  EXPECT_FALSE(decodings.find(id));
  auto late = read_decoded_part_blocking(decodings, id, 0);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), texts::no_such_decoding);

  // Read slowly, but far more often than the idle time (a loaded machine may stretch each wait
  // well past its 300 ms): it is kept to its end. The reads take twice the idle time and reach well
  // past the parts made ahead before the idle time had passed, so each later one is made only
  // because the decoding was kept.
  auto read = decode_sound_file_blocking(decodings, allowed_, many_parts_flac());
  ASSERT_TRUE(read) << read.error();
  const auto read_id = id_of(*read);
  for (std::uint64_t index = 0; index < limits.parts_ahead + 10; ++index) {
    std::this_thread::sleep_for(300ms);
    auto part = read_decoded_part_blocking(decodings, read_id, index);
    ASSERT_TRUE(part && *part) << (part ? "the end" : part.error());
  }
  EXPECT_TRUE(decodings.find(read_id));
}

// The decoder holds none of the editor's descriptors: one this process opened without
// close-on-exec (as libraries in the editor do) is not open in it.
TEST_F(DecoderProcesses, ADecoderHoldsNoDescriptorOfTheEditor) {
  testing::TemporaryFolder here("wug-decoder");
  const std::filesystem::path marker = here / "editor-only";
  std::ofstream(marker) << "the editor's own";
  const int inherited = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(inherited, 0);
  SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
  auto started = decode_sound_file_blocking(decodings, allowed_, long_flac());
  ::close(inherited);
  ASSERT_TRUE(started) << started.error();
  const pid_t pid = decodings.find(id_of(*started))->pid();
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  // Its socket is there (and the file it decodes), the editor's file is not.
  EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                          [](const std::string& target) { return target.rfind("socket:", 0) == 0; }));
  EXPECT_TRUE(std::find(targets.begin(), targets.end(), long_flac()) != targets.end());
  EXPECT_TRUE(std::find(targets.begin(), targets.end(), marker.string()) == targets.end())
      << "the decoder holds " << marker;
}

TEST_F(DecoderProcesses, ADecoderProgramThatCannotStartSaysTheNativeDecoderIsNotAvailable) {
  testing::TemporaryFolder here("wug-decoder");
  // A program that ends before it says it has started (as one whose libraries are missing does).
  const std::string not_a_program = here / "wugsound-decoder";
  std::ofstream(not_a_program) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(not_a_program, std::filesystem::perms::owner_all);
  for (const std::string& program : {std::string(), here / "missing", not_a_program}) {
    SoundDecodings decodings({}, program);
    auto started = decode_sound_file_blocking(decodings, allowed_, short_flac());
    ASSERT_FALSE(started) << program;
    EXPECT_EQ(started.error().rfind(texts::decoder_unavailable, 0), 0u) << started.error();
  }
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// A decoder that breaks the protocol or announces what the editor does not take (the stand-in
// decoder, started under the name of its fault) fails its one decoding, at its start or at a take,
// with the one text (or, one that only says it made no progress, with the sentence that it
// stopped answering) and is ended with every process it started; every descriptor it sent is
// closed, so this process holds as many as before; and the next decoding, with the real decoder,
// works.
struct HostileDecoder {
  const char* fault;
  enum class FailsAt { start, take } fails_at;
  const char* failure;
};

void PrintTo(const HostileDecoder& hostile, std::ostream* out) { *out << hostile.fault; }

class HostileDecoders : public DecoderProcesses, public ::testing::WithParamInterface<HostileDecoder> {};

TEST_P(HostileDecoders, FailTheirOneDecodingAndLeaveNothingBehind) {
  const HostileDecoder& hostile = GetParam();
  testing::TemporaryFolder here("wug-decoder");
  const std::filesystem::path program = here / hostile.fault;
  std::filesystem::create_symlink(WUG_STAND_IN_DECODER, program);
  const std::size_t before = open_descriptors();
  {
    DecodingLimits limits;
    limits.silence = 3s;
    SoundDecodings decodings(limits, program);
    auto started = decode_sound_file_blocking(decodings, allowed_, short_flac());
    if (hostile.fails_at == HostileDecoder::FailsAt::start) {
      ASSERT_FALSE(started) << "the decoding started";
      EXPECT_EQ(started.error(), hostile.failure);
    } else {
      ASSERT_TRUE(started) << started.error();
      const auto id = id_of(*started);
      const pid_t pid = decodings.find(id)->pid();
      auto taking = std::async(std::launch::async, [&] { return frames_of(decodings, id); });
      if (taking.wait_for(60s) != std::future_status::ready) {
        ::kill(-pid, SIGKILL);  // so that the takes end
        FAIL() << "a take still waits for the decoder";
      }
      auto frames = taking.get();
      ASSERT_FALSE(frames) << "the decoding went to its end";
      EXPECT_EQ(frames.error(), hostile.failure);
      EXPECT_TRUE(reaped_within(pid, 20s));
      EXPECT_TRUE(group_gone_within(pid, 20s));
    }
  }
  // The socket goes once the reader has reaped the decoder, which may take a while to end on a
  // loaded machine (a sanitized process's memory is large).
  const auto deadline = Clock::now() + 30s;
  while (open_descriptors() > before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_LE(open_descriptors(), before);
  SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
  expect_short_decodes(decodings);
}

constexpr auto at_start = HostileDecoder::FailsAt::start;
constexpr auto at_take = HostileDecoder::FailsAt::take;

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileDecoders,
    ::testing::Values(HostileDecoder{"two-descriptors", at_take, texts::not_a_sound},
                      HostileDecoder{"three-descriptors", at_take, texts::not_a_sound},
                      HostileDecoder{"two-headers", at_take, texts::not_a_sound},
                      HostileDecoder{"unsealed-part", at_take, texts::not_a_sound},
                      HostileDecoder{"wrongly-sized-part", at_take, texts::not_a_sound},
                      HostileDecoder{"unknown-request", at_take, texts::not_a_sound},
                      HostileDecoder{"part-beyond-count", at_take, texts::not_a_sound},
                      HostileDecoder{"answered-twice", at_take, texts::not_a_sound},
                      HostileDecoder{"made-beyond-reach", at_take, texts::not_a_sound},
                      HostileDecoder{"fork-and-exit", at_take, texts::not_a_sound},
                      HostileDecoder{"unmoving-progress", at_take, texts::decoder_stopped},
                      HostileDecoder{"huge-rate", at_start, texts::not_a_sound},
                      HostileDecoder{"rate-beyond-32-bits", at_start, texts::not_a_sound},
                      HostileDecoder{"eight-thousand-lanes", at_start, texts::not_a_sound},
                      HostileDecoder{"equal-lanes", at_start, texts::not_a_sound}),
    [](const auto& info) {
      std::string name = info.param.fault;
      std::erase(name, '-');
      return name;
    });

// Damaged files of every container the decoder reads (seeded byte mutations of short files): each
// decodes or fails with the one text, within a bounded time, and the editor's process is never
// taken down with a decoder.
TEST_F(DecoderProcesses, DamagedFilesOfEveryContainerEachGetAnAnswer) {
  testing::TemporaryFolder here("wug-decoder");
  const std::string source = here / "source.wav";
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + source + " synth 1.5 sine 440 pinknoise vol 0.5"));
  const struct {
    const char* file;
    const char* encode;
  } encodings[] = {
      {"a.mp3", "-c:a libmp3lame -b:a 128k"},
      {"a.ogg", "-c:a libvorbis"},
      {"a.opus", "-c:a libopus"},
      {"a.flac", "-c:a flac"},
      {"a.m4a", "-c:a aac"},
      {"a.webm", "-c:a libopus"},
      {"a.wav", "-c:a pcm_s16le"},
  };
  DecodingLimits limits;
  limits.stall = 1s;
  SoundDecodings decodings(limits, WUG_DECODER_PROGRAM);
  std::mt19937 random(20261213);
  std::size_t decoded = 0;
  std::size_t refused = 0;
  for (const auto& encoding : encodings) {
    const std::string encoded = here / encoding.file;
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + encoding.encode + " " + encoded))
        << encoding.file;
    const std::string clean = file_bytes(encoded);
    std::vector<std::future<Result<std::uint64_t>>> answers;
    for (int variant = 0; variant < 6; ++variant) {
      std::string bytes = clean;
      // A few bytes changed, a stretch overwritten or the file cut short, more of it each time.
      std::uniform_int_distribution<std::size_t> anywhere(0, bytes.size() - 1);
      for (int n = 0; n < 1 + variant * 4; ++n) bytes[anywhere(random)] = static_cast<char>(random());
      if (variant % 2 == 1) {
        const std::size_t at = anywhere(random);
        for (std::size_t i = at; i < std::min(bytes.size(), at + 64); ++i)
          bytes[i] = static_cast<char>(random());
      }
      if (variant >= 4) bytes.resize(anywhere(random));
      answers.push_back(std::async(std::launch::async, [&decodings, bytes]() -> Result<std::uint64_t> {
        auto started = decode_sound_bytes_blocking(decodings, bytes);
        if (!started) return fail(started.error());
        return frames_of(decodings, id_of(*started));
      }));
    }
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << encoding.file;
      auto frames = answer.get();
      if (frames) {
        ++decoded;
      } else {
        ++refused;
        EXPECT_EQ(frames.error(), texts::not_a_sound) << encoding.file;
      }
    }
  }
  // Both ends of the corpus are there: some damage is decoded through, some refused.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(no_zombies_within(30s));
}

}  // namespace
}  // namespace wug::decoding
