// A sound being decoded in the decoder program, handed out a part at a time (decoded_part.hpp):
// what the program's service sees of its engines, with the sound's format and the limits every
// decoding keeps. Two engines: OpusFileDecoding decodes Ogg Opus with libopusfile (as libopus
// decodes it: floats, 48 kHz, the file's gapless trims); SoundDecoding decodes everything else
// with GStreamer, and the Ogg Opus files libopusfile refuses. start_decoding chooses. Both decode
// in lanes and hand their parts out by the same rules (laned_decoding.hpp).
// Thread: start_decoding and take_part on threads that may wait (the service's); the rest, end
// included, on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/byte_source.hpp"
#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"

namespace wug::decoding {

struct DecodedFormat {
  std::uint32_t sample_rate = 0;
  // The channels handed out: the file's, at most 8.
  std::uint32_t channels = 0;
  // The length the file states, in frames, or GStreamer's estimate, or 0 when there is none (a
  // stated length the file's size cannot hold counts as none).
  std::uint64_t frames = 0;
  // Whether `frames` is a length the file states: the decoded sound is shorter only when the file
  // is cut short, and longer only when more data follows where the file says it ends (joined
  // files, a header that counts too few frames).
  bool exact = false;
};

struct DecodingLimits {
  // Time without progress after which a decoder is given up.
  std::chrono::milliseconds stall{3000};
  // Time without a reader after which a decoding that waits for one ends (the page went away).
  std::chrono::milliseconds idle{60000};
  // Parts decoded ahead of the reader.
  std::size_t parts_ahead = 4;
  // Time a decoder process may tell nothing (no answer, no progress: see decoder_protocol.hpp)
  // while the editor waits for it (its start, or a part taken) before the editor ends it, kills
  // it and fails the wait with texts::decoder_stopped: a decoder deadlocked, or in a read that
  // never returns. A decoder that makes progress, however slowly (a long read of a file on slow
  // storage, a long start), tells so and is never ended for it; time in which it was stopped is
  // not counted. Ten times `stall` (a decoder that makes no progress with data in hand fails by
  // itself after that), so a start that tries several decoders has its time; half of `idle`, and
  // far inside the agent's wait for a tool's answer (180 s), so an open of a stuck decoder ends
  // with a sentence.
  std::chrono::milliseconds silence{30000};
};

class Decoding {
 public:
  virtual ~Decoding() = default;

  virtual const DecodedFormat& format() const = 0;

  // Part `index` (0, 1, 2, … in order; see decoded_part.hpp), once it is decoded; nothing once
  // the sound has ended. Each part is handed out once.
  virtual Result<std::optional<shell::SharedBytes>> take_part(std::uint64_t index) = 0;

  // Stops decoding; later take_part calls fail.
  virtual void end() = 0;

  // The first part of each lane: a long sound may be decoded in stretches at once, each handing
  // out its parts from its first on; the reader may take the lanes' parts side by side. One lane
  // ([0]) for most files.
  virtual std::vector<std::uint64_t> lanes() const = 0;

  // Whether every part has been made and taken, and how many there were.
  virtual bool drained() const = 0;
  virtual std::uint64_t parts_made() const = 0;
  // Whether the decoding failed or was stopped (then take_part fails).
  virtual bool stopped() const = 0;
};

// Starts decoding `source` with the engine for it and waits until the sound's format is known:
// Ogg Opus with libopusfile, unless it refuses the file; everything else with GStreamer. Fails as
// the engine that took the file fails.
Result<std::unique_ptr<Decoding>> start_decoding(std::unique_ptr<ByteSource> source,
                                                 DecodingLimits limits = {});

}  // namespace wug::decoding
