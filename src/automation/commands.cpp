/*
 * Implements the page-to-native automation commands on top of Bridge. Readiness and replies are
 * forwarded to the bridge. The info command gathers the endpoint's state and file locations into
 * one object. The executable's path is read from /proc/self/exe, and the resource folder is
 * derived from it.
 */
#include "automation/commands.hpp"

#include "lib/text.hpp"

#include <system_error>

namespace wug::automation {

nlohmann::json automation_ready(shell::AppHandle& app, Bridge& bridge) {
  // The restored event goes out only when mark_ready reports that this page replaces a lost one.
  if (bridge.mark_ready()) app.emit(page_restored_event, nullptr);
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
    // If the existence check fails, guide_path stays null, as for a missing guide.
    if (std::filesystem::exists(guide, failure) && !failure) guide_path = lossy_utf8(guide.native());
  }
  nlohmann::json info = nlohmann::json::object();
  // An unknown executable path becomes an empty string, not null.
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
  // When the link cannot be read, the path is reported as unknown.
  auto path = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> resource_folder() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return resource_folder_for(*exe);
}

std::filesystem::path resource_folder_for(const std::filesystem::path& exe) {
  const std::filesystem::path folder = exe.parent_path();
  // For example, /usr/bin/wugsound gives /usr/lib/wugsound when that folder exists, and /usr/bin
  // otherwise.
  if (folder.filename() == "bin") {
    std::filesystem::path installed = folder.parent_path() / "lib" / "wugsound";
    std::error_code failure;
    if (std::filesystem::is_directory(installed, failure)) return installed;
  }
  return folder;
}

}  // namespace wug::automation
