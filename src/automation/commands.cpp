#include "automation/commands.hpp"

#include <system_error>

namespace wug::automation {

nlohmann::json automation_ready(Bridge& bridge) {
  bridge.mark_ready();
  return nullptr;
}

nlohmann::json automation_reply(Bridge& bridge, std::uint64_t id, nlohmann::json reply) {
  bridge.pending().answer(id, std::move(reply));
  return nullptr;
}

nlohmann::json automation_info(shell::AppHandle& /*app*/, Bridge& bridge) {
  return automation_info_for(bridge, executable_path(), resource_folder());
}

nlohmann::json automation_info_for(Bridge& bridge, const std::optional<std::filesystem::path>& exe_path,
                                   const std::optional<std::filesystem::path>& resource_folder) {
  bool running = false;
  std::optional<std::string> error;
  {
    std::lock_guard lock(bridge.http_mutex);
    running = static_cast<bool>(bridge.http.server);
    error = bridge.http.error;
  }
  nlohmann::json guide_path = nullptr;
  if (resource_folder) {
    std::filesystem::path guide = *resource_folder / "AGENTS.md";
    std::error_code failure;
    if (std::filesystem::exists(guide, failure) && !failure) guide_path = lossy_utf8(guide.native());
  }
  nlohmann::json info = nlohmann::json::object();
  info["exe_path"] = exe_path ? lossy_utf8(exe_path->native()) : std::string();
  info["guide_path"] = std::move(guide_path);
  info["http_error"] = error ? nlohmann::json(*error) : nlohmann::json(nullptr);
  info["http_running"] = running;
  info["http_url"] = "http://127.0.0.1:" + std::to_string(bridge.port()) + "/mcp";
  info["stdio"] = bridge.stdio();
  return info;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code failure;
  auto path = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> resource_folder() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      // Overlong forms, surrogates and code points above U+10FFFF.
      if (length == 2 && byte < 0xC2) valid = false;
      if (length == 3 && ((byte == 0xE0 && b1 < 0xA0) || (byte == 0xED && b1 >= 0xA0))) valid = false;
      if (length == 4 && ((byte == 0xF0 && b1 < 0x90) || (byte == 0xF4 && b1 >= 0x90) || byte > 0xF4)) valid = false;
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skip the maximal prefix of a valid sequence (at least one byte).
      std::size_t skip = 1;
      if (length > 1) {
        while (skip < length && i + skip < bytes.size() &&
               (static_cast<unsigned char>(bytes[i + skip]) & 0xC0) == 0x80) {
          ++skip;
        }
      }
      i += skip;
    }
  }
  return out;
}

}  // namespace wug::automation
