// Finding the FFmpeg executable: in the folder named by WUGSOUND_FFMPEG_DIR, or else in the
// folder "ffmpeg" beside the program; bin/ffmpeg is preferred over ffmpeg. Nothing is cached.
// Thread: any thread (reads the environment and the file system only).
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::ffmpeg {

// Appends name after a "/", unless folder is empty or already ends in "/".
std::string join_path(std::string_view folder, std::string_view name);

// The folder searched: WUGSOUND_FFMPEG_DIR as raw bytes when set (even empty), otherwise the
// running executable's folder joined with "ffmpeg".
Result<std::string> ffmpeg_base_folder();

// The path (raw bytes) of the first candidate that is a regular file after following links:
// base/bin/ffmpeg, then base/ffmpeg. Execute permission is not tested here.
Result<std::string> locate_ffmpeg();

}  // namespace wug::ffmpeg
