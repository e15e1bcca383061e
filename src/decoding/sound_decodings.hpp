// SoundDecodings: the decodings the page has started, by id, and the bodies of the page commands
// decode_sound_file, decode_sound_bytes, read_decoded_part and end_sound_decoding.
//
// Each decoding runs in a wugsound-decoder process of its own (decoder_process.hpp), so that a
// decoder that crashes or aborts fails that one decoding and the editor goes on.
// A decoding stays until the page has taken its last part, ends it, or it fails; one that no
// reader has asked anything of for DecodingLimits::idle (the page went away, or was reloaded
// mid-decode) is ended and freed, as is one whose decoder has gone; one that a reader waits for
// is ended by that wait once its decoder has told nothing for DecodingLimits::silence (see
// decoder_process.hpp). The page asks for a few parts at once, and the answers may be served in
// any order: a decoding that has gone leaves a note of how it ended (its failure, or its number of
// parts), so that a request served after it went still gets the right answer.
// Thread: any thread; the lock is held only to add, find or remove entries. The *_blocking
// bodies run on blocking-pool threads. One thread of its own looks for idle decodings a few
// times per DecodingLimits::idle (at most once a second) and ends them; it stops with the object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "decoding/decoder_process.hpp"
#include "decoding/decoder_program.hpp"
#include "decoding/sound_decoding.hpp"
#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"
#include "sounds/sound_files.hpp"

namespace wug::decoding {

class SoundDecodings {
 public:
  // Decodings run `program` (the decoder program; see decoder_program.hpp).
  explicit SoundDecodings(DecodingLimits limits = {}, std::filesystem::path program = find_decoder_program());
  ~SoundDecodings();
  SoundDecodings(const SoundDecodings&) = delete;
  SoundDecodings& operator=(const SoundDecodings&) = delete;

  const DecodingLimits& limits() const { return limits_; }
  const std::filesystem::path& program() const { return program_; }
  // How a decoding that has gone ended: its failure, or (none) the number of its parts.
  struct Ended {
    std::string failure;
    std::uint64_t parts = 0;
  };

  // Adds a decoding (and lets go of those that stopped while nobody asked for them).
  std::uint64_t add(std::shared_ptr<DecoderProcess> decoding);
  std::shared_ptr<DecoderProcess> find(std::uint64_t id) const;
  std::optional<Ended> ended(std::uint64_t id) const;
  // Removes the entry, ends its decoding and keeps `how` in its place.
  void remove(std::uint64_t id, Ended how);
  // Ends every decoding (their reader has gone); later reads fail with texts::no_such_decoding.
  void end_all();

 private:
  // Notes kept of decodings that have gone; the oldest go first.
  static constexpr std::size_t kept_notes = 256;

  // Ends the decodings that nobody asked anything of since `since` and those whose decoder has
  // gone.
  void end_idle(DecoderProcess::Clock::time_point since);
  void keep_note_locked(std::uint64_t id, Ended how);

  const DecodingLimits limits_;
  const std::filesystem::path program_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<DecoderProcess>> decodings_;
  std::map<std::uint64_t, Ended> ended_;
  std::mutex watch_mutex_;
  std::condition_variable_any watch_stop_;
  // Last, so that it stops before the decodings go.
  std::jthread idle_watch_;
};

// decode_sound_file: the file at `path`, checked and registered as read_sound_file does, starts
// decoding. JSON text {"channels","exact","frames","id","lanes","partFrames","sampleRate"}: the
// frames of every part but the last, and the first part of each lane.
Result<std::string> decode_sound_file_blocking(SoundDecodings& decodings, sounds::SoundFiles& allowed,
                                               const std::string& path);

// decode_sound_bytes: the same for a file's bytes that the page holds. The decoder reads them in
// sealed shared memory: `sealed` itself when the bytes came in it (the byte road's body), else a
// sealed copy; the caller may let go of them once this returns.
Result<std::string> decode_sound_bytes_blocking(SoundDecodings& decodings, std::string_view bytes,
                                                const shell::SharedBytes* sealed = nullptr);

// read_decoded_part: part `index` of decoding `id`, or nothing once the sound has ended (the
// decoding is then gone). A failure removes the decoding too.
Result<std::optional<shell::SharedBytes>> read_decoded_part_blocking(SoundDecodings& decodings,
                                                                     std::uint64_t id, std::uint64_t index);

// end_sound_decoding: stops and forgets decoding `id`; an unknown id is no error.
void end_sound_decoding(SoundDecodings& decodings, std::uint64_t id);

}  // namespace wug::decoding
