#include "sounds/temporary_file_save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "lib/os_error.hpp"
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

}  // namespace

std::string target_folder(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

Result<TemporaryFile> TemporaryFile::create(const std::string& folder) {
  const std::string folder_prefix = folder.back() == '/' ? folder : folder + '/';
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    std::string path = folder_prefix + random_name();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFile(fd, std::move(path));
    if (errno != EEXIST) return fail(at_path(os_error_text(errno), path));
  }
  return fail(at_path(messages::too_many_temporary_files, folder));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      writing_from_(other.writing_from_),
      written_back_(other.written_back_) {}

TemporaryFile::~TemporaryFile() { remove(); }

void TemporaryFile::remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

Status TemporaryFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes); !written) return fail(at_path(written.error(), path_));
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

Status TemporaryFile::persist(const std::string& target, SaveMode mode) {
  // fsync() is Linux's full flush: data and metadata reach the device before the move.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    remove();
    return fail(os_error_text(error));
  }
  const int error = mode == SaveMode::replace ? (::rename(path_.c_str(), target.c_str()) == 0 ? 0 : errno)
                                              : move_without_replacing(path_, target);
  if (error != 0) {
    remove();
    return fail(messages::persist_failed + os_error_text(error));
  }
  ::close(std::exchange(fd_, -1));
  return {};
}

Status save_through_temporary_file(const std::string& target, std::string_view bytes, SaveMode mode) {
  auto file = TemporaryFile::create(target_folder(target));
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->persist(target, mode);
}

}  // namespace wug::sounds
