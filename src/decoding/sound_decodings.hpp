// SoundDecodings: the decodings the page has started, by id, and the bodies of the page commands
// decode_sound_file, decode_sound_bytes, read_decoded_part and end_sound_decoding.
//
// A decoding stays until the page has taken its last part, ends it, or it fails; one that waits
// for a page that went away ends by itself (DecodingLimits::idle).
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
  std::uint64_t add(std::shared_ptr<SoundDecoding> decoding);
  std::shared_ptr<SoundDecoding> find(std::uint64_t id) const;
  // Removes the entry and ends its decoding.
  void remove(std::uint64_t id);

 private:
  DecodingLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<SoundDecoding>> decodings_;
};

// decode_sound_file: the file at `path`, checked and registered as read_sound_file does, starts
// decoding. JSON text {"channels","exact","frames","id","sample_rate"}.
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
