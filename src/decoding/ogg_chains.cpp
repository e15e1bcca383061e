#include "decoding/ogg_chains.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace wug::decoding {

std::size_t ogg_chains(ByteSource& source) {
  constexpr std::size_t block = 4 << 20;
  constexpr std::size_t page_head = 27;
  std::string bytes(block + page_head, '\0');
  std::size_t chains = 1;
  bool past_first_pages = false;
  for (std::uint64_t offset = 0; offset < source.size(); offset += block) {
    auto got = source.read(offset, bytes);
    if (!got || *got < page_head) break;
    const std::string_view read(bytes.data(), *got);
    // Pages that start in this block (the next block's first bytes are read too, for a page that
    // starts at this block's end).
    for (std::size_t at = read.find("OggS"); at != std::string_view::npos && at < block;
         at = read.find("OggS", at + 1)) {
      if (at + 6 > read.size() || read[at + 4] != 0) continue;
      const bool begins_stream = (static_cast<unsigned char>(read[at + 5]) & 0x02) != 0;
      if (begins_stream && past_first_pages) ++chains;
      past_first_pages = !begins_stream;
    }
  }
  return chains;
}

}  // namespace wug::decoding
