// Performing validated tool calls: the six native tools (guide, open_sound,
// import_sound, save_sound, ffmpeg_info, agent_control) and every other tool
// through the page, plus the ToolResult shape of every tools/call result.
// Thread: MCP transport threads, with the Bridge's call lock held by the
// caller; never the main thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "automation/bridge.hpp"
#include "lib/result.hpp"

namespace wug::mcp {

// The largest audio file an agent may open or import (64 MiB).
inline constexpr std::uintmax_t max_automation_input_bytes = 67'108'864;

// Runs one tool whose arguments have passed validation.
Result<nlohmann::json> call_tool(automation::Bridge& bridge, const std::string& name, const nlohmann::json& arguments);

// A success ToolResult: the value as an object (null: empty; a non-object:
// {"result": value}), the members of `extras` merged over it, {"ok": true} when
// still empty, as compact JSON text.
nlohmann::json tool_result(const nlohmann::json& value, const nlohmann::json& extras);

// A failure ToolResult carrying the message.
nlohmann::json tool_error(const std::string& message);

// The `path` argument, which must be an absolute path text.
Result<std::string> path_argument(const nlohmann::json& arguments);

// The `bit_depth` argument when given.
std::optional<nlohmann::json> bit_depth_argument(const nlohmann::json& arguments);

}  // namespace wug::mcp
