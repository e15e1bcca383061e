// Converting a WAV file to another sample rate with FFmpeg: vet the build, then one conversion
// run whose answer is a WAV file with 32-bit float samples at the new rate.
// Thread: any worker thread (waits for three FFmpeg runs), never the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace wug::ffmpeg {

// FFmpeg's 18 arguments for one conversion: WAV on standard input, the first audio stream at
// `rate` Hz as 32-bit float WAV on standard output.
std::vector<std::string> conversion_arguments(std::uint32_t rate);

// Probes FFmpeg (a refused build stops here, before any conversion starts) and converts `wav`.
// Returns FFmpeg's standard output unchecked, or the first error text.
Result<std::string> convert_sample_rate(std::string wav, std::uint32_t rate);

}  // namespace wug::ffmpeg
