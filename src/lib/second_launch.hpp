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

// A later launch handed over its arguments (program name first) and its working folder.
// Thread: the hand-over listener's thread; everything it touches is safe from any thread.
void on_second_instance(shell::AppHandle& app, const std::shared_ptr<automation::Bridge>& bridge,
                        const std::vector<std::string>& args, const std::string& cwd);

// The desktop asks the program to open files (URLs). Thread: the main thread.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace wug
