// The FFmpeg bridge. The program contains no FFmpeg: the user places an LGPL build in
// WUGSOUND_FFMPEG_DIR (or in the folder "ffmpeg" beside the program), and the bridge finds it
// afresh for every run (locate.hpp), refuses GPL and non-free builds (probe.hpp), and runs it as
// a child process over three pipes with a 60 s limit and a 128 MiB output limit (run.hpp).
// Resampling WAV data with it is resample.hpp. Each header names the threads that may call it.
#pragma once

#include "ffmpeg/locate.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/resample.hpp"
#include "ffmpeg/run.hpp"
