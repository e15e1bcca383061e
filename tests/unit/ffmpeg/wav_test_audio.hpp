// Test support: builds WAV files of sine tones and reads back the 32-bit float WAV files that
// FFmpeg writes, so that a conversion can be checked by its content.
// Thread: any thread (pure functions).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wug::testing {

namespace wav_detail {
inline void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
  return v;
}
inline std::uint16_t get_u16(std::string_view in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(in[at]) |
                                    (static_cast<std::uint8_t>(in[at + 1]) << 8));
}
}  // namespace wav_detail

// A 32-bit float WAV (format 3) holding a sine of `frequency` Hz at half scale on every channel.
inline std::string sine_wav(std::uint32_t rate, std::uint16_t channels, double seconds,
                            double frequency) {
  using namespace wav_detail;
  const auto frames = static_cast<std::uint32_t>(std::llround(seconds * rate));
  const std::uint32_t data_bytes = frames * channels * 4u;
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 3);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 4u);
  put_u16(out, static_cast<std::uint16_t>(channels * 4));
  put_u16(out, 32);
  out += "data";
  put_u32(out, data_bytes);
  const double step = 2.0 * M_PI * frequency / rate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float sample = static_cast<float>(0.5 * std::sin(step * i));
    char bytes[4];
    std::memcpy(bytes, &sample, 4);
    for (std::uint16_t c = 0; c < channels; ++c) out.append(bytes, 4);
  }
  return out;
}

struct FloatWav {
  std::uint16_t format = 0;  // 3: IEEE float
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads the fmt and data chunks. A data size that runs past the end (as a writer that cannot
// seek back leaves it) stands for the rest of the file.
inline std::optional<FloatWav> read_float_wav(std::string_view bytes) {
  using namespace wav_detail;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::nullopt;
  }
  FloatWav wav;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    std::size_t size = get_u32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      wav.format = get_u16(bytes, body);
      wav.channels = get_u16(bytes, body + 2);
      wav.rate = get_u32(bytes, body + 4);
      wav.bits = get_u16(bytes, body + 14);
      if (wav.format == 0xFFFE && size >= 26) wav.format = get_u16(bytes, body + 24);
      have_format = true;
    } else if (id == "data") {
      if (!have_format || wav.bits != 32) return std::nullopt;
      if (size > bytes.size() - body) size = bytes.size() - body;
      wav.samples.resize(size / 4);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 4);
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// The power of `frequency` in one channel of interleaved samples (Goertzel).
inline double tone_power(const FloatWav& wav, std::uint16_t channel, double frequency) {
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / wav.rate);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = channel; i < wav.samples.size(); i += wav.channels) {
    const double s0 = wav.samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency of a channel, searched in steps of `step` Hz up to half the rate.
inline double dominant_frequency(const FloatWav& wav, std::uint16_t channel, double step = 50.0) {
  double best = 0.0;
  double best_power = -1.0;
  for (double f = step; f < wav.rate / 2.0; f += step) {
    const double power = tone_power(wav, channel, f);
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

}  // namespace wug::testing
