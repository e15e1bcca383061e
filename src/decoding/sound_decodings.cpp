/*
 * Keeps the running decoder processes by id, with short notes left by those that have gone, and
 * gives the page commands their bodies. A start, from a checked file or from bytes in sealed
 * shared memory, registers the process and answers with its format as JSON. A read takes a part
 * and removes the entry once it fails or is drained, leaving a note for requests that arrive
 * later. add, remove, end_idle and end_all take processes out of decodings_ under mutex_ and let
 * them go only after the lock is released. keep_note_locked needs mutex_ held, and a thread
 * started by the constructor calls end_idle on a fixed step.
 */
#include "decoding/sound_decodings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/texts.hpp"
#include "lib/os_error.hpp"
#include "sounds/read_sound_file.hpp"

namespace wug::decoding {
namespace {

Result<std::string> started(SoundDecodings& decodings, Result<std::unique_ptr<DecoderProcess>> decoding) {
  if (!decoding) return fail(decoding.error());
  const DecodedFormat format = (*decoding)->format();
  // Format and lanes are read before add, because add takes the process and leaves the pointer
  // empty.
  const std::vector<std::uint64_t> lanes = (*decoding)->lanes();
  const std::uint64_t id = decodings.add(std::move(*decoding));
  nlohmann::json answer = {{"channels", format.channels},
                           {"exact", format.exact},
                           {"frames", format.frames},
                           {"id", id},
                           {"lanes", lanes},
                           {"partFrames", part_frames(format.channels)},
                           {"sampleRate", format.sample_rate}};
  return answer.dump();
}

}  // namespace

SoundDecodings::SoundDecodings(DecodingLimits limits, std::filesystem::path program)
    : limits_(limits), program_(std::move(program)) {
  // A quarter of the idle limit, kept between 10 ms and 1 s: an idle limit of 30 s gives 7.5 s,
  // clamped to 1 s, and one of 20 ms gives 5 ms, raised to 10 ms.
  const auto step = std::clamp<std::chrono::milliseconds>(limits_.idle / 4, std::chrono::milliseconds(10),
                                                          std::chrono::seconds(1));
  idle_watch_ = std::jthread([this, step](std::stop_token stop) {
    std::unique_lock lock(watch_mutex_);
    // The predicate is always false, so each wait runs its full step unless a stop is requested,
    // which wakes it at once.
    while (!watch_stop_.wait_for(lock, stop, step, [] { return false; }) && !stop.stop_requested()) {
      end_idle(DecoderProcess::Clock::now() - limits_.idle);
    }
  });
}

SoundDecodings::~SoundDecodings() {
  idle_watch_.request_stop();
  if (idle_watch_.joinable()) idle_watch_.join();
}

void SoundDecodings::keep_note_locked(std::uint64_t id, Ended how) {
  // ended_ is ordered by id, and ids only grow, so the note dropped is the one of the earliest
  // started decoding, not the earliest ended; a second note for an id replaces the first.
  ended_[id] = std::move(how);
  while (ended_.size() > kept_notes) ended_.erase(ended_.begin());
}

void SoundDecodings::end_idle(DecoderProcess::Clock::time_point since) {
  std::vector<std::shared_ptr<DecoderProcess>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = decodings_.begin(); entry != decodings_.end();) {
      const std::string failure = entry->second->failure();
      if (failure.empty() && !entry->second->unasked_since(since)) {
        ++entry;
        continue;
      }
      // An idle decoding leaves no_such_decoding, so a later read of it fails; a failed one leaves
      // its own failure.
      keep_note_locked(entry->first, {failure.empty() ? texts::no_such_decoding : failure, 0});
      gone.push_back(std::move(entry->second));
      entry = decodings_.erase(entry);
    }
  }
  // Destroyed outside the lock: each kills its decoder.
  gone.clear();
}

std::uint64_t SoundDecodings::add(std::shared_ptr<DecoderProcess> decoding) {
  // gone is declared before the lock, so its processes are destroyed after the lock is released.
  std::vector<std::shared_ptr<DecoderProcess>> gone;
  std::lock_guard lock(mutex_);
  for (auto entry = decodings_.begin(); entry != decodings_.end();) {
    if (!entry->second->stopped()) {
      ++entry;
      continue;
    }
    // A process that stopped with an empty failure leaves a note with 0 parts, so a later read of
    // any index answers that the sound has ended.
    keep_note_locked(entry->first, {entry->second->failure(), 0});
    gone.push_back(std::move(entry->second));
    entry = decodings_.erase(entry);
  }
  // Ids start at 1 and are never reused by the same object.
  const std::uint64_t id = next_id_++;
  decodings_.emplace(id, std::move(decoding));
  return id;
}

