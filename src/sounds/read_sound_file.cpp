/*
 * Reads, copies or opens a sound file for the page or an agent, and registers its canonical path
 * in the allow-list only once everything has succeeded. Each entry point first runs kind_to_read
 * on the path as given, then resolves it with canonical_path and touches only the canonical name.
 * A project is read whole and checked before any part is cut from it, while an audio file's part
 * is read or copied alone. allow_path is the last step in every function, so a failed read leaves
 * the allow-list unchanged.
 */
#include "sounds/read_sound_file.hpp"

#include <algorithm>
#include <array>

#include "sounds/checks.hpp"
#include "sounds/file_reading.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

// Compared with lowercase_extension's result, so entries must be lower case; "wugs" is matched
// separately as a project.
constexpr std::array<std::string_view, 9> audio_extensions = {"wav",  "mp3", "ogg", "oga", "opus",
                                                              "flac", "m4a", "aac", "webm"};

// The kind of the sound at a path that a read may go on with: an absolute path with a supported
// extension. The kind comes from the name as given, before any link is resolved.
Result<SoundKind> kind_to_read(const std::string& path) {
  // Relative and empty paths are refused before the file system is touched.
  if (path.empty() || path.front() != '/') return fail(messages::path_not_absolute);
  const SoundKind kind = sound_kind(path);
  if (kind == SoundKind::unsupported) return fail(messages::unsupported_file);
  return kind;
}

}  // namespace

SoundKind sound_kind(std::string_view path) {
  const std::string extension = lowercase_extension(path);
  if (extension == "wugs") return SoundKind::project;
  for (const auto audio : audio_extensions) {
    if (extension == audio) return SoundKind::audio;
  }
  return SoundKind::unsupported;
}

Result<std::string> read_sound_file_bytes(const std::string& path, SoundFiles& allowed,
                                          std::optional<ReadLimit> limit, ByteRange range) {
  const auto kind = kind_to_read(path);
  if (!kind) return fail(kind.error());
  auto canonical = canonical_path(path);
  if (!canonical) return fail(canonical.error());

  const bool project = *kind == SoundKind::project;
  // An audio file's part is read alone; a project is read whole, for its check.
  const ByteRange read = project ? ByteRange{} : range;
  std::uint64_t read_limit = project ? project_read_limit : read.length;
  // One byte past max_bytes is enough to detect an oversized file: with max_bytes 100 at most 101
  // bytes are read, and 101 returned bytes fail the size check below.
  if (limit) read_limit = std::min(read_limit, limit->max_bytes + 1);
  auto bytes = read_file_bytes(*canonical, read_limit, read.offset);
  if (!bytes) return bytes;
  if (limit && bytes->size() > limit->max_bytes) return fail(limit->message);
  if (project) {
    // The check sees the resolved name, so a .wugs link to another kind of file fails here.
    if (auto checked = check_project_file(*canonical, *bytes); !checked) return fail(checked.error());
    // Cuts the requested part from the checked bytes: with 1000 bytes, offset 900 and length 500,
    // start is 900 and the part is the last 100 bytes; an offset of 2000 clamps start to 1000 and
    // gives an empty string.
    if (range.offset > 0 || range.length < bytes->size()) {
      const std::uint64_t start = std::min<std::uint64_t>(range.offset, bytes->size());
      *bytes = bytes->substr(static_cast<std::size_t>(start),
                             static_cast<std::size_t>(std::min(range.length, bytes->size() - start)));
    }
  }
  if (auto added = allow_path(allowed, *canonical); !added) return fail(added.error());
  return bytes;
}

Result<bool> copy_sound_file_part(const std::string& path, SoundFiles& allowed, ByteRange range,
                                  const PartCopier& copy) {
  const auto kind = kind_to_read(path);
  if (!kind) return fail(kind.error());
  // Answers before resolving or opening anything, so nothing is registered for a project.
  if (*kind == SoundKind::project) return false;
  auto canonical = canonical_path(path);
  if (!canonical) return fail(canonical.error());
  auto opened = open_regular_file(*canonical);
  if (!opened) return fail(opened.error());
  // A 1000-byte file with offset 1200 has 0 available, so copy is asked for 0 bytes instead of an
  // underflowed count.
  const std::uint64_t available = opened->size > range.offset ? opened->size - range.offset : 0;
  if (auto copied = copy(opened->file.get(), range.offset, std::min(range.length, available)); !copied) {
    return fail(copied.error());
  }
  if (auto added = allow_path(allowed, *canonical); !added) return fail(added.error());
  return true;
}

Result<OpenedFile> open_audio_file(const std::string& path, SoundFiles& allowed) {
  const auto kind = kind_to_read(path);
  if (!kind) return fail(kind.error());
  // Unlike copy_sound_file_part, which answers false for a project, this treats a project as a
  // failure.
  if (*kind != SoundKind::audio) return fail(messages::unsupported_file);
  auto canonical = canonical_path(path);
  if (!canonical) return fail(canonical.error());
  auto opened = open_regular_file(*canonical);
  if (!opened) return fail(opened.error());
  if (auto added = allow_path(allowed, *canonical); !added) return fail(added.error());
  return opened;
}

}  // namespace wug::sounds
