// What the program lets go of when the window's page is lost with its web process (the shell then
// loads the page afresh): the tool calls that wait on the page fail at once, the saves that the
// page was writing in parts end, their temporary files with them, and the sounds it was having
// decoded end, their decoder processes with them.
// Thread: the main thread (AppSetup::on_page_lost).
#pragma once

#include "shell/app.hpp"

namespace wug {

void forget_lost_page(shell::StateRegistry& state);

}  // namespace wug
