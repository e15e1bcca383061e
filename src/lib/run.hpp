// The whole life of the native program. Thread: the process's main thread.
#pragma once

namespace wug {

// Handles the text options, then builds and runs the editor. Returns only after printing the
// notice (--license); every other path ends the process with its exit status.
void run(int argc, char** argv);

}  // namespace wug
