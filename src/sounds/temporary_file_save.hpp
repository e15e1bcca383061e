// Saving through a temporary file: a new file in the target's folder is written, flushed to the
// storage device and then moved over the target, so the target always holds either its old bytes
// or the complete new ones. The file has no name while it is written (O_TMPFILE), so a process
// that ends mid-save leaves nothing behind; it gets a ".tmp" name only when it is complete, just
// before the move. Where the file system cannot make unnamed files it is named from the start.
// Failure texts name the target, never the temporary file.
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

// How a temporary file is made: unnamed where the file system can, or named from the start (what
// the fallback does, also for tests on file systems that can make unnamed files).
enum class Naming { unnamed_where_possible, named };

// A new file in the target's folder, written from its start. Removed when it goes unless it was
// moved into place.
class TemporaryFile {
 public:
  // Makes the file for target (an absolute path whose folder is canonical), permissions 0600.
  static Result<TemporaryFile> create(const std::string& target,
                                      Naming naming = Naming::unnamed_where_possible);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // Whether the file has a name in the folder yet (only where it could not be made unnamed).
  bool named() const { return !path_.empty(); }

  // Appends bytes.
  Status write(std::string_view bytes);
  // Asks the system to start writing what has been written since the last call to the device,
  // after waiting for what that call started; a long save then leaves less for its final flush
  // and holds little unwritten data in memory.
  void start_writeback();
  // Flushes the file to the storage device, gives it its final permissions (saved_file_mode) and
  // moves it over the target. On failure the file is removed and the target is untouched.
  Status persist(SaveMode mode);

 private:
  TemporaryFile(int fd, std::string target, std::string path)
      : fd_(fd), target_(std::move(target)), path_(std::move(path)) {}
  // Links the unnamed file under a fresh ".tmp" name (exclusively: an existing name is never
  // taken).
  Status give_name();
  void remove();

  int fd_ = -1;
  std::string target_;
  std::string path_;  // the file's name in the folder; empty while it has none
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
