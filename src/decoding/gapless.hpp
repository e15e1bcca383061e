// The frames that an encoder adds before and after a sound (encoder delay and padding), read from
// the file's own header, so that a decoded sound has the length it was encoded with.
// Thread: any thread; pure functions over bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wug::decoding {

// What to drop from a decoder's output: `start` frames at the beginning and `end` frames at the
// end; `frames`, when the header counts them, is the number of coded frames (MPEG frames times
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

}  // namespace wug::decoding
