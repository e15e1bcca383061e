// The native checks of saved and read data: project bytes, WAV bytes and save targets.
// Thread: pure functions (check_save_path reads the file system); any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::sounds {

inline constexpr std::uint64_t max_project_bytes = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t max_project_header_bytes = 1'048'576;
inline constexpr std::uint64_t max_project_layers = 128;
inline constexpr std::uint64_t max_layer_frames = 134'217'728;
inline constexpr std::uint64_t max_channel_count = 8;
inline constexpr std::uint64_t min_wav_bytes = 44;

Error damaged_project_error();

// The byte offset where a project's sample data begins: 12 + header length, rounded up to 4.
std::uint64_t project_data_size(std::uint64_t header_length);

// The sample bytes one layer entry of a project header declares (frames x channelCount x 4), or
// nothing when the entry is not an object with plain unsigned integers within the bounds.
std::optional<std::uint64_t> project_layer_data_bytes(const nlohmann::json& layer);

// Passes project bytes whose name, framing, header and layer sizes are consistent.
Status check_project_file(std::string_view path, std::string_view bytes);

// Passes bytes under a .wav name that start like a RIFF/WAVE file.
Status check_wav_file(std::string_view path, std::string_view bytes);

// The real save target of a path text: its canonical parent folder joined with its final name.
Result<std::string> check_save_path(std::string_view path);

}  // namespace wug::sounds
