#include "decoding/decoding_lane.hpp"

#include "decoding/texts.hpp"

namespace wug::decoding {

void DecodingLane::cannot_serve_locked() { fail_locked(texts::not_a_sound); }

Result<std::size_t> DecodingLane::read_watched(ByteSource& source, std::uint64_t offset,
                                               std::span<char> into) {
  {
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

}  // namespace wug::decoding
