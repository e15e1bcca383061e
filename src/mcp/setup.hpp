// Start-up of the agent transports once the application exists: the application handle goes into
// the Bridge, then the HTTP endpoint starts (when asked), then the standard-input reader (--mcp).
// Thread: the main thread, from the shell's setup hook.
#pragma once

#include <memory>

#include "automation/bridge.hpp"
#include "shell/app.hpp"

namespace wug::mcp {

void setup_automation(const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<automation::Bridge>& bridge,
                      bool mcp, bool http);

}  // namespace wug::mcp
