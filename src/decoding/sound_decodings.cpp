#include "decoding/sound_decodings.hpp"

#include <nlohmann/json.hpp>

#include "decoding/texts.hpp"
#include "sounds/read_sound_file.hpp"

namespace wug::decoding {
namespace {

Result<std::string> started(SoundDecodings& decodings, Result<std::unique_ptr<SoundDecoding>> decoding) {
  if (!decoding) return fail(decoding.error());
  const DecodedFormat format = (*decoding)->format();
  const std::uint64_t id = decodings.add(std::move(*decoding));
  nlohmann::json answer = {{"channels", format.channels},
                           {"exact", format.exact},
                           {"frames", format.frames},
                           {"id", id},
                           {"sample_rate", format.sample_rate}};
  return answer.dump();
}

}  // namespace

std::uint64_t SoundDecodings::add(std::shared_ptr<SoundDecoding> decoding) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  decodings_.emplace(id, std::move(decoding));
  return id;
}

std::shared_ptr<SoundDecoding> SoundDecodings::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = decodings_.find(id);
  return found == decodings_.end() ? nullptr : found->second;
}

void SoundDecodings::remove(std::uint64_t id) {
  std::shared_ptr<SoundDecoding> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = decodings_.find(id);
    if (found == decodings_.end()) return;
    gone = std::move(found->second);
    decodings_.erase(found);
  }
  gone->end();
}

Result<std::string> decode_sound_file_blocking(SoundDecodings& decodings, sounds::SoundFiles& allowed,
                                               const std::string& path) {
  auto opened = sounds::open_audio_file(path, allowed);
  if (!opened) return fail(opened.error());
  auto source = file_source(std::move(opened->file), opened->size);
  if (!source) return fail(source.error());
  return started(decodings, SoundDecoding::start(std::move(*source), decodings.limits()));
}

Result<std::string> decode_sound_bytes_blocking(SoundDecodings& decodings, std::shared_ptr<const void> owner,
                                                std::string_view bytes) {
  return started(decodings, SoundDecoding::start(memory_source(std::move(owner), bytes), decodings.limits()));
}

Result<std::optional<shell::SharedBytes>> read_decoded_part_blocking(SoundDecodings& decodings,
                                                                     std::uint64_t id, std::uint64_t index) {
  auto decoding = decodings.find(id);
  if (!decoding) return fail(texts::no_such_decoding);
  auto part = decoding->take_part(index);
  if (!part || !*part) decodings.remove(id);
  return part;
}

void end_sound_decoding(SoundDecodings& decodings, std::uint64_t id) { decodings.remove(id); }

}  // namespace wug::decoding
