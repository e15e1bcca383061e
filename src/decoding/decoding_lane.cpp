/*
 * Implements the machinery every lane shares: reading the source under the stall clock, allocating
 * and prefilling part memory, writing silence, sealing a finished part, queuing it for the reader,
 * and holding decoding back until the reader catches up. A part moves from `current` through
 * sealed_part into `ready` via add_ready, which wakes every waiter on `changed`.
 */
#include "decoding/decoding_lane.hpp"

#include <sys/mman.h>

#include <cstring>

#include "decoding/texts.hpp"

namespace wug::decoding {

void DecodingLane::cannot_serve_locked() { fail_locked(texts::not_a_sound); }

void DecodingLane::stop() {
  std::lock_guard lock(mutex);
  settle(Phase::stopped);
}

Result<std::size_t> DecodingLane::read_watched(ByteSource& source, std::uint64_t offset,
                                               std::span<char> into) {
  {
    // Marking the read makes wait_watching stop counting stall time while the source may block;
    // the lock is not held during the read itself.
    std::lock_guard lock(mutex);
    reading = true;
  }
  auto got = source.read(offset, into);
  {
    std::lock_guard lock(mutex);
    reading = false;
    progressed();
  }
  return got;
}

Status DecodingLane::new_part() {
  auto made = shell::SharedBytes::create(part_bytes(frames_per_part, channels));
  if (!made) return fail(made.error());
  current = std::move(*made);
  current_frames = 0;
  // Every page of a part is written: taken at once, they do not cost a fault each (a third of the
  // time spent filling parts). A kernel that cannot (before Linux 5.14) takes them one by one.
  madvise(current->data().data(), current->data().size(), MADV_POPULATE_WRITE);
  return {};
}

std::size_t DecodingLane::put_silence_frames(std::uint64_t count) {
  const auto frames =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, frames_per_part - current_frames));
  for (std::size_t c = 0; c < channels; ++c) std::memset(part_channel(c), 0, 4 * frames);
  current_frames += frames;
  return frames;
}

Result<shell::SharedBytes> DecodingLane::sealed_part(float progress) {
  const std::size_t frames = current_frames;
  if (frames < frames_per_part) {
    auto made = shell::SharedBytes::create(part_bytes(frames, channels));
    if (!made) return fail(made.error());
    auto from = current->data();
    auto to = made->data();
    for (std::size_t c = 0; c < channels; ++c) {
      // Each channel sits in a block as long as the part's frame count, so a short part is
      // repacked: channel c moves from offset 4*c*frames_per_part to 4*c*frames.
      std::memcpy(&to[part_header_bytes + 4 * c * frames], &from[part_header_bytes + 4 * c * frames_per_part],
                  4 * frames);
    }
    current = std::move(*made);
  }
  finish_part(current->data(), frames, channels, progress);
  if (auto sealed = current->seal(); !sealed) return fail(sealed.error());
  shell::SharedBytes part = std::move(*current);
  current.reset();
  current_frames = 0;
  return part;
}

void DecodingLane::add_ready(shell::SharedBytes part) {
  ready.emplace(next_part++, std::move(part));
  changed.notify_all();
}

void DecodingLane::wait_for_reader(std::unique_lock<std::mutex>& lock) {
  waiting_for_reader = true;
  while (running() && ready.size() >= limits.parts_ahead) {
    changed.wait_for(lock, watch_step);
    // Checked on every wake, so an absent reader ends the decoding within about one watch_step
    // after limits.idle.
    if (Clock::now() - last_take > limits.idle) fail_locked(texts::no_such_decoding);
  }
  waiting_for_reader = false;
  // Clearing the stall clock here keeps the time blocked on the reader from counting toward a
  // later stall.
  progressed();
}

}  // namespace wug::decoding
