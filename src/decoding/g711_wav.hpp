// WAV files of G.711 sound (A-law, mu-law) read as the 16-bit PCM files they stand for. GStreamer's
// G.711 decoders take one or two channels only, so an 8-channel mu-law recording would find no
// decoder; presented as 16-bit PCM, the WAV parser reads any channel count. The expansion is the
// codec's own (each 8-bit code stands for one 16-bit value), so nothing is lost or rounded.
//
// The bytes presented are the file's with its format chunk rewritten to 16-bit PCM (extensible,
// with speaker positions, for more than two channels), its sound data twice as long (each code at
// the offset of its 16-bit value), and what follows the sound data (after its pad byte) moved
// along by as much.
// Thread: as ByteSource (one thread at a time).
#pragma once

#include <cstdint>
#include <memory>

#include "decoding/byte_source.hpp"

namespace wug::decoding {

// `source` as 16-bit PCM when it is a RIFF WAV file of A-law or mu-law sound whose format and
// "data" chunks stand in its head; otherwise `source` itself.
std::unique_ptr<ByteSource> widen_g711_wav(std::unique_ptr<ByteSource> source);

// The 16-bit value of a G.711 code (A-law when `a_law`, else mu-law).
std::int16_t g711_value(unsigned char code, bool a_law);

}  // namespace wug::decoding
