// SoundDecodings: the decodings the page has started, by id, and the bodies of the page commands
// decode_sound_file, decode_sound_bytes, read_decoded_part and end_sound_decoding.
//
// A decoding stays until the page has taken its last part, ends it, or it fails; one that waits
// for a page that went away ends by itself (DecodingLimits::idle) and goes at the next start.
// The page asks for a few parts at once, and the answers may be served in any order: a decoding
// that has gone leaves a note of how it ended (its failure, or its number of parts), so that a
// request served after it went still gets the right answer.
// Thread: any thread; the lock is held only to add, find or remove one entry. The *_blocking
// bodies run on blocking-pool threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/sound_decoding.hpp"
#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"
#include "sounds/sound_files.hpp"

namespace wug::decoding {

class SoundDecodings {
 public:
  explicit SoundDecodings(DecodingLimits limits = {}) : limits_(limits) {}

  const DecodingLimits& limits() const { return limits_; }
  // How a decoding that has gone ended: its failure, or (none) the number of its parts.
  struct Ended {
    std::string failure;
    std::uint64_t parts = 0;
  };

  // Adds a decoding (and lets go of those that stopped while nobody asked for them).
  std::uint64_t add(std::shared_ptr<SoundDecoding> decoding);
  std::shared_ptr<SoundDecoding> find(std::uint64_t id) const;
  std::optional<Ended> ended(std::uint64_t id) const;
  // Removes the entry, ends its decoding and keeps `how` in its place.
  void remove(std::uint64_t id, Ended how);

 private:
  // Notes kept of decodings that have gone; the oldest go first.
  static constexpr std::size_t kept_notes = 256;

  DecodingLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<SoundDecoding>> decodings_;
  std::map<std::uint64_t, Ended> ended_;
};

// decode_sound_file: the file at `path`, checked and registered as read_sound_file does, starts
// decoding. JSON text {"channels","exact","frames","id","lanes","partFrames","sampleRate"}: the
// frames of every part but the last, and the first part of each lane.
Result<std::string> decode_sound_file_blocking(SoundDecodings& decodings, sounds::SoundFiles& allowed,
                                               const std::string& path);

// decode_sound_bytes: the same for a file's bytes that the page holds; `owner` keeps them alive.
Result<std::string> decode_sound_bytes_blocking(SoundDecodings& decodings, std::shared_ptr<const void> owner,
                                                std::string_view bytes);

// read_decoded_part: part `index` of decoding `id`, or nothing once the sound has ended (the
// decoding is then gone). A failure removes the decoding too.
Result<std::optional<shell::SharedBytes>> read_decoded_part_blocking(SoundDecodings& decodings,
                                                                     std::uint64_t id, std::uint64_t index);

// end_sound_decoding: stops and forgets decoding `id`; an unknown id is no error.
void end_sound_decoding(SoundDecodings& decodings, std::uint64_t id);

}  // namespace wug::decoding
