// The order Opus's channels are handed out in: Opus of 3 to 8 channels (mapping family 1) holds
// them in Vorbis's order, the editor takes every format's in WAV's. Shared by the two Opus
// decoders (Ogg Opus through libopusfile, Opus in other containers through libopus).
// Thread: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wug::decoding {

constexpr std::size_t opus_most_channels = 8;

// The decoded channel for each channel handed out, by channel count.
constexpr std::array<std::array<std::uint8_t, opus_most_channels>, opus_most_channels + 1> opus_wav_order = {{
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
}};

}  // namespace wug::decoding
