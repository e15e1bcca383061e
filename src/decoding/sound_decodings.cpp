#include "decoding/sound_decodings.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/texts.hpp"
#include "sounds/read_sound_file.hpp"

namespace wug::decoding {
namespace {

Result<std::string> started(SoundDecodings& decodings, Result<std::unique_ptr<SoundDecoding>> decoding) {
  if (!decoding) return fail(decoding.error());
  const DecodedFormat format = (*decoding)->format();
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

std::uint64_t SoundDecodings::add(std::shared_ptr<SoundDecoding> decoding) {
  std::vector<std::shared_ptr<SoundDecoding>> gone;
  std::lock_guard lock(mutex_);
  for (auto entry = decodings_.begin(); entry != decodings_.end();) {
    if (!entry->second->stopped()) {
      ++entry;
      continue;
    }
    ended_[entry->first] = Ended{texts::no_such_decoding, 0};
    gone.push_back(std::move(entry->second));
    entry = decodings_.erase(entry);
  }
  const std::uint64_t id = next_id_++;
  decodings_.emplace(id, std::move(decoding));
  return id;
}

std::shared_ptr<SoundDecoding> SoundDecodings::find(std::uint64_t id) const {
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
  std::shared_ptr<SoundDecoding> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = decodings_.find(id);
    if (found == decodings_.end()) return;
    gone = std::move(found->second);
    decodings_.erase(found);
    ended_[id] = std::move(how);
    while (ended_.size() > kept_notes) ended_.erase(ended_.begin());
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
  if (!decoding) {
    auto ended = decodings.ended(id);
    if (!ended) return fail(texts::no_such_decoding);
    if (!ended->failure.empty()) return fail(ended->failure);
    if (index >= ended->parts) return std::optional<shell::SharedBytes>();
    return fail(texts::no_such_decoding);
  }
  auto part = decoding->take_part(index);
  if (!part) {
    decodings.remove(id, {part.error(), 0});
  } else if (decoding->drained()) {
    decodings.remove(id, {"", decoding->parts_made()});
  }
  return part;
}

void end_sound_decoding(SoundDecodings& decodings, std::uint64_t id) {
  decodings.remove(id, {texts::no_such_decoding, 0});
}

}  // namespace wug::decoding
