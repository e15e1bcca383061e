// Everything the program hands the shell to build and run the application.
// Thread: built and passed on the main thread before the event loop starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"

namespace wug::shell {

// One file of the embedded front end, stored Brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;                  // "/index.html"
  std::string_view mime_type;             // "text/html"
  std::span<const unsigned char> brotli;  // compressed bytes
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool drag_drop_enabled = false;  // the shell takes file drops (see RunEvent), not the page
  bool incognito = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> resources;
  std::vector<std::string> minimum_system_versions;
  std::span<const EmbeddedAsset> assets;
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32, 8-bit RGBA
  int window_icon_size = 32;
};

// Files the desktop asks the program to open, as URLs in the desktop's order: files dropped on
// the window (when its `drag_drop_enabled` is set) and, on desktops that send them, open requests.
struct RunEvent {
  std::vector<std::string> urls;
};

// The event the shell sends the page while files from the desktop are dragged over a window with
// `drag_drop_enabled`: payload true when such a drag comes over the page, false when it leaves or
// the files are dropped. The dropped files themselves arrive as a RunEvent.
inline constexpr const char* file_drag_event = "wug-file-drag";

struct AppSetup {
  AppConfig config;
  // Registers shared state with the application, in order, before anything else is built.
  std::vector<std::function<void(StateRegistry&)>> states;
  bool dialogs = false;
  std::function<Result<Menu>()> menu;
  // Set when this instance takes hand-overs from later launches: arguments (program name first)
  // and the later launch's working folder. Called on the hand-over listener's thread.
  std::function<void(std::shared_ptr<AppHandle>, std::vector<std::string>, std::string)> on_second_instance;
  // Returns true when the command was handled (answered now or later), false for unknown names.
  std::function<bool(Invocation&)> invoke;
  // Runs once on the main thread when the application has started, with its handle.
  std::function<void(std::shared_ptr<AppHandle>)> on_started;
  // Files the desktop asks the program to open. Called on the main thread.
  std::function<void(std::shared_ptr<AppHandle>, const RunEvent&)> on_run_event;
  // The page's web process ended while the window was open, and the page with it (its documents
  // and its calls in flight, which will not be answered). The shell then loads the page afresh in
  // a new process. Called on the main thread, before the fresh page starts loading.
  std::function<void(std::shared_ptr<AppHandle>)> on_page_lost;
  std::vector<std::string> args;  // this launch's arguments, forwarded when another instance runs
};

// Builds and runs the application; returns the event loop's exit status. When a running
// instance takes the hand-over, returns 0 at once without opening a window; when it refuses the
// hand-over as too large, fails with the sentence that says so, without opening a window.
Result<int> run_app(AppSetup setup);

}  // namespace wug::shell
