// Vetting the located FFmpeg: it must be an LGPL build (configured without GPL or non-free
// parts). Two FFmpeg runs per probe; nothing is remembered between probes.
// Thread: any worker thread (waits for FFmpeg), never the main thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace wug::ffmpeg {

// The report of a successful probe.
struct FfmpegInfo {
  std::string licence;                 // the whole "-L" answer, as text
  std::string path;                    // the located executable, as text
  bool replaceable = true;             // always true: the user may swap the build
  std::optional<std::string> version;  // first line of the "-version" answer; none when empty
};

// {"licence":…,"path":…,"replaceable":true,"version":…|null}
void to_json(nlohmann::json& json, const FfmpegInfo& info);

// Runs FFmpeg with "-version" and "-L", refuses GPL and non-free builds and builds the report.
Result<FfmpegInfo> probe_ffmpeg();

}  // namespace wug::ffmpeg
