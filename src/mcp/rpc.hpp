// JSON-RPC 2.0 message handling shared by both MCP transports: checks one
// parsed message, answers the methods the server knows and runs tools/call
// under the Bridge's call lock. Thread: any thread; many at once. Only
// tools/call waits (for the call lock and the tool).
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "automation/bridge.hpp"

namespace wug::mcp {

// The protocol versions the server accepts, in order of preference; the first
// is the fallback.
inline constexpr std::array<std::string_view, 4> supported_protocol_versions = {"2025-11-25", "2025-06-18",
                                                                                "2025-03-26", "2024-11-05"};

inline constexpr std::string_view server_instructions =
    "Wug Sound tools edit the live sound editor. Read guide and get_state "
    "first. Times are seconds. Open and New add "
    "tabs; save_sound writes a WAV copy and preserves GUI save handles and "
    "dirty state. Never discard unsaved work.";

inline constexpr int parse_error_code = -32700;
inline constexpr int invalid_request_code = -32600;
inline constexpr int method_not_found_code = -32601;
inline constexpr int invalid_params_code = -32602;

// One reply object for one message, or nothing (notifications and client
// responses).
std::optional<nlohmann::json> handle_message(automation::Bridge& bridge, const nlohmann::json& message);

// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
nlohmann::json error_response(nlohmann::json id, int code, const std::string& message);

// The supported version equal to the requested text, or nothing.
std::optional<std::string_view> negotiate_protocol_version(std::string_view requested);

}  // namespace wug::mcp
