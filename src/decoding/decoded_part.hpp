// One part of a decoded sound as it crosses to the page: a 16-byte header, the part's frames of
// every channel one channel after another (32-bit floats), then every channel's block peaks, the
// smallest and then the largest sample of each 256-frame block (the page's waveform reads those).
//
//   offset 0   u32  frames in the part (n)
//   offset 4   u32  channels (c)
//   offset 8   f32  how much of the source has been read, from 0 to 1
//   offset 12  u32  0
//   offset 16  c × n floats, then for each channel ceil(n / 256) minima and as many maxima
//
// Everything is little-endian, as the page reads it.
// Thread: any thread; pure functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wug::decoding {

inline constexpr std::size_t part_header_bytes = 16;
// Frames per block of the page's block-peak cache.
inline constexpr std::size_t peak_block_frames = 256;
// A part holds about this many bytes of samples: large enough that a page call per part costs
// little, small enough that a few parts ahead of the page hold little memory.
inline constexpr std::size_t part_sample_bytes = std::size_t{4} << 20;

// Frames per part for `channels` channels: a whole number of blocks, so that the peaks of every
// part but the last cover whole blocks.
std::size_t part_frames(std::size_t channels);

// A long sound may be decoded in lanes, stretches of whole parts decoded side by side (see
// sound_decoding.cpp): this many, each of at least parts_per_lane parts (about a minute and a half
// of stereo: a lane is worth its start-up from there on).
inline constexpr std::size_t lane_count = 3;
inline constexpr std::uint64_t parts_per_lane = 8;

// The first part of each lane of a sound of `parts` parts: the parts cut in lane_count stretches
// of equal size (the last may be shorter), or one lane from part 0 when the sound is too short
// for lanes.
std::vector<std::uint64_t> lane_first_parts(std::uint64_t parts);

// The bytes of a part of `frames` frames of `channels` channels.
std::size_t part_bytes(std::size_t frames, std::size_t channels);

// Fills the header and the block peaks of a part whose samples are already in place, and counts
// its frames as the decoder's progress (decoding_progress.hpp).
void finish_part(std::span<char> part, std::size_t frames, std::size_t channels, float progress);

}  // namespace wug::decoding
