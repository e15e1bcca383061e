// The local HTTP endpoint: switching the MCP server on 127.0.0.1 at the
// Bridge's port on and off. Each start and stop holds the Bridge's endpoint
// lock from beginning to end. Thread: any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"
#include "lib/result.hpp"
#include "shell/app.hpp"

namespace wug::mcp {

// Starts (enabled) or stops the endpoint. A start fails with "Port {} is
// unavailable: {}".
Status set_http_endpoint(const std::shared_ptr<automation::Bridge>& bridge, bool enabled);

// The page command automation_set_http: answers null, or fails with the
// endpoint's message.
Result<nlohmann::json> automation_set_http(automation::Bridge& bridge, bool enabled);

// The Bridge that start-up registered as the application's shared state.
std::shared_ptr<automation::Bridge> bridge_state(shell::AppHandle& app);

}  // namespace wug::mcp
