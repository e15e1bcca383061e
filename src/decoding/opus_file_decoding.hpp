// An Ogg Opus file decoded with libopusfile, as libopus decodes it, handed out a part at a time.
//
// The sound is libopusfile's floats at Opus's 48 kHz, unclipped (a loud file keeps its peaks above
// 1.0), with the header's output gain and each stream's gapless trims (its pre-skip, and its last
// granule position as its end), so it is what `opusdec --float` writes, sample for sample. Files
// of mapping family 0 and 1 only (1 to 8 channels); 3 to 8 channels come in WAV's order, as every
// other format's do (libopusfile hands out Vorbis's). A chained file comes chain after chain; when
// its chains differ in channel count and the first is stereo, each is mixed to stereo by
// libopusfile, as opusdec does. Any other file (family 255, chains of several channel counts after
// a first that is not stereo, a file libopusfile cannot open) is refused, for GStreamer to decode
// as before. The length stated is the one the granule positions give (exact), except where
// chains share a serial number (see start).
//
// libopus decodes at a third of FFmpeg's speed here, so a long file is decoded in lanes (see
// lane_first_parts), each by a reader of its own that seeks to its stretch: a decoder that starts
// in the middle of a stream needs a while to settle, so each starts a second before its stretch
// (and libopusfile 80 ms before that), from where its samples are the ones a decoding from the
// start gives. A lane places its samples by their granule positions, so that damage that takes
// packets away (a hole) leaves silence in their place and every later sample keeps its place; a
// file decoded in one lane loses them, as opusdec does. A lane that libopusfile cannot seek to
// leaves the file to one lane.
//
// Decoding runs ahead of the reader by at most DecodingLimits::parts_ahead parts per lane, and
// ends (with texts::no_such_decoding) when no reader has asked for DecodingLimits::idle. A read of
// the file that fails fails the lane with the system's reason; a hole or a packet that does not
// decode is passed over; a lane that stops making progress (no read, no sample) for
// DecodingLimits::stall while it has data fails with texts::not_a_sound (by the stall clock every
// lane keeps, DecodingLane::without_progress, which counts no time in which the process could not
// run). Every byte read goes through the byte source and every part through finish_part, which
// count the decoder's progress. Each lane is a DecodingLane (decoding_lane.hpp) whose parts
// LanedDecoding hands out, as SoundDecoding's pipelines are.
//
// Thread: start and take_part on threads that may wait; the rest, end included, on any thread.
// Each lane decodes on a thread of its own, which holds the lane's lock only to hand a part over
// or to mark a read; end() does not wait for it (a read that never returns holds only that
// thread, which lets go of the lane once it returns).
#pragma once

#include <memory>
#include <string_view>

#include "decoding/byte_source.hpp"
#include "decoding/decoding.hpp"
#include "decoding/laned_decoding.hpp"
#include "lib/result.hpp"

namespace wug::decoding {

// Whether `head` starts an Ogg Opus file: one of the Ogg pages that begin its streams holds an
// Opus identification header ("OpusHead").
bool ogg_opus(std::string_view head);

class OpusFileDecoding final : public LanedDecoding {
 public:
  // Opens `source` and starts decoding it; takes the source when it decodes it, and leaves it to
  // the caller when libopusfile refuses the file (the failure says why, for the record).
  static Result<std::unique_ptr<OpusFileDecoding>> start(std::unique_ptr<ByteSource>& source,
                                                         DecodingLimits limits = {});

  struct Lane;

 private:
  using LanedDecoding::LanedDecoding;
};

}  // namespace wug::decoding
