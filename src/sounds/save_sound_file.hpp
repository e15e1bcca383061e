// Saving sound files: the page's write_sound_file and the agents' write_exported_wav.
// Thread: any thread; the writers are meant for blocking-pool threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/result.hpp"
#include "sounds/opened_sound.hpp"
#include "sounds/sound_files.hpp"

namespace wug::sounds {

inline constexpr std::uint64_t max_exported_wav_bytes = 67'108'864;  // 64 MiB
inline constexpr const char* path_header = "x-wug-path";

// The target path text of a write_sound_file call: its x-wug-path header (names in lower case)
// decoded from strict Base64 and checked as UTF-8. The path is checked before the body.
Result<std::string> decode_save_path_header(const std::map<std::string, std::string>& headers);

// The whole check of a write_sound_file call before its blocking job: the path text, then that
// the body came as raw bytes (raw_body false: the call carried JSON).
Result<std::string> check_save_request(const std::map<std::string, std::string>& headers, bool raw_body);

// The checks of a save before anything is written: the target that `path` names, which must be
// in the allow-list, and the content check that its extension asks for (of the file's first
// bytes, for a save in parts). Answers the target.
Result<std::string> check_save_target(SoundFiles& allowed, const std::string& path, std::string_view bytes);

// Saves bytes to a target in the allow-list, after the content check that its extension asks for.
Result<OpenedSound> write_sound_file_blocking(SoundFiles& allowed, const std::string& path,
                                              std::string_view bytes);

// Saves an agent's WAV export (at most 64 MiB) without consulting the allow-list; replaces an
// existing file only when overwrite is true. Answers the number of bytes written.
Result<std::uint64_t> write_exported_wav(const std::string& path, std::string_view bytes, bool overwrite);

}  // namespace wug::sounds
