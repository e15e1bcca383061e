#include "sounds/checks.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/os_error.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

constexpr std::string_view project_magic = "WUGS0001";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// A member written as digits only (no sign, fraction or exponent) within [low, high].
bool plain_unsigned_in(const nlohmann::json& object, const char* key, std::uint64_t low, std::uint64_t high,
                       std::uint64_t& value) {
  const auto found = object.find(key);
  // The parser keeps digit-only tokens as unsigned integers; "-0", "2.0" and "2e0" are not.
  if (found == object.end() || !found->is_number_unsigned()) return false;
  value = found->get<std::uint64_t>();
  return value >= low && value <= high;
}

}  // namespace

std::optional<std::uint64_t> project_layer_data_bytes(const nlohmann::json& layer) {
  std::uint64_t frames = 0, channels = 0;
  if (!layer.is_object() || !plain_unsigned_in(layer, "frames", 0, max_layer_frames, frames) ||
      !plain_unsigned_in(layer, "channelCount", 1, max_channel_count, channels)) {
    return std::nullopt;
  }
  return frames * channels * 4;
}

Error damaged_project_error() { return fail(messages::damaged_project); }

std::uint64_t project_data_size(std::uint64_t header_length) { return (12 + header_length + 3) / 4 * 4; }

Status check_project_file(std::string_view path, std::string_view bytes) {
  if (lowercase_extension(path) != "wugs") return damaged_project_error();
  const std::uint64_t length = bytes.size();
  if (length < project_magic.size() || length > max_project_bytes ||
      bytes.substr(0, project_magic.size()) != project_magic || length < 12) {
    return damaged_project_error();
  }
  const std::uint64_t header_length = read_u32_le(bytes, 8);
  if (header_length < 1 || header_length > max_project_header_bytes) return damaged_project_error();
  if (12 + header_length > length) return damaged_project_error();

  const std::string_view header = bytes.substr(12, header_length);
  // The parser would skip a leading byte-order mark; the native check refuses it.
  if (header.starts_with(byte_order_mark)) return damaged_project_error();
  const auto value = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return damaged_project_error();
  const auto layers = value.find("layers");
  if (layers == value.end() || !layers->is_array() || layers->empty() ||
      layers->size() > max_project_layers) {
    return damaged_project_error();
  }

  std::uint64_t offset = project_data_size(header_length);
  for (const auto& layer : *layers) {
    const auto data_bytes = project_layer_data_bytes(layer);
    if (!data_bytes) return damaged_project_error();
    offset += *data_bytes;  // at most 128 x 2^32 in total: no overflow
  }
  if (offset != length) return damaged_project_error();
  return {};
}

Status check_wav_file(std::string_view path, std::string_view bytes) {
  if (lowercase_extension(path) != "wav") return fail(messages::saves_wav_only);
  if (bytes.size() < min_wav_bytes || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return fail(messages::damaged_sound);
  }
  return {};
}

Result<std::string> check_save_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail(messages::path_not_absolute);
  const auto parent = parent_path(path);
  if (!parent) return fail(messages::needs_parent_folder);
  // A NUL byte would silently cut the path short in every system call.
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  const std::unique_ptr<char, decltype(&std::free)> canonical(realpath(parent->c_str(), nullptr), &std::free);
  if (!canonical) return fail(os_error_text(errno));
  const auto name = final_name(path);
  if (!name) return fail(messages::needs_filename);
  std::string target = canonical.get();
  if (target.empty() || target.back() != '/') target += '/';
  target += *name;
  return target;
}

}  // namespace wug::sounds
