#include "sounds/temporary_file_save.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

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

// The open temporary file; removed and closed unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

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

Status save_through_temporary_file(const std::string& target, std::string_view bytes, SaveMode mode) {
  const std::string folder = target_folder(target);
  const std::string folder_prefix = folder.back() == '/' ? folder : folder + '/';

  int fd = -1;
  std::string temporary_path;
  for (int attempt = 0; attempt < max_name_attempts && fd < 0; ++attempt) {
    temporary_path = folder_prefix + random_name();
    fd = ::open(temporary_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(at_path(os_error_text(errno), temporary_path));
  }
  if (fd < 0) return fail(at_path(messages::too_many_temporary_files, folder));
  TemporaryFile file(fd, temporary_path);

  if (auto written = write_all(file.fd(), bytes); !written) {
    return fail(at_path(written.error(), file.path()));
  }
  // fsync() is Linux's full flush: data and metadata reach the device before the move.
  if (::fsync(file.fd()) != 0) return fail(os_error_text(errno));

  if (mode == SaveMode::replace) {
    if (::rename(file.path().c_str(), target.c_str()) != 0) {
      return fail(messages::persist_failed + os_error_text(errno));
    }
  } else if (const int error = move_without_replacing(file.path(), target); error != 0) {
    return fail(messages::persist_failed + os_error_text(error));
  }
  file.keep();
  return {};
}

}  // namespace wug::sounds
