// Saving through a temporary file: a new file in the target's folder is written, flushed to the
// storage device and then moved over the target, so the target always holds either its old bytes
// or the complete new ones.
// Thread: any thread; meant for blocking-pool threads because it waits for the device. One
// TemporaryFile is used by one thread at a time and may move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::sounds {

enum class SaveMode {
  replace,     // an existing target is replaced in one step
  no_clobber,  // an existing target fails the move with error 17 and is left as it is
};

// A new file under a fresh ".tmp" name in a folder, written from its start. Removed when it goes
// unless it was moved into place.
class TemporaryFile {
 public:
  // Makes the file in `folder` (exclusive creation, 0600). The failure text names the file (or
  // the folder when every name tried exists).
  static Result<TemporaryFile> create(const std::string& folder);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Bytes written so far.
  std::uint64_t size() const { return size_; }

  // Appends bytes; the failure text names the file.
  Status write(std::string_view bytes);
  // Asks the system to start writing what has been written since the last call to the device,
  // after waiting for what that call started; a long save then leaves less for its final flush
  // and holds little unwritten data in memory.
  void start_writeback();
  // Flushes the file to the storage device and moves it to target (in target's folder). On
  // failure the file is removed and target is untouched.
  Status persist(const std::string& target, SaveMode mode);

 private:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void remove();

  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  // The range the last start_writeback started: [writing_from_, written_back_).
  std::uint64_t writing_from_ = 0;
  std::uint64_t written_back_ = 0;
};

// Writes bytes to target (an absolute path whose folder is canonical). On every failure the
// temporary file is removed and the target is untouched.
Status save_through_temporary_file(const std::string& target, std::string_view bytes, SaveMode mode);

// The folder part of a canonical target path ("/a/b.wav" -> "/a", "/b.wav" -> "/").
std::string target_folder(const std::string& target);

}  // namespace wug::sounds
