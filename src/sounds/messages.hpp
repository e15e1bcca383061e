// The native sound-file messages, each written once.
#pragma once

#include <string>
#include <string_view>

namespace wug::sounds::messages {

inline constexpr const char* path_not_absolute = "The sound's path must be absolute.";
// open_regular_file, and so read_file_bytes, returns this when stat or fstat shows anything but a
// regular file.
inline constexpr const char* not_a_file =
    "The sound's path must name a file, not a folder, device, pipe or socket.";
inline constexpr const char* unsupported_file = "Open an Wug Sound project or a supported audio file.";
inline constexpr const char* damaged_project =
    "The Wug Sound project is damaged or uses an unsupported version.";
inline constexpr const char* saves_wav_only = "Wug Sound saves .wav files.";
// save_part_of and PartSaves return this for part headers that are missing or not decimal, and for
// parts that do not fit the save they name.
inline constexpr const char* damaged_sound = "The sound to save is damaged.";
inline constexpr const char* needs_parent_folder = "The sound needs a parent folder.";
inline constexpr const char* needs_filename = "The sound needs a filename.";
inline constexpr const char* path_missing = "The sound's path is missing.";
inline constexpr const char* path_damaged = "The sound's path is damaged.";
inline constexpr const char* sound_missing = "The sound to save is missing.";
// PartSaves returns this when a part names no waiting save or a different path, or when
// abandon_all has ended its save.
inline constexpr const char* save_ended = "The save this part belongs to has ended.";
inline constexpr const char* not_allowed = "Choose the sound with Open or Save As before saving to it.";
inline constexpr const char* export_too_large = "Automation WAV exports are limited to 64 MiB.";
inline constexpr const char* too_many_temporary_files = "too many temporary files exist";
inline constexpr const char* persist_failed = "failed to persist temporary file: ";
inline constexpr const char* choose_format = "Choose Wug Sound project or WAV.";
inline constexpr const char* not_a_local_path = "URL is not a valid path";

// The chosen name's extension differs from the save format ("wav" or "wugs").
inline std::string choose_filename(std::string_view format) {
  // Format "wav" gives "Choose a .wav filename."; the format text is used as given.
  return "Choose a ." + std::string(format) + " filename.";
}

}  // namespace wug::sounds::messages
