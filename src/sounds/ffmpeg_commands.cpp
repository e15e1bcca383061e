/*
 * Carries out the page's FFmpeg commands: it reports the probed build as JSON and resamples a WAV
 * body. A resample request goes through two stages. check_resample_request validates the rate
 * header, the presence of a body, the WAV framing and the size without waiting. run_resample then
 * passes the body and the rate to the converter. resample_sound chains both stages for callers
 * already on a blocking thread.
 */
#include "sounds/ffmpeg_commands.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "ffmpeg/probe.hpp"
#include "ffmpeg/resample.hpp"
#include "sounds/checks.hpp"

namespace wug::sounds {

namespace {

constexpr std::string_view kRateHeader = "x-wug-rate";
// The WAV check's name test always passes for this name, so only the content test can fail.
constexpr std::string_view kCheckedName = "processing.wav";

constexpr const char* kInvalidRate = "Invalid sample rate";
constexpr const char* kWavMissing = "WAV input missing";
constexpr const char* kInputTooLarge = "Input exceeds 128 MiB";

// Allows tab and printable ASCII only, so a value holding control or non-ASCII bytes is refused
// before parsing.
bool is_header_byte(unsigned char byte) { return byte == '\t' || (byte >= 0x20 && byte <= 0x7E); }

// An unsigned 32-bit decimal: an optional "+" and one or more digits, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Only one plus sign is dropped; in "++5" the second "+" fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    // Checked after each digit in 64 bits, so "4294967296" fails at its last digit and long digit
    // runs are stopped early.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<nlohmann::json> ffmpeg_info() {
  auto info = ffmpeg::probe_ffmpeg();
  if (!info) return fail(info.error());
  return nlohmann::json(*info);
}

Result<std::uint32_t> parse_sample_rate_header(const std::map<std::string, std::string>& headers) {
  const auto found = headers.find(std::string(kRateHeader));
  if (found == headers.end() || found->second.empty()) return fail(kInvalidRate);
  for (const char byte : found->second) {
    if (!is_header_byte(static_cast<unsigned char>(byte))) return fail(kInvalidRate);
  }
  const auto rate = parse_u32(found->second);
  // Example: "+44100" parses to 44100 and passes; "7999" parses but is below the range.
  if (!rate || *rate < min_resample_rate || *rate > max_resample_rate) return fail(kInvalidRate);
  return *rate;
}

Result<std::uint32_t> check_resample_request(const std::map<std::string, std::string>& headers,
                                             const std::string* body) {
  auto rate = parse_sample_rate_header(headers);
  if (!rate) return fail(rate.error());
  if (body == nullptr) return fail(kWavMissing);
  // Runs before the size test, so an oversized body that is not a WAV reports the WAV error.
  if (auto wav = check_wav_file(kCheckedName, *body); !wav) return fail(wav.error());
  if (body->size() > max_resample_input_bytes) return fail(kInputTooLarge);
  return *rate;
}

Result<std::string> run_resample(ResampleJob job) {
  // Moves the job's body into the call instead of copying it again.
  return ffmpeg::convert_sample_rate(std::move(job.wav), job.rate);
}

Result<std::string> resample_sound(std::string&& body,
                                   const std::map<std::string, std::string>& headers) {
  // The body is checked in place and moved into the job only after every check has passed.
  auto rate = check_resample_request(headers, &body);
  if (!rate) return fail(rate.error());
  return run_resample(ResampleJob{std::move(body), *rate});
}

}  // namespace wug::sounds
