// Test support: a temporary folder named by WUGSOUND_FFMPEG_DIR, into which tests install the
// scripts of tests/fixtures/ffmpeg as the FFmpeg executable.
// Thread: the test's own thread; the environment variable is process-wide.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Relative, since the native benchmarks include this header without the tests folder on their path.
#include "../support/scoped_env.hpp"
#include "../support/temporary_folder.hpp"

namespace wug::testing {

inline constexpr const char* kFfmpegDirVariable = "WUGSOUND_FFMPEG_DIR";
inline constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";

inline std::filesystem::path ffmpeg_fixture(std::string_view name) {
  return std::filesystem::path(WUG_SOURCE_DIR) / "tests/fixtures/ffmpeg" / name;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary folder, named by WUGSOUND_FFMPEG_DIR while it lives.
class FfmpegFolder {
 public:
  FfmpegFolder() : folder_("wug-ffmpeg"), path_(folder_.path()), env_(kFfmpegDirVariable, path_.string()) {}
  FfmpegFolder(const FfmpegFolder&) = delete;
  FfmpegFolder& operator=(const FfmpegFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Copies a fixture script to `relative` (bin/ffmpeg by default) with the given permissions.
  std::filesystem::path install(std::string_view fixture, std::string_view relative = "bin/ffmpeg",
                                std::filesystem::perms perms = std::filesystem::perms(0755)) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(ffmpeg_fixture(fixture), target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, perms);
    return target;
  }

  // Makes `relative` a symbolic link to `target`.
  std::filesystem::path link(const std::filesystem::path& target,
                             std::string_view relative = "bin/ffmpeg") const {
    const auto at = path_ / relative;
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
    return at;
  }

  // Turns on the call log of the fixtures that keep one beside themselves.
  void start_call_log(std::string_view folder = "bin") const { write_file(call_log(folder), ""); }

  // The logged calls, each as its list of arguments.
  std::vector<std::vector<std::string>> calls(std::string_view folder = "bin") const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream log(read_file(call_log(folder)));
    std::vector<std::string> current;
    for (std::string line; std::getline(log, line);) {
      if (line == "--") {
        calls.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return calls;
  }

 private:
  std::filesystem::path call_log(std::string_view folder) const {
    return path_ / folder / "calls.log";
  }

  TemporaryFolder folder_;
  std::filesystem::path path_;
  ScopedEnv env_;
};

// Counts the entries of a /proc/self folder (open descriptors, threads).
inline std::size_t count_entries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// True when this process has no child left, reaped or not.
inline bool has_no_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace wug::testing
