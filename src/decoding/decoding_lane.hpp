// A lane of a decoding (see Decoding::lanes): a stretch of the sound decoded on its own, with what
// every engine's lanes share: its parts (the one being filled, and those made and not yet taken,
// at most DecodingLimits::parts_ahead), where the lane is in its life (Phase), and the stall clock
// with the wait that watches it, which gives up a decoder that makes no progress. SoundDecoding's
// pipelines (pipeline.hpp) and OpusFileDecoding's readers (opus_file_decoding.cpp) are lanes; how
// a lane decodes, and where its frames go in its parts, is its engine's own.
// Thread: the lane's decoding thread fills its parts (see `current`); any thread may look at the
// fields below `mutex` with it held, and the callers that wait (take_part, an engine's start) wait
// on `changed`. A lane takes its own lock before the next lane's, never in the opposite order.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "decoding/byte_source.hpp"
#include "decoding/decoded_part.hpp"
#include "decoding/decoding.hpp"
#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"

namespace wug::decoding {

using Clock = std::chrono::steady_clock;

// How often a waiting caller looks at the decoder's progress.
constexpr auto watch_step = std::chrono::milliseconds(100);
// The most one look adds to the time without progress (see DecodingLane::without_progress): a
// little more than a step, as a look may come late on a busy machine.
constexpr auto largest_counted_step = 2 * watch_step;

// Where a lane is in its life. It moves forward only: from `starting` to `serving`, between
// `serving` and `at_seam` (it goes on through the next lane's stretch when that lane gave way), and
// from any of those three to one of the last three, where it stays. OpusFileDecoding's lanes
// neither wait at a seam nor give way.
enum class Phase {
  starting,  // nothing of its stretch handed on yet
  serving,   // handing on the frames of its stretch
  at_seam,   // its stretch is handed out: it waits for the next lane to end or give way
  ended,     // every part it makes is made
  gave_way,  // a later lane that could not serve: the lane before makes the rest of its stretch
  stopped,   // ended by the reader, or failed (`failure` says why)
};

struct DecodingLane {
  DecodingLane() = default;
  virtual ~DecodingLane() = default;
  DecodingLane(const DecodingLane&) = delete;
  DecodingLane& operator=(const DecodingLane&) = delete;

  // Set before the lane starts.
  DecodingLimits limits;
  std::uint64_t first_part = 0;  // the first part of its stretch (see Decoding::lanes)

  // The shape of its parts (see shape_parts): set before the first part is made.
  std::size_t channels = 0;
  std::size_t frames_per_part = 0;
  // The part being filled, and the frames in it so far: only the thread that fills it touches them
  // (a pipeline's streaming thread with the lock held, as a pipeline that gives way drops it; an
  // Opus lane's own thread without it).
  std::optional<shell::SharedBytes> current;
  std::size_t current_frames = 0;

  std::mutex mutex;
  std::condition_variable changed;
  // Everything below is guarded by `mutex`.
  // The index of the part it makes next: moved on only by the thread that fills the parts.
  std::uint64_t next_part = 0;
  std::map<std::uint64_t, shell::SharedBytes> ready;  // parts made and not yet taken
  Phase phase = Phase::starting;
  std::string failure;
  // The lane before this one, which may wait at the end of its stretch for this one to end or give
  // way (Phase::at_seam): told whenever this one settles.
  std::weak_ptr<DecodingLane> before;
  bool waiting_for_reader = false;
  // A read of the file is in progress: a slow device (a network mount, a disk waking) is no
  // verdict on the decoder, so the stall clock does not count meanwhile.
  bool reading = false;
  // The stall clock: the time without progress while the decoder had data in hand, counted by
  // the callers that wait (wait_watching). Each look adds the time since the last look by any of
  // them, at most largest_counted_step: a process that was stopped (SIGSTOP, a terminal's Ctrl+Z)
  // or not scheduled (a starved machine) loses a step, not the time it was away, so no verdict
  // is drawn from time in which the decoder could not run. (Its CPU time would not do: a decoder
  // that deadlocks spends none, and must still be given up.)
  Clock::duration without_progress{};
  Clock::time_point looked = Clock::now();
  Clock::time_point last_take = Clock::now();

