// What a running editor does with a later launch's command line and with the desktop's requests
// to open files: the files join the open queue, --agent switches on this instance's endpoint, and
// the window comes to the front.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "automation/bridge.hpp"
#include "shell/app.hpp"
#include "shell/app_setup.hpp"

namespace wug {

// FILE arguments split into the names that can be opened and those skipped. A name that is not
// UTF-8 reaches the page with U+FFFD in place of its bad bytes, where it may name another file,
// so it is never queued (the desktop's open requests drop such paths the same way).
struct OpenableNames {
  std::vector<std::string> openable;
  std::vector<std::string> skipped;
};
OpenableNames openable_names(const std::vector<std::string>& names);

// A later launch handed over its arguments (program name first) and its working folder.
// Thread: the hand-over listener's thread; everything it touches is safe from any thread.
void on_second_instance(shell::AppHandle& app, const std::shared_ptr<automation::Bridge>& bridge,
                        const std::vector<std::string>& args, const std::string& cwd);

// The desktop asks the program to open files (URLs). Thread: the main thread.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace wug
