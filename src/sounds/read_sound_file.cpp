#include "sounds/read_sound_file.hpp"

#include <algorithm>
#include <array>

#include "sounds/checks.hpp"
#include "sounds/file_reading.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

constexpr std::array<std::string_view, 9> audio_extensions = {"wav",  "mp3", "ogg", "oga", "opus",
                                                              "flac", "m4a", "aac", "webm"};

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
                                          std::optional<ReadLimit> limit) {
  if (path.empty() || path.front() != '/') return fail(messages::path_not_absolute);
  // The kind comes from the name as given, before any link is resolved.
  const SoundKind kind = sound_kind(path);
  if (kind == SoundKind::unsupported) return fail(messages::unsupported_file);
  auto canonical = canonical_path(path);
  if (!canonical) return fail(canonical.error());

  std::uint64_t read_limit = kind == SoundKind::project ? project_read_limit : UINT64_MAX;
  if (limit) read_limit = std::min(read_limit, limit->max_bytes + 1);
  auto bytes = read_file_bytes(*canonical, read_limit);
  if (!bytes) return bytes;
  if (limit && bytes->size() > limit->max_bytes) return fail(limit->message);
  if (kind == SoundKind::project) {
    // The check sees the resolved name, so a .wugs link to another kind of file fails here.
    if (auto checked = check_project_file(*canonical, *bytes); !checked) return fail(checked.error());
  }
  if (auto added = allow_path(allowed, *canonical); !added) return fail(added.error());
  return bytes;
}

}  // namespace wug::sounds
