// Reading and saving a 500 MB sound: read_sound_file_bytes from the page cache, and the
// temporary-file save (write, full flush, rename) through write_sound_file's road.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sounds/read_sound_file.hpp"
#include "sounds/save_sound_file.hpp"
#include "sounds/temporary_file_save.hpp"

namespace {

constexpr std::size_t sound_bytes = 500'000'000;

// A folder with one 500 MB WAV-shaped file, made once for all benchmarks.
struct BenchFolder {
  std::string path;
  std::string file;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wug-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = std::filesystem::canonical(pattern).string();
    file = path + "/big.wav";
    // Written a megabyte at a time so that making the file holds no second copy in memory.
    std::string chunk(1'000'000, '\x11');
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < sound_bytes; written += chunk.size()) {
      if (written == 0) chunk.replace(0, 12, "RIFF\0\0\0\0WAVE", 12);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (written == 0) chunk.replace(0, 12, 12, '\x11');
    }
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadSoundFileBytes(benchmark::State& state) {
  const std::string& path = folder().file;
  {
    wug::sounds::SoundFiles warm;
    benchmark::DoNotOptimize(wug::sounds::read_sound_file_bytes(path, warm));  // into the page cache
  }
  for (auto _ : state) {
    wug::sounds::SoundFiles throwaway;
    auto bytes = wug::sounds::read_sound_file_bytes(path, throwaway);
    if (!bytes.ok()) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sound_bytes));
  // Run alone, about the size of the sound: the file is read straight into the answer's buffer.
  state.counters["peak_rss_MB"] = static_cast<double>(max_rss_kib()) / 1000.0;
}
BENCHMARK(BM_ReadSoundFileBytes)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_SaveThroughTemporaryFile(benchmark::State& state) {
  const std::string bytes(sound_bytes, '\x22');
  const std::string target = folder().path + "/saved.wav";
  for (auto _ : state) {
    auto saved = wug::sounds::save_through_temporary_file(target, bytes, wug::sounds::SaveMode::replace);
    if (!saved.ok()) state.SkipWithError(saved.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sound_bytes));
  // The peak resident size of the process in MB. Run alone (--benchmark_filter=Save) it stays at
  // about the size of the sound: the bytes are written from the caller's buffer, never copied.
  state.counters["peak_rss_MB"] = static_cast<double>(max_rss_kib()) / 1000.0;
}
BENCHMARK(BM_SaveThroughTemporaryFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriteSoundFileBlocking(benchmark::State& state) {
  std::string bytes(sound_bytes, '\x33');
  bytes.replace(0, 12, "RIFF\0\0\0\0WAVE", 12);
  const std::string target = folder().path + "/page-save.wav";
  wug::sounds::SoundFiles files;
  if (!wug::sounds::allow_path(files, target).ok()) std::abort();
  for (auto _ : state) {
    auto saved = wug::sounds::write_sound_file_blocking(files, target, bytes);
    if (!saved.ok()) state.SkipWithError(saved.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sound_bytes));
}
BENCHMARK(BM_WriteSoundFileBlocking)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
