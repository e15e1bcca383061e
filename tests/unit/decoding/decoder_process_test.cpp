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
#include <cstring>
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

// A decoder that stops answering (stopped here; a deadlock or a read that never returns looks the
// same) right after its start answer or at a later part is ended once it has said nothing for
// DecodingLimits::silence: the takes waiting fail with the sentence that says so, its process is
// killed and reaped, and the next decoding works.
TEST_F(DecoderProcesses, ADecoderThatStopsAnsweringIsEndedAfterTheSilenceAllowed) {
  for (const std::uint64_t taken_before : {0u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "stopped after " << taken_before << " parts");
    DecodingLimits limits;
    // It bounds the start as well, which under the sanitizers on a busy machine takes seconds.
    limits.silence = 5s;
    SoundDecodings decodings(limits, WUG_DECODER_PROGRAM);
    auto started = start_long(decodings);
    ASSERT_TRUE(started) << started.error();
    const auto [id, pid] = *started;
    for (std::uint64_t index = 0; index < taken_before; ++index) {
      auto part = read_decoded_part_blocking(decodings, id, index);
      ASSERT_TRUE(part && *part) << (part ? "the end" : part.error());
    }
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Two takes wait side by side, as the page's do.
    const auto asked = Clock::now();
    std::vector<std::future<Result<std::optional<shell::SharedBytes>>>> takes;
    for (std::uint64_t index : {taken_before, taken_before + 1}) {
      takes.push_back(std::async(std::launch::async,
                                 [&, index] { return read_decoded_part_blocking(decodings, id, index); }));
    }
    for (auto& take : takes) {
      if (take.wait_for(30s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);  // so that the takes end
        FAIL() << "a take still waits for the stopped decoder";
      }
      auto failed = take.get();
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), texts::decoder_stopped);
    }
    // Not before the silence allowed.
    EXPECT_GE(Clock::now() - asked, limits.silence);
    EXPECT_TRUE(reaped_within(pid, 5s));
    auto later = read_decoded_part_blocking(decodings, id, taken_before + 2);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), texts::decoder_stopped);
    expect_short_decodes(decodings);
  }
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

// A decoder that breaks the protocol (the stand-in decoder, started under the name of its fault)
// fails its one decoding with the one text and is ended; every descriptor it sent is closed, so
// this process holds as many as before; and the next decoding, with the real decoder, works.
class HostileDecoders : public DecoderProcesses, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileDecoders, FailTheirOneDecodingAndLeaveNoDescriptorBehind) {
  testing::TemporaryFolder here("wug-decoder");
  const std::filesystem::path program = here / GetParam();
  std::filesystem::create_symlink(WUG_STAND_IN_DECODER, program);
  const std::size_t before = open_descriptors();
  {
    SoundDecodings decodings({}, program);
    auto started = decode_sound_file_blocking(decodings, allowed_, short_flac());
    ASSERT_TRUE(started) << started.error();
    const auto id = id_of(*started);
    const pid_t pid = decodings.find(id)->pid();
    auto frames = frames_of(decodings, id);
    ASSERT_FALSE(frames) << "the decoding went to its end";
    EXPECT_EQ(frames.error(), texts::not_a_sound);
    EXPECT_TRUE(reaped_within(pid, 5s));
  }
  // The socket goes once the reader has reaped the decoder.
  const auto deadline = Clock::now() + 5s;
  while (open_descriptors() > before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_LE(open_descriptors(), before);
  SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
  expect_short_decodes(decodings);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileDecoders,
                         ::testing::Values("two-descriptors", "three-descriptors", "two-headers",
                                           "unsealed-part", "wrongly-sized-part", "unknown-request",
                                           "part-beyond-count", "answered-twice"),
                         [](const auto& info) {
                           std::string name = info.param;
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