std::shared_ptr<DecoderProcess> SoundDecodings::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = decodings_.find(id);
  return found == decodings_.end() ? nullptr : found->second;
}

std::optional<SoundDecodings::Ended> SoundDecodings::ended(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = ended_.find(id);
  if (found == ended_.end()) return std::nullopt;
  return found->second;
}

void SoundDecodings::remove(std::uint64_t id, Ended how) {
  std::shared_ptr<DecoderProcess> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = decodings_.find(id);
    // An unknown id changes nothing and leaves any earlier note in place.
    if (found == decodings_.end()) return;
    gone = std::move(found->second);
    decodings_.erase(found);
    keep_note_locked(id, std::move(how));
  }
  // A reader that got this process from find still holds it, so it lives until that reader lets
  // go.
  gone->end();
}

void SoundDecodings::end_all() {
  std::map<std::uint64_t, std::shared_ptr<DecoderProcess>> gone;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : decodings_) keep_note_locked(entry.first, {texts::no_such_decoding, 0});
    gone.swap(decodings_);
  }
  // Destroyed outside the lock: each kills its decoder.
  gone.clear();
}

Result<std::string> decode_sound_file_blocking(SoundDecodings& decodings, sounds::SoundFiles& allowed,
                                               const std::string& path) {
  auto opened = sounds::open_audio_file(path, allowed);
  if (!opened) return fail(opened.error());
  return started(decodings, DecoderProcess::start(decodings.program(), std::move(opened->file), opened->size,
                                                  decodings.limits()));
}

Result<std::string> decode_sound_bytes_blocking(SoundDecodings& decodings, std::string_view bytes,
                                                const shell::SharedBytes* sealed) {
  std::optional<shell::SharedBytes> copy;
  // The caller's memory is used only when it is sealed and exactly as long as the bytes; otherwise
  // the sealed copy, which lives until return, is used.
  if (!sealed || !sealed->sealed() || sealed->size() != bytes.size()) {
    auto made = shell::SharedBytes::copy_of(bytes);
    if (!made) return fail(made.error());
    copy = std::move(*made);
    sealed = &*copy;
  }
  // Close-on-exec: a decoder or FFmpeg started meanwhile on another thread must not inherit it.
  UniqueFd source(::fcntl(sealed->fd(), F_DUPFD_CLOEXEC, 0));
  if (!source) return fail(last_os_error_text());
  return started(decodings, DecoderProcess::start(decodings.program(), std::move(source), bytes.size(),
                                                  decodings.limits()));
}

Result<std::optional<shell::SharedBytes>> read_decoded_part_blocking(SoundDecodings& decodings,
                                                                     std::uint64_t id, std::uint64_t index) {
  auto decoding = decodings.find(id);
  // Gone from the table: the note decides the answer; with no note (never started, or its note
  // dropped), the decoding is unknown.
  if (!decoding) {
    auto ended = decodings.ended(id);
    if (!ended) return fail(texts::no_such_decoding);
    if (!ended->failure.empty()) return fail(ended->failure);
    // For a sound of 5 parts, index 5 or 7 answers "ended", while index 3 fails, because that part
    // was already taken and cannot be served again.
    if (index >= ended->parts) return std::optional<shell::SharedBytes>();
    return fail(texts::no_such_decoding);
  }
  auto part = decoding->take_part(index);
  // drained is tested after the take, so the last part is still returned, and its note lets
  // requests beyond the end that arrive later see the end.
  if (!part) {
    decodings.remove(id, {part.error(), 0});
  } else if (decoding->drained()) {
    decodings.remove(id, {"", decoding->parts_made()});
  }
  return part;
}

void end_sound_decoding(SoundDecodings& decodings, std::uint64_t id) {
  // The note makes any later read of this id fail rather than answer "ended".
  decodings.remove(id, {texts::no_such_decoding, 0});
}

}  // namespace wug::decoding
