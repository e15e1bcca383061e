/*
 * Builds FFmpeg's arguments for turning WAV on standard input into 32-bit float WAV at a given
 * rate on standard output, and runs them after a probe.
 */
#include "ffmpeg/resample.hpp"

#include "ffmpeg/probe.hpp"
#include "ffmpeg/run.hpp"

namespace wug::ffmpeg {

std::vector<std::string> conversion_arguments(std::uint32_t rate) {
  // The protocol whitelist limits FFmpeg to pipes, and "-map 0:a:0" takes the input's first audio
  // stream.
  return {"-nostdin",
          "-v",
          "error",
          "-protocol_whitelist",
          "pipe",
          "-f",
          "wav",
          "-i",
          "pipe:0",
          "-map",
          "0:a:0",
          "-ar",
          std::to_string(rate),
          "-c:a",
          "pcm_f32le",
          "-f",
          "wav",
          "pipe:1"};
}

Result<std::string> convert_sample_rate(std::string wav, std::uint32_t rate) {
  // The probe's report is dropped; only its failure stops the conversion.
  if (auto probe = probe_ffmpeg(); !probe) return fail(probe.error());
  return run_ffmpeg(conversion_arguments(rate), std::move(wav));
}

}  // namespace wug::ffmpeg
