// Reading a sound file for the page or an agent, and registering what the page read.
// Thread: any thread; meant for blocking-pool threads because it reads whole files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "sounds/sound_files.hpp"

namespace wug::sounds {

// Project reads stop here: one byte more than the largest valid project.
inline constexpr std::uint64_t project_read_limit = 536'870'913;

// The largest file a caller takes, and the sentence that refuses a larger one. The file is read
// through one byte more than max_bytes, so a file that grew after the caller looked at its size
// is refused too, without reading it whole.
struct ReadLimit {
  std::uint64_t max_bytes;
  const char* message;
};

enum class SoundKind { project, audio, unsupported };

// Classifies a path by its lowered extension.
SoundKind sound_kind(std::string_view path);

// The bytes of the file at an absolute path with a supported extension, read through its
// canonical path (projects are checked first); the canonical path is then added to `allowed`.
// Agents pass a throwaway list so that nothing is registered, and their size limit.
Result<std::string> read_sound_file_bytes(const std::string& path, SoundFiles& allowed,
                                          std::optional<ReadLimit> limit = std::nullopt);

}  // namespace wug::sounds
