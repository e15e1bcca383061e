// One sound decoded natively with GStreamer, handed out a part at a time: every file but the Ogg
// Opus that OpusFileDecoding takes (see decoding.hpp), so Opus here is Opus in WebM, Matroska or
// MP4, and Ogg Opus that libopusfile refuses.
//
// The file goes through GStreamer's parsers (which recognise the container and find the stream)
// and then through the decoder measured fastest here for its codec, not the one GStreamer ranks
// highest: `avdec_mp3float` for MP3, `avdec_aac` for AAC, `vorbisdec` and `flacdec` (`avdec_flac`
// for 7 and 8 channels, which flacdec hands out of the file's order); Opus goes to the program's
// own `wugopusdec` (opus_packet_decoder.hpp), libopus's floats as for Ogg Opus, then to
// `avdec_opus` (`opusdec` takes three times as long); any other codec goes to `decodebin`. A
// decoder that does not take the stream or fails before the first part gives the file to the
// codec's next one (opusdec for Opus of other mappings), then to `decodebin`. The sound keeps the
// file's own rate (Opus its coded 48 kHz), comes as 32-bit floats, and keeps at most 8 channels.
// Every stream of the file comes in order (joined MP3s, the chains of an Ogg file); a part of another rate or
// channel count is converted to the first part's. An MP3's encoder delay and padding are dropped
// (its LAME header): the first file's delay, and of files joined one after another the last one's
// padding, only where the frames end as that file's header says and no run of frames begins there
// or right after a tag there (what follows is a tag, a picture, noise, even noise whose frame
// headers chain further on): nothing after that end is then decoded. What lies between the files'
// sounds is decoded as one stream. The last frame of an MP3 cut off inside it is decoded as far as
// it came, as FFmpeg decodes it; a length a container states (Ogg, FLAC, MP4, the Xing headers of
// an MP3's files) trims the encoder's padding at the end of the data and never the audio after it,
// and one the file's size cannot hold is not taken for its length. An MP4's sound is its media from
// where its edit list starts it (after the encoder's priming), wherever that is; empty edits before
// it (a film's sound that starts late) add no silence, as in FFmpeg's decoding. A fragmented MP4
// comes whole, through every fragment.
//
// Decoding runs ahead of the reader by at most a few parts, so this process never holds the whole
// sound. A decoder that reports an error fails at once; one that makes no progress (reads no
// bytes and yields no samples) for `DecodingLimits::stall` while it has data (it is waiting
// neither for the reader nor for a read of the file, however slow) is given up. That time is
// counted in short steps (see DecodingLane::without_progress): time in which the process could not
// run (stopped, or not scheduled on a starved machine) is no verdict on its decoder. Either way the
// failure is texts::not_a_sound; a read of the file that fails fails with the system's reason.
// A long FLAC, Vorbis or AAC in MP4 file is decoded in lanes (see SoundDecoding::start), each
// lane's frames put in place by the same rule as one lane's; AAC's noise-filled bands (PNS) then
// hold other noise of the same band from a lane's start on, as any decoding that starts there
// does, the same noise on every open. A lane that cannot serve gives way to the lane before it
// rather than failing the decoding. Each lane is a pipeline (pipeline.hpp), whose parts
// LanedDecoding hands out.
//
// Thread: start and take_part on blocking-pool threads (they wait); the rest, end included, on any
// thread (the page's end_sound_decoding runs on the GUI thread); GStreamer's own streaming
// threads do the decoding. Locks are held only to update or test the shared state. The pipeline
// is torn down on a thread of its own, so no caller waits for a decoder that will not stop.
#pragma once

#include <memory>

#include "decoding/byte_source.hpp"
#include "decoding/decoding.hpp"
#include "decoding/laned_decoding.hpp"
#include "lib/result.hpp"

namespace wug::decoding {

class SoundDecoding final : public LanedDecoding {
 public:
  // Starts decoding and waits until the sound's format is known; fails with texts::not_a_sound,
  // or with texts::decoder_unavailable when GStreamer cannot start in this process.
  static Result<std::unique_ptr<SoundDecoding>> start(std::unique_ptr<ByteSource> source,
                                                      DecodingLimits limits = {});

  struct Pipeline;

 private:
  using LanedDecoding::LanedDecoding;
};

}  // namespace wug::decoding
