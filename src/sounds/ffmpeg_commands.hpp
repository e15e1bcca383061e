// The bodies of the two page commands that reach FFmpeg: `ffmpeg_info` reports the vetted build,
// `resample_sound` converts a WAV body to the sample rate named in the header "x-wug-rate".
// Thread: check_resample_request may run on any thread and never waits; ffmpeg_info,
// run_resample and resample_sound wait for FFmpeg and run only on blocking worker threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/result.hpp"

namespace wug::sounds {

// The largest WAV body accepted for resampling (128 MiB; exactly this many bytes pass).
inline constexpr std::size_t max_resample_input_bytes = 134'217'728;
inline constexpr std::uint32_t min_resample_rate = 8'000;
inline constexpr std::uint32_t max_resample_rate = 192'000;

// The probe's report of the FFmpeg build as JSON, or its error text.
Result<nlohmann::json> ffmpeg_info();

// A checked resampling request for a blocking thread: its own copy of the WAV body and the rate.
struct ResampleJob {
  std::string wav;
  std::uint32_t rate = 0;
};

// The target rate from the request headers (names in lower case): optional "+", decimal digits,
// 8000 to 192000.
Result<std::uint32_t> parse_sample_rate_header(const std::map<std::string, std::string>& headers);

// Checks a request in order (rate, raw body, WAV shape, size) without copying or waiting for
// anything, and gives the target rate. `body` is null when the call carried a JSON argument
// object instead of raw bytes.
Result<std::uint32_t> check_resample_request(const std::map<std::string, std::string>& headers,
                                             const std::string* body);

// Vets FFmpeg and converts: the resampled WAV bytes, or the error text.
Result<std::string> run_resample(ResampleJob job);

// Both halves in one call, for a caller already on a blocking thread.
Result<std::string> resample_sound(std::string&& body,
                                   const std::map<std::string, std::string>& headers);

}  // namespace wug::sounds
