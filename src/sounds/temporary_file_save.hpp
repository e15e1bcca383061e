// Saving through a temporary file: a new file in the target's folder is written, flushed to the
// storage device and then moved over the target, so the target always holds either its old bytes
// or the complete new ones.
// Thread: any thread; meant for blocking-pool threads because it waits for the device.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::sounds {

enum class SaveMode {
  replace,     // an existing target is replaced in one step
  no_clobber,  // an existing target fails the move with error 17 and is left as it is
};

// Writes bytes to target (an absolute path whose folder is canonical). On every failure the
// temporary file is removed and the target is untouched.
Status save_through_temporary_file(const std::string& target, std::string_view bytes, SaveMode mode);

// The folder part of a canonical target path ("/a/b.wav" -> "/a", "/b.wav" -> "/").
std::string target_folder(const std::string& target);

}  // namespace wug::sounds
