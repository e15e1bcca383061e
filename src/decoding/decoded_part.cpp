/*
 * Sizes decoded parts and lanes, and fills each part's header and block peaks once its samples are
 * written. part_frames picks a whole number of 256-frame blocks close to part_sample_bytes of
 * samples. part_bytes sizes the buffer for a part. finish_part writes the header fields, then
 * scans each channel block by block for its minimum and maximum.
 */
#include "decoding/decoded_part.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "decoding/decoding_progress.hpp"

namespace wug::decoding {
namespace {

// Rounds up: for example, 300 frames make 2 blocks.
std::size_t blocks_of(std::size_t frames) { return (frames + peak_block_frames - 1) / peak_block_frames; }

void put_u32(std::span<char> part, std::size_t at, std::uint32_t value) { std::memcpy(&part[at], &value, 4); }

}  // namespace

std::size_t part_frames(std::size_t channels) {
  // Zero channels are treated as one. For stereo, 4194304 / 8 gives 524288 frames, already a
  // multiple of 256.
  const std::size_t frames = part_sample_bytes / (4 * std::max<std::size_t>(channels, 1));
  // A part is never shorter than one block.
  return std::max(peak_block_frames, frames / peak_block_frames * peak_block_frames);
}

std::vector<std::uint64_t> lane_first_parts(std::uint64_t parts) {
  // Fewer than 24 parts give a single lane starting at part 0.
  if (parts < lane_count * parts_per_lane) return {0};
  // For example, 25 parts give 9 parts per lane, with lanes starting at 0, 9 and 18; the last lane
  // holds 7.
  const std::uint64_t per_lane = (parts + lane_count - 1) / lane_count;
  std::vector<std::uint64_t> first_parts;
  for (std::size_t k = 0; k < lane_count; ++k) first_parts.push_back(k * per_lane);
  return first_parts;
}

std::size_t part_bytes(std::size_t frames, std::size_t channels) {
  // For example, 300 stereo frames need 16 + 8 × (300 + 2 × 2) = 2448 bytes.
  return part_header_bytes + 4 * channels * (frames + 2 * blocks_of(frames));
}

void finish_part(std::span<char> part, std::size_t frames, std::size_t channels, float progress) {
  count_progress(frames);
  put_u32(part, 0, static_cast<std::uint32_t>(frames));
  put_u32(part, 4, static_cast<std::uint32_t>(channels));
  std::memcpy(&part[8], &progress, 4);
  put_u32(part, 12, 0);
  auto* samples = reinterpret_cast<const float*>(&part[part_header_bytes]);
  // The peaks start right after the last channel's samples, with each channel's minima followed by
  // its maxima.
  auto* peaks = reinterpret_cast<float*>(&part[part_header_bytes + 4 * channels * frames]);
  const std::size_t blocks = blocks_of(frames);
  for (std::size_t c = 0; c < channels; ++c) {
    const float* channel = samples + c * frames;
    float* minima = peaks + 2 * c * blocks;
    float* maxima = minima + blocks;
    for (std::size_t b = 0; b < blocks; ++b) {
      // A plain scan from +inf and -inf: a NaN never wins, and a block of NaN keeps both.
      float low = std::numeric_limits<float>::infinity();
      float high = -low;
      const std::size_t end = std::min(frames, (b + 1) * peak_block_frames);
      for (std::size_t f = b * peak_block_frames; f < end; ++f) {
        const float v = channel[f];
        low = v < low ? v : low;
        high = v > high ? v : high;
      }
      minima[b] = low;
      maxima[b] = high;
    }
  }
}

}  // namespace wug::decoding
