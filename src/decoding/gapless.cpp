#include "decoding/gapless.hpp"

#include <array>

namespace wug::decoding {
namespace {

// The synthesis filter bank of an MPEG audio layer III decoder delays its output by this much.
constexpr std::uint64_t decoder_delay = 529;

std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  return byte_at(bytes, at) << 24 | byte_at(bytes, at + 1) << 16 | byte_at(bytes, at + 2) << 8 |
         byte_at(bytes, at + 3);
}

// Where the first frame starts: after an ID3v2 tag (10 bytes, a synchsafe size, and a 10-byte
// footer when its flag is set).
std::size_t after_id3(std::string_view head) {
  if (head.size() < 10 || head.substr(0, 3) != "ID3") return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) size = size << 7 | (byte_at(head, i) & 0x7f);
  const bool footer = (byte_at(head, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

}  // namespace

std::uint64_t mp3_first_frame(std::string_view head) { return after_id3(head); }

std::optional<Gapless> mp3_gapless(std::string_view head) {
  const std::size_t frame = after_id3(head);
  if (frame + 4 > head.size()) return std::nullopt;
  const std::uint32_t header = big_endian32(head, frame);
  if ((header & 0xffe00000) != 0xffe00000) return std::nullopt;
  const std::uint32_t version = header >> 19 & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const std::uint32_t layer = header >> 17 & 3;    // 1: layer III
  if (version == 1 || layer != 1) return std::nullopt;
  const bool mpeg1 = version == 3;
  const bool mono = (header >> 6 & 3) == 3;
  // The side information before the Xing header: its size by version and channel mode.
  const std::size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t xing = frame + 4 + side;
  if (xing + 8 > head.size()) return std::nullopt;
  const std::string_view tag = head.substr(xing, 4);
  if (tag != "Xing" && tag != "Info") return std::nullopt;
  const std::uint32_t flags = big_endian32(head, xing + 4);
  std::size_t at = xing + 8;
  Gapless gapless;
  const std::uint64_t samples_per_frame = mpeg1 ? 1152 : 576;
  if (flags & 1) {
    if (at + 4 > head.size()) return std::nullopt;
    gapless.coded_frames = std::uint64_t{big_endian32(head, at)} * samples_per_frame;
    at += 4;
  }
  if (flags & 2) at += 4;    // bytes
  if (flags & 4) at += 100;  // table of contents
  if (flags & 8) at += 4;    // quality
  // The LAME tag: a 9-byte encoder name, then at +21 three bytes of delay and padding.
  if (at + 24 > head.size()) return gapless;
  const std::string_view encoder = head.substr(at, 4);
  if (encoder != "LAME" && encoder != "Lavc" && encoder != "Lavf") return gapless;
  const std::uint32_t packed =
      byte_at(head, at + 21) << 16 | byte_at(head, at + 22) << 8 | byte_at(head, at + 23);
  const std::uint64_t delay = packed >> 12;
  const std::uint64_t padding = packed & 0xfff;
  gapless.start = delay + decoder_delay;
  gapless.end = padding > decoder_delay ? padding - decoder_delay : 0;
  return gapless;
}

namespace {

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | byte_at(bytes, at + i);
  return value;
}

// Where a box's contents start and where the box ends.
struct Box {
  std::uint64_t body = 0;
  std::uint64_t end = 0;
};

// The box of type `type` among the boxes from `from` to `to`.
std::optional<Box> find_box(const ReadAt& read, std::uint64_t from, std::uint64_t to, std::string_view type) {
  // A file of thousands of boxes is no sound file; the walk stops there.
  for (int count = 0; from + 8 <= to && count < 4096; ++count) {
    const std::string header = read(from, 16);
    if (header.size() < 8) return std::nullopt;
    std::uint64_t size = big_endian(header, 0, 4);
    std::uint64_t header_bytes = 8;
    if (size == 1) {
      if (header.size() < 16) return std::nullopt;
      size = big_endian(header, 8, 8);
      header_bytes = 16;
    } else if (size == 0) {
      size = to - from;
    }
    // Compared without adding, so that a 64-bit size cannot wrap round and lead the walk back.
    if (size < header_bytes || size > to - from) return std::nullopt;
    if (std::string_view(header).substr(4, 4) == type) return Box{from + header_bytes, from + size};
    from += size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Mp4Duration> mp4_duration(const ReadAt& read, std::uint64_t size) {
  auto moov = find_box(read, 0, size, "moov");
  if (!moov) return std::nullopt;
  auto mvhd = find_box(read, moov->body, moov->end, "mvhd");
  if (!mvhd) return std::nullopt;
  const std::uint64_t body = mvhd->body;
  const std::string fields = read(body, 32);
  if (fields.size() < 20) return std::nullopt;
  Mp4Duration found;
  const bool wide = byte_at(fields, 0) == 1;  // version 1: 64-bit times
  const std::size_t timescale_at = wide ? 20 : 12;
  found.field_bytes = wide ? 8 : 4;
  if (fields.size() < timescale_at + 4 + found.field_bytes) return std::nullopt;
  found.timescale = static_cast<std::uint32_t>(big_endian(fields, timescale_at, 4));
  found.duration = big_endian(fields, timescale_at + 4, found.field_bytes);
  found.field_offset = body + timescale_at + 4;
  if (found.timescale == 0) return std::nullopt;
  return found;
}

}  // namespace wug::decoding
