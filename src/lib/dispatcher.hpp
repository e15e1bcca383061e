// The command dispatcher: the single entry for every page-to-native call.
// Thread: called on the main thread by the shell; async commands continue on the blocking pool.
#pragma once

#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace wug {

// True when the command is one of ours (answered now or by a task); false for unknown names,
// which the shell rejects with its own message.
bool app_invoke_handler(shell::Invocation& invocation);

// The names of the commands, in table order.
std::vector<std::string_view> command_names();

}  // namespace wug
