// The permissions a saved file ends up with: those of the file it replaces, or what a new file of
// any other program gets (0666 less the creation mask).
// Thread: any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace wug::sounds {

// The process's file-creation mask, read without changing it (umask(2) can only be read by
// setting it, which would race with files other threads create meanwhile).
mode_t creation_mask();

// The permission bits a save to target gives the new file: those of the file at target (followed
// through a link) when there is one, else 0666 less the creation mask.
mode_t saved_file_mode(const std::string& target);

}  // namespace wug::sounds
