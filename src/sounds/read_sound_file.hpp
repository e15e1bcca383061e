// Reading a sound file for the page or an agent, and registering what the page read.
// Thread: any thread; meant for blocking-pool threads because it reads whole files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "sounds/file_reading.hpp"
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

// A part of a file: `length` bytes from `offset` on, fewer where the file ends. The default is the
// whole file.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = UINT64_MAX;
};

// The bytes of the file at an absolute path with a supported extension, read through its
// canonical path (projects are checked first); the canonical path is then added to `allowed`.
// Agents pass a throwaway list so that nothing is registered, and their size limit.
// With a range, every check and the registration are the same, and the answer is that part of
// the bytes: the page reads long sounds a part at a time, so that no process holds them whole.
// An audio file's part is read alone; a project is read and checked whole first.
Result<std::string> read_sound_file_bytes(const std::string& path, SoundFiles& allowed,
                                          std::optional<ReadLimit> limit = std::nullopt,
                                          ByteRange range = {});

// Copies `length` bytes of the open file `fd` from `offset` on (fewer where the file ends) to
// wherever the caller keeps them.
using PartCopier = std::function<Status(int fd, std::uint64_t offset, std::uint64_t length)>;

// read_sound_file_bytes of an audio file with the bytes copied by `copy`, straight from the file
// to the caller's memory: every check and the registration are the same. Answers false, and does
// nothing, for a project (read_sound_file_bytes reads those).
Result<bool> copy_sound_file_part(const std::string& path, SoundFiles& allowed, ByteRange range,
                                  const PartCopier& copy);

// The audio file at `path` opened for a reader that decodes it itself (the native decoder), with
// every check of read_sound_file_bytes and the same registration in `allowed`; a project is refused
// like an unsupported file.
Result<OpenedFile> open_audio_file(const std::string& path, SoundFiles& allowed);

}  // namespace wug::sounds
