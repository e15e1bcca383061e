// One run of the external FFmpeg executable over three pipes, with a time limit and output
// limits. The only place that starts FFmpeg.
// Thread: any worker thread; a run blocks its caller until FFmpeg has ended, so never call it on
// the main thread. Runs share nothing and may overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace wug::ffmpeg {

// The largest standard output a run returns (128 MiB); one byte more is read to tell it apart.
inline constexpr std::size_t kMaxOutputBytes = 134'217'728;
// How much of standard error is kept for the failure message (1 MiB).
inline constexpr std::size_t kMaxErrorOutputBytes = 1'048'576;

struct RunLimits {
  // How long FFmpeg may run before it is stopped with SIGKILL. Always 60 s in the program; tests
  // shorten it so that the stop can be checked quickly.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

// Locates FFmpeg afresh and runs it with `arguments` (passed as they are, no shell), writing
// `input` to its standard input. Returns its standard output, or the error text of the first
// failure. The child starts holding its three pipes and no other descriptor of the program. It
// leads a process group of its own, which a forced stop signals as a whole; the time limit
// covers the pipes too, so a process that keeps them open cannot hold the run. The child is
// always reaped before this returns, and the run's pipe ends are closed by then or at once after.
Result<std::string> run_ffmpeg(const std::vector<std::string>& arguments, std::string input,
                               const RunLimits& limits = {});

}  // namespace wug::ffmpeg
