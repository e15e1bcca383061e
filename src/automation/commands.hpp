// The page-to-native automation commands. The command dispatcher runs them
// inline on the main thread; they take the Bridge's locks only briefly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "automation/bridge.hpp"
#include "shell/app.hpp"

namespace wug::automation {

// The event that tells a page loaded in place of one whose web process ended
// that the sounds open before are gone (no payload).
inline constexpr const char* page_restored_event = "wug-page-restored";

// automation_ready: the page's automation entry is installed. Answers null. A
// page that replaces a lost one (Bridge::page_lost) is sent
// page_restored_event.
nlohmann::json automation_ready(shell::AppHandle& app, Bridge& bridge);

// automation_reply: hands the page's reply to the call waiting under `id`.
// Answers null; an id without a waiting call changes nothing.
nlohmann::json automation_reply(Bridge& bridge, std::uint64_t id, nlohmann::json reply);

// automation_info: where the endpoint and the guide are, as the connection
// dialog shows them.
nlohmann::json automation_info(shell::AppHandle& app, Bridge& bridge);

// The same, with the executable's path and the resource folder given (either
// may be unknown).
nlohmann::json automation_info_for(Bridge& bridge, const std::optional<std::filesystem::path>& exe_path,
                                   const std::optional<std::filesystem::path>& resource_folder);

// The running executable's path, when the operating system can tell it.
std::optional<std::filesystem::path> executable_path();

// The application's resource folder, for the running executable (see resource_folder_for).
std::optional<std::filesystem::path> resource_folder();

// The resource folder of the executable at `exe`: <prefix>/lib/wugsound/ for a program installed
// as <prefix>/bin/<name> (where the install puts the guide, the tool catalog and the notice, beside
// the decoder program), or else the folder that holds the executable (the build folder).
std::filesystem::path resource_folder_for(const std::filesystem::path& exe);

}  // namespace wug::automation
