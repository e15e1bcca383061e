// The frames that an encoder adds before and after a sound (encoder delay and padding), read from
// the file's own header, so that a decoded sound has the length it was encoded with.
// Thread: any thread; pure functions over bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wug::decoding {

// What to drop from a decoder's output: `start` frames at the beginning and `end` frames at the
// end; `coded_frames`, when the header counts them, is the number of coded frames (MPEG frames times
// samples per frame), which makes the length exact.
struct Gapless {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> coded_frames;
};

// An MP3's Xing/Info header and its LAME tag (encoder delay and padding, 12 bits each), after an
// optional ID3v2 tag at the start of `head`. The MP3 decoders used here output the decoder's own
// delay of 529 frames too, which is dropped with the encoder delay (and comes off the padding).
// Nothing when `head` holds no such header.
std::optional<Gapless> mp3_gapless(std::string_view head);

// Where an MP3's first frame starts: after its ID3v2 tag, if it has one (0 otherwise). A tag
// with pictures may be longer than the head a caller read first.
std::uint64_t mp3_first_frame(std::string_view head);

// An MP4 file's movie duration (its `mvhd` box): where the field is in the file, its width, and
// its value in `timescale` units per second.
struct Mp4Duration {
  std::uint64_t field_offset = 0;
  std::size_t field_bytes = 4;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

// Reads `length` bytes at `offset` (fewer at the end of the file).
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// Finds the movie duration of an MP4 file of `size` bytes by walking its boxes (the movie box may
// stand after the sound data). Nothing when there is none.
std::optional<Mp4Duration> mp4_duration(const ReadAt& read, std::uint64_t size);

}  // namespace wug::decoding
