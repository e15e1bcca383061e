// Test support for the decoder's tests: shell commands, files, and a whole decoding taken part by
// part (each part's size and block peaks checked on the way).
// Thread: the test's own thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoding/byte_source.hpp"
#include "decoding/decoded_part.hpp"
#include "decoding/decoding.hpp"
#include "lib/result.hpp"

namespace wug::decoding::checks {

// Runs a shell command; true when it succeeded.
inline bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
  DecodedFormat format;
  std::vector<std::vector<float>> channels;
  std::size_t parts = 0;
};

inline std::unique_ptr<ByteSource> open_file(const std::string& path) {
  struct stat info {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0) return nullptr;
  auto source = file_source(std::move(fd), static_cast<std::uint64_t>(info.st_size));
  return source ? std::move(*source) : nullptr;
}

// Takes every part of a decoding in order, checking each part's block peaks on the way.
inline Result<Decoded> decode(Decoding& decoding) {
  Decoded decoded;
  decoded.format = decoding.format();
  decoded.channels.resize(decoded.format.channels);
  for (std::uint64_t index = 0;; ++index) {
    auto part = decoding.take_part(index);
    if (!part) return fail(part.error());
    if (!*part) break;
    ++decoded.parts;
    auto bytes = (*part)->view();
    if (!bytes) return fail(bytes.error());
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::memcpy(&frames, bytes->data(), 4);
    std::memcpy(&channels, bytes->data() + 4, 4);
    if (channels != decoded.format.channels || bytes->size() != part_bytes(frames, channels)) {
      return fail("a part has the wrong size");
    }
    const auto* samples = reinterpret_cast<const float*>(bytes->data() + part_header_bytes);
    const std::size_t blocks = (frames + peak_block_frames - 1) / peak_block_frames;
    const float* peaks = samples + channels * frames;
    for (std::size_t c = 0; c < channels; ++c) {
      const float* channel = samples + c * frames;
      decoded.channels[c].insert(decoded.channels[c].end(), channel, channel + frames);
      for (std::size_t b = 0; b < blocks; ++b) {
        float low = INFINITY;
        float high = -INFINITY;
        for (std::size_t f = b * peak_block_frames;
             f < std::min<std::size_t>(frames, (b + 1) * peak_block_frames); ++f) {
          low = std::min(low, channel[f]);
          high = std::max(high, channel[f]);
        }
        if (peaks[2 * c * blocks + b] != low || peaks[(2 * c + 1) * blocks + b] != high) {
          return fail("a block peak is wrong");
        }
      }
    }
  }
  return decoded;
}

// Decodes a whole source with the engine the decoder program chooses for it.
inline Result<Decoded> decode(std::unique_ptr<ByteSource> source) {
  auto started = start_decoding(std::move(source));
  if (!started) return fail(started.error());
  return decode(**started);
}

// The largest difference between the decoded samples of frames first … first + frames - 1 (every
// channel holds them) and `expected`, the reference's samples of those frames with the channels
// interleaved.
inline double largest_difference(const Decoded& decoded, const float* expected, std::size_t frames,
                                 std::size_t first = 0) {
  const std::size_t channels = decoded.channels.size();
  double largest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      largest =
          std::max(largest, std::abs(double(decoded.channels[c][first + f]) - expected[f * channels + c]));
    }
  }
  return largest;
}

}  // namespace wug::decoding::checks