  void progressed() { without_progress = Clock::duration::zero(); }

  // Whether the lane still decodes: it has not ended, given way or stopped.
  bool running() const { return phase < Phase::ended; }

  // Moves the lane to its last phase, unless it is in one already, and tells whoever waits for it:
  // the callers waiting on `changed`, and the lane before, without its lock (which is taken before
  // this lane's; that lane looks again every watch_step in any case) (lock held).
  void settle(Phase last) {
    if (running()) phase = last;
    changed.notify_all();
    if (auto lane = before.lock()) lane->changed.notify_all();
  }

  // Ends the decoding with a failure, unless the lane no longer runs (lock held).
  void fail_locked(std::string text) {
    if (failure.empty() && running()) failure = std::move(text);
    settle(Phase::stopped);
  }

  // The decoder failed or stalled: the lane fails the decoding with texts::not_a_sound. A pipeline
  // after the first gives way instead (see SoundDecoding::Pipeline) (lock held).
  virtual void cannot_serve_locked();

  // Stops the lane, as its decoding is ended (LanedDecoding::end); a pipeline also tears its
  // GStreamer pipeline down (lock not held).
  virtual void stop();

  // Waits until `done` holds, watching for a decoder that stalls: one that makes no progress for
  // `limits.stall` of stall clock (see without_progress) while it waits neither for the reader,
  // nor for a read of the file, nor for the next lane. The lock is held.
  template <typename Done>
  void wait_watching(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      changed.wait_for(lock, watch_step);
      if (done()) return;
      const auto now = Clock::now();
      const auto step = std::min<Clock::duration>(now - looked, largest_counted_step);
      looked = now;
      if (waiting_for_reader || reading || phase == Phase::at_seam) continue;
      without_progress += step;
      if (without_progress > limits.stall) cannot_serve_locked();
    }
  }

  // Reads `into` from `offset` of `source` for the decoder, marked as a read (see `reading`) and
  // counted as progress once it returns. Takes the lock, so the caller must not hold it.
  Result<std::size_t> read_watched(ByteSource& source, std::uint64_t offset, std::span<char> into);

  // --- The parts: filled by the lane's engine, then handed to the reader --------------------------

  void shape_parts(std::size_t channel_count) {
    channels = channel_count;
    frames_per_part = part_frames(channel_count);
  }

  // The frame of the sound the lane hands out next (lock held, or on the thread that fills the
  // parts, the one that moves next_part on).
  std::uint64_t next_frame() const { return next_part * frames_per_part + current_frames; }

  // A new part of shared memory to fill, as `current`.
  Status new_part();

  // Where the part being filled takes the next frame of `channel`.
  float* part_channel(std::size_t channel) {
    return reinterpret_cast<float*>(current->data().data() + part_header_bytes +
                                    4 * (channel * frames_per_part + current_frames));
  }

  // Puts silence in the part being filled: `count` frames, or as many as it has room for. Returns
  // how many.
  std::size_t put_silence_frames(std::uint64_t count);

  // The part being filled, finished for the reader (its header and peaks, with `progress`, how much
  // of the file has been read) and sealed; one shorter than usual (the last) is copied into memory
  // of its own size. None is being filled after it; when it fails, the part stays.
  Result<shell::SharedBytes> sealed_part(float progress);

  // Hands a finished part to the reader as the lane's next (lock held).
  void add_ready(shell::SharedBytes part);

  // Decoding runs ahead of the reader by at most limits.parts_ahead parts: waits while the lane
  // runs and as many are ready, and ends the decoding (texts::no_such_decoding) when no reader has
  // asked for limits.idle, the reader gone. The lock is held, and released while it waits.
  void wait_for_reader(std::unique_lock<std::mutex>& lock);
};

}  // namespace wug::decoding
