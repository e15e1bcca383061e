#include "lib/second_launch.hpp"

#include <iostream>
#include <span>

#include "automation/file_urls.hpp"
#include "lib/launch_options.hpp"
#include "lib/text.hpp"
#include "mcp/http_endpoint.hpp"
#include "sounds/open_requests.hpp"
#include "sounds/paths.hpp"

namespace wug {

OpenableNames openable_names(const std::vector<std::string>& names) {
  OpenableNames split;
  for (const auto& name : names) (is_valid_utf8(name) ? split.openable : split.skipped).push_back(name);
  return split;
}

void on_second_instance(shell::AppHandle& app, const std::shared_ptr<automation::Bridge>& bridge,
                        const std::vector<std::string>& args, const std::string& cwd) {
  std::span<const std::string> rest(args);
  if (!rest.empty()) rest = rest.subspan(1);
  // The later launch parsed these same arguments before it handed them over, so this holds.
  auto options = parse_launch_options(rest);
  if (!options) {
    std::cerr << "wugsound: " << options.error() << "\n";
  } else {
    // The later launch said on its own standard error which names it skipped.
    sounds::queue_open_sounds(app, openable_names(options->files).openable, cwd);
    // This instance's own port: a port named by the later launch is ignored.
    if (options->http) {
      if (Status started = mcp::set_http_endpoint(bridge, true); !started) {
        std::cerr << "wugsound: " << started.error() << "\n";
      }
    }
  }
  app.present_window("main");
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  std::vector<std::string> paths;
  for (const auto& url : event.urls) {
    auto path = automation::file_url_to_path(url);
    if (path && is_valid_utf8(*path)) paths.push_back(std::move(*path));
  }
  sounds::queue_open_sounds(app, paths, "/");
}

}  // namespace wug
