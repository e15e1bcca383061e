// One decoding run in a process of its own: the editor's side of wugsound-decoder (see
// decoder_protocol.hpp). The decoder reads the source through the descriptor it is handed (the
// open file, or a sealed memfd copy of bytes), and each part comes back as the sealed memfd it
// was decoded into, which is handed on to the page as it is: the samples are never copied here.
//
// Nothing the decoder announces is taken on trust: its start answer is taken only with every
// number in the range the editor uses (a rate from 1 Hz to what a saved WAV file holds, 1 to 8
// channels, a length the page's numbers hold, at most lane_count lanes, the first at part 0,
// strictly rising and within the length), and every answer's counts only within what such a sound
// can have. A decoder that crashes, aborts, is killed, ends, closes its socket or sends what it
// may not (a message with more than one descriptor, an answer to no take, a part not in sealed
// memory of its stated size, a number out of range) fails this one decoding: the takes waiting and
// every later one fail with texts::not_a_sound, and the editor goes on.
//
// Progress, not time, keeps a decoder: it tells how far it has come while it works (`alive`). One
// that tells nothing (no answer, no progress) for DecodingLimits::silence while it is waited for
// (deadlocked, in a read that never returns) is ended, and the waits fail with
// texts::decoder_stopped: no wait here is without end, so a stuck decoder holds no thread of the
// editor. Only time in which the decoder could run counts toward the silence: not while it is
// stopped (a signal, a debugger), nor more than a short step at a time, so neither a decoder nor
// an editor stopped for a while (a terminal's Ctrl+Z) is taken for a silent one.
//
// The decoder runs in a process group of its own. end() (and destruction) kills the group, so
// whatever the decoder started goes with it; the decoder is reaped by the thread that reads its
// answers as soon as it has ended, even while a child of it still holds its socket, so it never
// stays a zombie. Only this process is waited for (by its own id), so FFmpeg runs, which wait for
// their own children, are not disturbed, and no SIGCHLD handler is installed.
//
// Thread: start and take_part on blocking-pool threads (they wait for the decoder); the rest on
// any thread (end_sound_decoding runs on the GUI thread; end does not wait). Each decoding has
// one thread of its own that reads the decoder's answers and hands each to the take waiting for
// it, so takes from several threads wait side by side. The lock is held only to update or test
// the shared state, never while sending, receiving, reaping or reading the decoder's state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoding/sound_decoding.hpp"
#include "lib/result.hpp"
#include "lib/unique_fd.hpp"
#include "shell/shared_bytes.hpp"

namespace wug::decoding {

class DecoderProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` on `source` (an open file or a sealed memfd of `size` bytes) and waits until
  // the sound's format is known. A program that cannot be started fails with
  // texts::decoder_unavailable; a decoder that ends before it answers, or announces what the
  // editor does not take, with texts::not_a_sound; one silent for DecodingLimits::silence, with
  // texts::decoder_stopped; otherwise the decoder's own failure.
  static Result<std::unique_ptr<DecoderProcess>> start(const std::filesystem::path& program, UniqueFd source,
                                                       std::uint64_t size, const DecodingLimits& limits);
  ~DecoderProcess();
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  const DecodedFormat& format() const { return format_; }
  const std::vector<std::uint64_t>& lanes() const { return lanes_; }

  // As SoundDecoding::take_part: part `index` once it is decoded, nothing once the sound (or its
  // lane) has ended. Fails with texts::decoder_stopped once the decoder has told nothing for
  // DecodingLimits::silence since the take began (or since its last answer to any take, or the
  // last progress it told).
  Result<std::optional<shell::SharedBytes>> take_part(std::uint64_t index);

  // Kills the decoder and its process group; later take_part calls fail.
  void end();

  // As SoundDecoding's, as the decoder last told them; drained only once no take waits for its
  // answer.
  bool drained() const;
  std::uint64_t parts_made() const;
  // Whether the decoding failed, was ended or its decoder has gone, and why (empty while it goes
  // on): what every later take fails with.
  bool stopped() const;
  std::string failure() const;

  // Whether no take has waited since `since` (none waits now, and the last one ended before).
  bool unasked_since(Clock::time_point since) const;

  // The decoder's process id (its process group's too).
  pid_t pid() const;

  struct Link;

 private:
  DecoderProcess(std::shared_ptr<Link> link, DecodedFormat format, std::vector<std::uint64_t> lanes)
      : link_(std::move(link)), format_(format), lanes_(std::move(lanes)) {}

  const std::shared_ptr<Link> link_;
  const DecodedFormat format_;
  const std::vector<std::uint64_t> lanes_;
};

}  // namespace wug::decoding
