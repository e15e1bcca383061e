// Resampling 60 s of stereo 44.1 kHz audio to 48 kHz: through the bridge (the LGPL stand-in
// script in a temporary WUGSOUND_FFMPEG_DIR, which hands the conversion to /usr/bin/ffmpeg) and
// by calling /usr/bin/ffmpeg directly on the same audio stored as files, in the same run.
// The bridge's cost is the two probe runs plus a conversion over pipes; compare
// BM_ResampleThroughBridge with BM_DirectSystemFfmpeg + BM_ProbeThroughBridge, or read the
// interleaved BM_BridgeAgainstDirectPlusProbe (target: ratio at most 1.1).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "../../unit/ffmpeg/ffmpeg_folder.hpp"
#include "../../unit/ffmpeg/wav_test_audio.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/resample.hpp"
#include "ffmpeg/run.hpp"

extern char** environ;

namespace {

using wug::testing::FfmpegFolder;

constexpr std::uint32_t kTargetRate = 48000;

struct Setup {
  FfmpegFolder folder;
  std::string wav = wug::testing::sine_wav(44100, 2, 60.0, 1000.0);
  std::filesystem::path input_file = folder.path() / "input.wav";
  std::filesystem::path output_file = folder.path() / "output.wav";

  Setup() {
    folder.install("lgpl-wrapper.sh");
    wug::testing::write_file(input_file, wav);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_ResampleThroughBridge(benchmark::State& state) {
  Setup& s = setup();
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto converted = wug::ffmpeg::convert_sample_rate(s.wav, kTargetRate);
    if (!converted) {
      state.SkipWithError(converted.error().c_str());
      return;
    }
    out_bytes = converted->size();
    benchmark::DoNotOptimize(converted->data());
  }
  state.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
}

void BM_ConversionRunOnly(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto converted = wug::ffmpeg::run_ffmpeg(wug::ffmpeg::conversion_arguments(kTargetRate), s.wav);
    if (!converted) {
      state.SkipWithError(converted.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(converted->data());
  }
}

void BM_ProbeThroughBridge(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    auto info = wug::ffmpeg::probe_ffmpeg();
    if (!info) {
      state.SkipWithError(info.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(info->path.data());
  }
}

// /usr/bin/ffmpeg from file to file with the same conversion options, waited for directly.
class DirectCall {
 public:
  explicit DirectCall(const Setup& s)
      : arguments_{wug::testing::kSystemFfmpeg,
                   "-nostdin",
                   "-y",
                   "-v",
                   "error",
                   "-f",
                   "wav",
                   "-i",
                   s.input_file.string(),
                   "-map",
                   "0:a:0",
                   "-ar",
                   std::to_string(kTargetRate),
                   "-c:a",
                   "pcm_f32le",
                   "-f",
                   "wav",
                   s.output_file.string()} {
    for (auto& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
  }

  bool operator()() {
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv_[0], nullptr, nullptr, argv_.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
};

void BM_DirectSystemFfmpeg(benchmark::State& state) {
  Setup& s = setup();
  DirectCall direct(s);
  for (auto _ : state) {
    if (!direct()) {
      state.SkipWithError("/usr/bin/ffmpeg failed");
      return;
    }
  }
  state.counters["output_MB"] =
      static_cast<double>(std::filesystem::file_size(s.output_file)) / 1e6;
}

// For reference: the same 18 arguments as the bridge passes, with /usr/bin/ffmpeg between two
// `cat` processes in a shell pipeline, i.e. what FFmpeg itself costs when it reads and writes
// pipes instead of files.
std::string shell_pipeline(const Setup& s) {
  std::string command = "cat '" + s.input_file.string() + "' | " + wug::testing::kSystemFfmpeg;
  for (const auto& argument : wug::ffmpeg::conversion_arguments(kTargetRate)) {
    command += " " + argument;
  }
  return command + " | cat > /dev/null";
}

void BM_SystemFfmpegBetweenShellPipes(benchmark::State& state) {
  const std::string command = shell_pipeline(setup());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the shell pipeline failed");
      return;
    }
  }
}

// The three measurements side by side in every iteration, so that load from other programs hits
// them alike. Reports the medians, the median of bridge / (direct + probe) per iteration, and
// the same against the shell pipeline instead of the file-to-file call.
void BM_BridgeAgainstDirectPlusProbe(benchmark::State& state) {
  Setup& s = setup();
  DirectCall direct(s);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const std::string pipeline = shell_pipeline(s);
  std::vector<double> direct_ms, pipes_ms, probe_ms, bridge_ms, ratios, ratios_to_pipes;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool direct_ok = direct();
    const auto t1 = Clock::now();
    const bool pipes_ok = std::system(pipeline.c_str()) == 0;
    const auto t2 = Clock::now();
    auto info = wug::ffmpeg::probe_ffmpeg();
    const auto t3 = Clock::now();
    auto converted = wug::ffmpeg::convert_sample_rate(s.wav, kTargetRate);
    const auto t4 = Clock::now();
    if (!direct_ok || !pipes_ok || !info || !converted) {
      state.SkipWithError("a conversion failed");
      return;
    }
    direct_ms.push_back(ms(t1 - t0));
    pipes_ms.push_back(ms(t2 - t1));
    probe_ms.push_back(ms(t3 - t2));
    bridge_ms.push_back(ms(t4 - t3));
    ratios.push_back(bridge_ms.back() / (direct_ms.back() + probe_ms.back()));
    ratios_to_pipes.push_back(bridge_ms.back() / (pipes_ms.back() + probe_ms.back()));
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["direct_ms"] = median(direct_ms);
  state.counters["probe_ms"] = median(probe_ms);
  state.counters["bridge_ms"] = median(bridge_ms);
  state.counters["pipes_ms"] = median(pipes_ms);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_to_pipes"] = median(ratios_to_pipes);
}

BENCHMARK(BM_DirectSystemFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SystemFfmpegBetweenShellPipes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConversionRunOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeAgainstDirectPlusProbe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

}  // namespace
