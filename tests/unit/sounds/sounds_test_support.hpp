// Helpers shared by the sound-file tests: a temporary folder and project/WAV byte builders.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unit/support/temporary_folder.hpp"

namespace wug::sounds::testing {

using wug::testing::TemporaryFolder;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned permissions_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Names in the folder that start with ".tmp" (left-over temporary files).
inline int temporary_files_in(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tmp")) ++count;
  }
  return count;
}

// The permissions of the files in the folder that this process holds open, named or not (a file
// being written before it has a name shows in /proc as "<folder>/#<inode> (deleted)").
inline std::vector<unsigned> open_file_permissions_in(const std::string& folder) {
  std::vector<unsigned> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string file = std::filesystem::read_symlink(entry.path(), error).string();
    struct stat info {};
    if (!error && file.starts_with(folder + "/") && ::stat(entry.path().c_str(), &info) == 0)
      found.push_back(info.st_mode & 07777);
  }
  return found;
}

inline int open_files_in(const std::string& folder) {
  return static_cast<int>(open_file_permissions_in(folder).size());
}

inline std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// Project framing around a header text: magic, header length, header, zero padding to a multiple
// of four, then data_bytes zero bytes of samples.
inline std::string project_bytes(const std::string& header, std::uint64_t data_bytes) {
  std::string bytes = "WUGS0001" + le32(static_cast<std::uint32_t>(header.size())) + header;
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  bytes.resize(bytes.size() + data_bytes, '\0');
  return bytes;
}

// A project whose one layer has these frames and channels, with matching sample data.
inline std::string one_layer_project(std::uint64_t frames, std::uint64_t channels) {
  const std::string header = R"({"activeIndex":0,"bitDepth":16,"layers":[{"channelCount":)" +
                             std::to_string(channels) + R"(,"enabled":true,"frames":)" +
                             std::to_string(frames) + R"(,"name":"Layer 1","sampleRate":48000}]})";
  return project_bytes(header, frames * channels * 4);
}

// The smallest well-formed WAV header (44 bytes) followed by data_bytes bytes.
inline std::string wav_bytes(std::size_t data_bytes, char fill = '\0') {
  std::string bytes = "RIFF" + le32(static_cast<std::uint32_t>(36 + data_bytes)) + "WAVEfmt " + le32(16);
  bytes +=
      std::string("\x01\x00\x01\x00", 4) + le32(48000) + le32(96000) + std::string("\x02\x00\x10\x00", 4);
  bytes += "data" + le32(static_cast<std::uint32_t>(data_bytes));
  bytes.append(data_bytes, fill);
  return bytes;
}

}  // namespace wug::sounds::testing
