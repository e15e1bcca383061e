/*
 * Hands the application handle to the Bridge, then starts the HTTP endpoint, which only logs a
 * failure. Then it starts the detached standard-input reader; if no thread can be had for it, the
 * process ends with status 1.
 */
#include "mcp/setup.hpp"

#include <iostream>
#include <thread>

#include "mcp/http_endpoint.hpp"
#include "mcp/stdio_transport.hpp"

namespace wug::mcp {

void setup_automation(const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<automation::Bridge>& bridge,
                      bool mcp, bool http) {
  bridge->set_app(app);
  if (http) {
    if (Status started = set_http_endpoint(bridge, true); !started) {
      std::cerr << "wugsound: " << started.error() << "\n";
    }
  }
  if (mcp) {
    try {
      std::thread(serve_stdio, bridge).detach();
    } catch (const std::system_error& error) {
      std::cerr << "wugsound: the standard-input thread could not be started: " << error.what() << "\n";
      std::_Exit(1);
    }
  }
}

}  // namespace wug::mcp
