/*
 * Finds the FFmpeg executable afresh on every call. The base folder comes from the environment
 * variable or lies beside the running executable, and two candidate paths in it are tested with
 * stat.
 */
#include "ffmpeg/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "lib/text.hpp"
#include "ffmpeg/texts.hpp"
#include "lib/os_error.hpp"

namespace wug::ffmpeg {

namespace {

constexpr const char* kDirVariable = "WUGSOUND_FFMPEG_DIR";

// The running executable's path as the kernel reports it.
Result<std::string> executable_path() {
  std::vector<char> buffer(256);
  // readlink neither terminates nor reports a cut, so a result that fills the buffer is retried
  // with twice the room: 256, 512, and so on.
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(last_os_error_text());
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);  // possibly cut short: try again with more room
  }
}

// The path without its final component; none for an empty path or the root itself.
std::optional<std::string> parent_folder(const std::string& path) {
  // "/opt/x/wug" gives "/opt/x", "/wug" gives "/", a bare "wug" gives "" (a relative folder), and
  // "/" or "//" give none.
  std::string_view rest = path;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest == "/") return std::nullopt;
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return std::string("/");
  return std::string(rest.substr(0, slash));
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  // stat follows links, and directories and devices are not counted.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // An empty folder gives the name alone: "" and "bin" join to "bin", so an empty variable
  // searches "bin/ffmpeg" and "ffmpeg" relative to the working folder.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

Result<std::string> ffmpeg_base_folder() {
  if (const char* dir = std::getenv(kDirVariable)) return std::string(dir);
  auto exe = executable_path();
  if (!exe) return fail(exe.error());
  auto parent = parent_folder(*exe);
  if (!parent) return fail(std::string(texts::kNoAppFolder));
  return join_path(*parent, "ffmpeg");
}

Result<std::string> locate_ffmpeg() {
  auto base = ffmpeg_base_folder();
  if (!base) return base;
  for (const std::string& candidate :
       {join_path(join_path(*base, "bin"), "ffmpeg"), join_path(*base, "ffmpeg")}) {
    if (is_regular_file(candidate)) return candidate;
  }
  std::string message(texts::kMissingBefore);
  // The base is raw bytes, made into valid text for the message.
  message += lossy_utf8(*base);
  message += texts::kMissingAfter;
  return fail(std::move(message));
}

}  // namespace wug::ffmpeg
