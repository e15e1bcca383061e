#include "sounds/temporary_file_save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "lib/os_error.hpp"
#include "sounds/file_modes.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

constexpr std::string_view name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view temporary_prefix = ".tmp";
constexpr int random_characters = 6;
constexpr int max_name_attempts = 65'536;
constexpr std::size_t max_write = std::size_t{1} << 30;  // one write() moves at most 1 GiB

std::string random_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
  std::string name(temporary_prefix);
  for (int i = 0; i < random_characters; ++i) name += name_alphabet[pick(generator)];
  return name;
}

std::string at_path(const std::string& text, const std::string& path) {
  return text + " at path " + quoted_path(path);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), max_write));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (written == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Moves the file to target without replacing an existing one. Where the file system has no
// exclusive rename, a hard link under the target name (which also refuses an existing target)
// followed by removing the temporary name does the same.
int move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The folder with a slash at its end, ready for a name.
std::string folder_prefix(const std::string& target) {
  const std::string folder = target_folder(target);
  return folder.back() == '/' ? folder : folder + '/';
}

// Whether open() refused O_TMPFILE because the file system (or the kernel) cannot make unnamed
// files, rather than because of the folder.
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

std::string target_folder(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

Result<TemporaryFile> TemporaryFile::create(const std::string& target, Naming naming) {
  if (naming == Naming::unnamed_where_possible) {
    const int fd = ::open(target_folder(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(fd, target, "");
    if (!unnamed_files_unsupported(errno)) return fail(at_path(os_error_text(errno), target));
  }
  const std::string prefix = folder_prefix(target);
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    std::string path = prefix + random_name();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(fd, target, std::move(path));
    if (errno != EEXIST) return fail(at_path(os_error_text(errno), target));
  }
  return fail(at_path(messages::too_many_temporary_files, target));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      size_(other.size_),
      writing_from_(other.writing_from_),
      written_back_(other.written_back_) {}

TemporaryFile::~TemporaryFile() { remove(); }

void TemporaryFile::remove() {
  if (fd_ < 0) return;
  if (named()) ::unlink(path_.c_str());
  path_.clear();
  ::close(std::exchange(fd_, -1));
}

Status TemporaryFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes); !written) return fail(at_path(written.error(), target_));
  size_ += bytes.size();
  return {};
}

void TemporaryFile::start_writeback() {
  if (size_ == written_back_) return;
  // Only hints: where they fail, the final flush writes everything. What the last call started is
  // waited for first, so a long save never has more than about two parts waiting in memory for a
  // slow device: left to pile up, gigabytes of them make every allocation on the machine wait
  // while the system writes them out, the page's among them.
  // (A length of 0 would mean "to the end of the file".)
  if (written_back_ > writing_from_) {
    ::sync_file_range(fd_, static_cast<off_t>(writing_from_),
                      static_cast<off_t>(written_back_ - writing_from_),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  ::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                    SYNC_FILE_RANGE_WRITE);
  writing_from_ = written_back_;
  written_back_ = size_;
}

Status TemporaryFile::give_name() {
  // Linking through /proc needs no privilege; AT_EMPTY_PATH does the same where /proc is missing
  // but may ask for CAP_DAC_READ_SEARCH.
  const std::string through_proc = "/proc/self/fd/" + std::to_string(fd_);
  const std::string prefix = folder_prefix(target_);
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    std::string path = prefix + random_name();
    int linked = ::linkat(AT_FDCWD, through_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      path_ = std::move(path);
      return {};
    }
    if (errno != EEXIST) return fail(at_path(messages::persist_failed + os_error_text(errno), target_));
  }
  return fail(at_path(messages::too_many_temporary_files, target_));
}

Status TemporaryFile::persist(SaveMode mode) {
  // The file stays private while it is written; now that it is complete it takes the permissions
  // the target had, or those of a new file. (Where the file system keeps no permissions this
  // fails, and the file is saved as the file system shows it.)
  ::fchmod(fd_, saved_file_mode(target_));
  // fsync() is Linux's full flush: data and metadata reach the device before the move.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    remove();
    return fail(at_path(os_error_text(error), target_));
  }
  if (!named()) {
    if (auto given = give_name(); !given) {
      remove();
      return given;
    }
  }
  const int error = mode == SaveMode::replace ? (::rename(path_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                                              : move_without_replacing(path_, target_);
  if (error != 0) {
    remove();
    return fail(at_path(messages::persist_failed + os_error_text(error), target_));
  }
  path_.clear();  // the name is the target's now
  ::close(std::exchange(fd_, -1));
  return {};
}

Status save_through_temporary_file(const std::string& target, std::string_view bytes, SaveMode mode) {
  auto file = TemporaryFile::create(target);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->persist(mode);
}

}  // namespace wug::sounds
