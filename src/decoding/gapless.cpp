#include "decoding/gapless.hpp"

#include <algorithm>
#include <array>
#include <utility>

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

// Whether `bytes` begin with an MPEG audio frame header: its sync, and a version, layer, bitrate
// and rate that exist.
bool frame_header(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  const std::uint32_t header = big_endian32(bytes, 0);
  const bool sync = (header & 0xffe00000) == 0xffe00000;
  const bool version = (header >> 19 & 3) != 1;
  const bool layer = (header >> 17 & 3) != 0;
  const bool bitrate = (header >> 12 & 15) != 15;
  const bool rate = (header >> 10 & 3) != 3;
  return sync && version && layer && bitrate && rate;
}

// Whether two frame headers are of one version, layer and rate (one stream's, which this decoder
// counts in the same frames).
bool same_stream(std::string_view one, std::string_view other) {
  return frame_header(one) && frame_header(other) && (byte_at(one, 1) & 0xfe) == (byte_at(other, 1) & 0xfe) &&
         (byte_at(one, 2) & 0x0c) == (byte_at(other, 2) & 0x0c);
}

// The bytes a tag at the start of `bytes` takes, of those that stand between an MP3's files or
// after the last: an ID3v2 tag (its footer included), an ID3v1 tag ("TAG" and 125 bytes), an
// APEv2 tag that begins with its header (32 bytes, then the size it states: its items and
// footer). 0 when `bytes` begin with none.
std::uint64_t tag_bytes(std::string_view bytes) {
  if (bytes.substr(0, 3) == "ID3") return after_id3(bytes);
  if (bytes.substr(0, 3) == "TAG") return 128;
  constexpr std::uint32_t has_header = 1u << 29;
  if (bytes.size() >= 32 && bytes.substr(0, 8) == "APETAGEX") {
    const auto little_endian32 = [&](std::size_t at) {
      return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8 | byte_at(bytes, at + 2) << 16 |
             byte_at(bytes, at + 3) << 24;
    };
    if (little_endian32(20) & has_header) return 32 + std::uint64_t{little_endian32(12)};
  }
  return 0;
}

}  // namespace

std::uint64_t mp3_first_frame(std::string_view head) { return after_id3(head); }

std::uint32_t mpeg_frame_bytes(std::string_view bytes) {
  if (!frame_header(bytes)) return 0;
  // Bitrates in kbit/s by index: MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I; their layers II, III.
  static constexpr std::array<std::array<std::uint16_t, 15>, 5> bitrates{{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  static constexpr std::array<std::uint32_t, 3> mpeg1_rates{44100, 48000, 32000};
  const std::uint32_t header = big_endian32(bytes, 0);
  const std::uint32_t version = header >> 19 & 3;      // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const std::uint32_t layer = 4 - (header >> 17 & 3);  // 1, 2 or 3
  const bool mpeg1 = version == 3;
  const std::size_t table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::uint32_t bitrate = bitrates[table][header >> 12 & 15] * 1000u;
  const std::uint32_t rate = mpeg1_rates[header >> 10 & 3] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t padding = header >> 9 & 1;
  if (bitrate == 0) return 0;
  if (layer == 1) return (12 * bitrate / rate + padding) * 4;
  const std::uint32_t per_bit = layer == 3 && !mpeg1 ? 72 : 144;
  return per_bit * bitrate / rate + padding;
}

namespace {

// A run of frames this long is taken for the stream, not for bytes that look like a header.
constexpr int run_frames = 3;

// The frames that chain from `start` in `bytes`, each starting where the one before ends, all of
// the first one's version and layer: how many, and where the last one ends (past the end of
// `bytes` when it is cut off there).
struct Chain {
  int frames = 0;
  std::size_t end = 0;
};

Chain chain_from(std::string_view bytes, std::size_t start) {
  Chain chain{0, start};
  while (chain.end + 4 <= bytes.size()) {
    const std::uint32_t length = mpeg_frame_bytes(bytes.substr(chain.end, 4));
    if (length == 0 || (bytes[chain.end + 1] & 0xfe) != (bytes[start + 1] & 0xfe)) break;
    ++chain.frames;
    chain.end += length;
  }
  return chain;
}

}  // namespace

std::optional<std::uint64_t> mp3_frame_run_end(std::string_view bytes, std::uint64_t offset) {
  for (std::size_t start = 0; start + 4 <= bytes.size(); ++start) {
    const Chain chain = chain_from(bytes, start);
    if (chain.frames >= run_frames) return offset + chain.end;
  }
  return std::nullopt;
}

std::uint32_t flac_largest_block(std::string_view head) {
  const std::size_t at = after_id3(head);
  // "fLaC", the metadata block's header, the smallest block and the largest.
  if (at + 12 > head.size() || head.substr(at, 4) != "fLaC") return 65535;
  return byte_at(head, at + 10) << 8 | byte_at(head, at + 11);
}

std::optional<std::uint32_t> matroska_opus_pre_skip(std::string_view head) {
  if (head.substr(0, 4) != "\x1a\x45\xdf\xa3") return std::nullopt;
  // The head is the value of a CodecPrivate element (ID 0x63a2), its size before it in 1 to 8 bytes
  // (the first byte's leading zeros tell how many more follow), 19 bytes at least.
  for (std::size_t at = head.find("OpusHead"); at != std::string_view::npos;
       at = head.find("OpusHead", at + 1)) {
    if (at + 19 > head.size()) return std::nullopt;
    for (std::size_t width = 1; width <= 8 && width + 2 <= at; ++width) {
      const std::size_t size_at = at - width;
      const unsigned lead = byte_at(head, size_at);
      if (head.substr(size_at - 2, 2) == "\x63\xa2" && lead >> (8 - width) == 1) {
        return byte_at(head, at + 10) | byte_at(head, at + 11) << 8;
      }
    }
  }
  return std::nullopt;
}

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
  if (flags & 2) {
    if (at + 4 > head.size()) return std::nullopt;
    gapless.coded_bytes = big_endian32(head, at);
    at += 4;
  }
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

// The box that starts at `from`, within `to`; nothing when its header does not fit there.
std::optional<std::pair<Box, std::string>> box_at(const ReadAt& read, std::uint64_t from, std::uint64_t to) {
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
  return std::pair{Box{from + header_bytes, from + size}, header.substr(4, 4)};
}

// The box of type `type` among the boxes from `from` to `to`.
std::optional<Box> find_box(const ReadAt& read, std::uint64_t from, std::uint64_t to, std::string_view type) {
  // A file of thousands of boxes is no sound file; the walk stops there.
  for (int count = 0; from + 8 <= to && count < 4096; ++count) {
    auto box = box_at(read, from, to);
    if (!box) return std::nullopt;
    if (box->second == type) return box->first;
    from = box->first.end;
  }
  return std::nullopt;
}

// A duration field of `width` bytes at `at` in the box whose contents start at `body`.
std::optional<Mp4Field> field_at(const std::string& fields, std::uint64_t body, std::size_t at,
                                 std::size_t width) {
  if (fields.size() < at + width) return std::nullopt;
  return Mp4Field{body + at, width, big_endian(fields, at, width)};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Adds `count` samples of `duration` each to the media's duration and its last two samples'.
void add_samples(Mp4Duration& found, std::uint64_t count, std::uint64_t duration) {
  if (count == 0) return;
  found.media_duration = saturating_add(found.media_duration, count * duration);
  found.before_last_sample = count > 1 ? duration : found.last_sample;
  found.last_sample = duration;
}

// Adds track `track`'s samples in the fragment box `moof` (its contents in `bytes`) to the media:
// each run's samples, each of its own duration or of the default one (the fragment's, else the
// movie's `fallback`).
void add_fragment(const std::string& bytes, std::uint32_t track, std::uint32_t fallback, Mp4Duration& found) {
  const ReadAt read = [&bytes](std::uint64_t offset, std::size_t length) {
    return offset < bytes.size() ? bytes.substr(offset, length) : std::string();
  };
  for (std::uint64_t from = 0; from < bytes.size();) {
    auto traf = find_box(read, from, bytes.size(), "traf");
    if (!traf) break;
    from = traf->end;
    auto tfhd = find_box(read, traf->body, traf->end, "tfhd");
    const std::string head = tfhd ? read(tfhd->body, 32) : std::string();
    if (head.size() < 8 || big_endian(head, 4, 4) != track) continue;
    const std::uint32_t flags = static_cast<std::uint32_t>(big_endian(head, 1, 3));
    // After the track: a base offset (8 bytes), a sample description (4), then the default duration.
    const std::size_t at = 8 + ((flags & 0x01) ? 8 : 0) + ((flags & 0x02) ? 4 : 0);
    std::uint64_t usual = fallback;
    if ((flags & 0x08) && head.size() >= at + 4) usual = big_endian(head, at, 4);
    for (std::uint64_t run_from = traf->body; run_from < traf->end;) {
      auto trun = find_box(read, run_from, traf->end, "trun");
      if (!trun) break;
      run_from = trun->end;
      const std::string run = read(trun->body, trun->end - trun->body);
      if (run.size() < 8) continue;
      const std::uint32_t run_flags = static_cast<std::uint32_t>(big_endian(run, 1, 3));
      const std::uint64_t samples = big_endian(run, 4, 4);
      if (!(run_flags & 0x100)) {
        add_samples(found, samples, usual);
        continue;
      }
      // Each sample's fields: its duration first, then its size, flags and time offset when present.
      const std::size_t stride = 4 * (1 + ((run_flags & 0x200) ? 1 : 0) + ((run_flags & 0x400) ? 1 : 0) +
                                      ((run_flags & 0x800) ? 1 : 0));
      std::size_t sample_at = 8 + ((run_flags & 0x01) ? 4 : 0) + ((run_flags & 0x04) ? 4 : 0);
      for (std::uint64_t i = 0; i < samples && sample_at + 4 <= run.size(); ++i, sample_at += stride) {
        add_samples(found, 1, big_endian(run, sample_at, 4));
      }
    }
  }
}

// Adds the duration of a fragmented file's fragments (its `moof` boxes after `from`) to the
// media's, for the track whose header (`tkhd`) is `track_header` and whose defaults the movie's
// `mvex` box holds.
void add_fragments(const ReadAt& read, std::uint64_t from, std::uint64_t size, const Box& mvex,
                   const std::string& track_header, Mp4Duration& found) {
  if (track_header.size() < 24) return;
  const std::uint32_t track =
      static_cast<std::uint32_t>(big_endian(track_header, byte_at(track_header, 0) == 1 ? 20 : 12, 4));
  // The track's defaults: a version, flags, the track, a sample description, then the duration.
  std::uint32_t usual = 0;
  for (std::uint64_t at = mvex.body; at < mvex.end;) {
    auto trex = find_box(read, at, mvex.end, "trex");
    if (!trex) break;
    at = trex->end;
    const std::string defaults = read(trex->body, 16);
    if (defaults.size() == 16 && big_endian(defaults, 4, 4) == track) {
      usual = static_cast<std::uint32_t>(big_endian(defaults, 12, 4));
    }
  }
  // A fragment a second for six hours, with its media data, is some 43,000 boxes; a walk longer
  // than this is no sound file's. A fragment box larger than this is none either.
  constexpr int most_boxes = 1 << 20;
  constexpr std::uint64_t most_fragment_bytes = 16 << 20;
  for (int count = 0; from + 8 <= size && count < most_boxes; ++count) {
    auto box = box_at(read, from, size);
    if (!box) break;
    from = box->first.end;
    const Box& moof = box->first;
    if (box->second != "moof" || moof.end - moof.body > most_fragment_bytes) continue;
    add_fragment(read(moof.body, moof.end - moof.body), track, usual, found);
  }
}

}  // namespace

std::optional<Mp4Duration> mp4_duration(const ReadAt& read, std::uint64_t size) {
  auto moov = find_box(read, 0, size, "moov");
  if (!moov) return std::nullopt;
  auto mvhd = find_box(read, moov->body, moov->end, "mvhd");
  if (!mvhd) return std::nullopt;
  const std::string fields = read(mvhd->body, 32);
  if (fields.size() < 20) return std::nullopt;
  Mp4Duration found;
  const bool wide = byte_at(fields, 0) == 1;  // version 1: 64-bit times
  const std::size_t timescale_at = wide ? 20 : 12;
  auto movie = field_at(fields, mvhd->body, timescale_at + 4, wide ? 8 : 4);
  if (!movie) return std::nullopt;
  found.movie = *movie;
  found.timescale = static_cast<std::uint32_t>(big_endian(fields, timescale_at, 4));
  if (found.timescale == 0) return std::nullopt;
  // The first sound track (moov → trak → mdia → hdlr "soun"), or else the first track.
  std::optional<Box> trak;
  std::optional<Box> mdia;
  for (std::uint64_t from = moov->body; from < moov->end;) {
    auto next = find_box(read, from, moov->end, "trak");
    if (!next) break;
    auto media = find_box(read, next->body, next->end, "mdia");
    auto hdlr = media ? find_box(read, media->body, media->end, "hdlr") : std::nullopt;
    const bool sound = hdlr && read(hdlr->body + 8, 4) == "soun";
    if (!trak || sound) {
      trak = next;
      mdia = media;
    }
    if (sound) break;
    from = next->end;
  }
  if (!trak) return found;
  // Its mdhd: the track's own timescale and duration.
  auto mdhd = mdia ? find_box(read, mdia->body, mdia->end, "mdhd") : std::nullopt;
  const std::string media = mdhd ? read(mdhd->body, 32) : std::string();
  if (media.size() >= 20) {
    const bool media_wide = byte_at(media, 0) == 1;
    const std::size_t at = media_wide ? 20 : 12;
    auto span = field_at(media, mdhd->body, at + 4, media_wide ? 8 : 4);
    const std::uint64_t scale = big_endian(media, at, 4);
    // Spans beyond 2^32 units are no track a sound file has; they count as none.
    if (span && scale > 0 && span->value < (std::uint64_t{1} << 32)) {
      found.track_span = (span->value * found.timescale + scale - 1) / scale;
      found.media_duration = span->value;
      found.media_timescale = static_cast<std::uint32_t>(scale);
    }
  }
  // Its last two samples' durations: the last entries of its table of durations (mdia → minf →
  // stbl → stts: a version, flags, a count, then each entry's sample count and duration).
  auto minf = mdia ? find_box(read, mdia->body, mdia->end, "minf") : std::nullopt;
  auto stbl = minf ? find_box(read, minf->body, minf->end, "stbl") : std::nullopt;
  auto stts = stbl ? find_box(read, stbl->body, stbl->end, "stts") : std::nullopt;
  const std::string table_head = stts ? read(stts->body, 8) : std::string();
  const std::uint64_t entries = table_head.size() == 8 ? big_endian(table_head, 4, 4) : 0;
  if (entries > 0 && stts->body + 8 + 8 * entries <= stts->end) {
    const std::uint64_t tail_entries = std::min<std::uint64_t>(entries, 2);
    const std::string tail = read(stts->body + 8 + 8 * (entries - tail_entries), 8 * tail_entries);
    for (std::size_t at = 0; at + 8 <= tail.size(); at += 8) {
      const std::uint64_t count = big_endian(tail, at, 4);
      if (count == 0) continue;
      found.before_last_sample = count > 1 ? big_endian(tail, at + 4, 4) : found.last_sample;
      found.last_sample = big_endian(tail, at + 4, 4);
    }
  }
  // An Opus track's head: stbl → stsd (a version, flags and a count, then the sample entries) →
  // "Opus" (an audio sample entry: 28 bytes of fields, then boxes) → dOps (a version, the channel
  // count, the pre-skip, the input rate, the output gain).
  auto stsd = stbl ? find_box(read, stbl->body, stbl->end, "stsd") : std::nullopt;
  auto entry = stsd ? box_at(read, stsd->body + 8, stsd->end) : std::nullopt;
  if (entry && entry->second == "Opus") {
    auto dops = find_box(read, entry->first.body + 28, entry->first.end, "dOps");
    const std::string head = dops ? read(dops->body, 10) : std::string();
    if (head.size() == 10 && byte_at(head, 0) == 0) {
      found.opus = Mp4OpusHead{static_cast<std::uint32_t>(big_endian(head, 2, 2)),
                               static_cast<std::int16_t>(big_endian(head, 8, 2))};
    }
  }
  // trak → edts → elst: a version, flags, a count, then each edit's duration, media time and rate.
  auto edts = find_box(read, trak->body, trak->end, "edts");
  auto elst = edts ? find_box(read, edts->body, edts->end, "elst") : std::nullopt;
  // (A list longer than this is no sound track's; one cut short here is not followed.)
  constexpr std::uint64_t most_edit_bytes = 64 << 10;
  const std::string edits =
      elst ? read(elst->body, static_cast<std::size_t>(std::min(elst->end - elst->body, most_edit_bytes)))
           : std::string();
  if (edits.size() >= 8 && big_endian(edits, 4, 4) > 0) {
    const std::size_t width = byte_at(edits, 0) == 1 ? 8 : 4;
    const std::uint64_t count = big_endian(edits, 4, 4);
    found.edits_followed = false;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::size_t at = 8 + static_cast<std::size_t>(k) * (2 * width + 4);
      auto edit = field_at(edits, elst->body, at, width);
      auto start = field_at(edits, elst->body, at + width, width);
      if (!edit || !start) break;
      // A media time of -1 (all ones) is an empty edit: time before the media plays.
      if (start->value >= (std::uint64_t{1} << (8 * width - 1))) {
        if (start->value != (width == 8 ? UINT64_MAX : 0xffffffffu)) break;
        found.empty = saturating_add(found.empty, edit->value);
        continue;
      }
      // One edit of the media, the last.
      if (k + 1 == count) {
        found.edit = edit;
        found.media_time = *start;
        found.edits_followed = true;
      }
      break;
    }
  }
  // Without an edit, an Opus track's sound starts after its pre-skip (in the media's units).
  if (!found.edit && found.opus && found.media_timescale > 0) {
    found.media_time.value = found.opus->pre_skip * std::uint64_t{found.media_timescale} / 48000;
  }
  // Fragments follow the movie box (moov → mvex), holding the samples it does not.
  if (auto mvex = find_box(read, moov->body, moov->end, "mvex")) {
    found.fragmented = true;
    auto tkhd = find_box(read, trak->body, trak->end, "tkhd");
    add_fragments(read, moov->end, size, *mvex, tkhd ? read(tkhd->body, 24) : std::string(), found);
  }
  return found;
}

namespace {

// value · to / from, rounded, without overflow for `to` and `from` below 2^32.
std::uint64_t scale(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
  return value / from * to + (value % from * to + from / 2) / from;
}

}  // namespace

std::uint64_t mp4_lead_in(const Mp4Duration& mp4, std::uint32_t rate) {
  return mp4.media_timescale == 0 ? 0 : scale(mp4.media_time.value, rate, mp4.media_timescale);
}

std::uint64_t mp4_last_frame_rest(const Mp4Duration& mp4, std::uint32_t rate) {
  if (mp4.media_timescale == 0 || mp4.before_last_sample <= mp4.last_sample) return 0;
  return scale(mp4.before_last_sample - mp4.last_sample, rate, mp4.media_timescale);
}

std::uint64_t mp4_frames(const Mp4Duration& mp4, std::uint32_t rate) {
  const std::uint64_t media =
      mp4.media_timescale == 0 || mp4.media_duration <= mp4.media_time.value
          ? 0
          : scale(mp4.media_duration - mp4.media_time.value, rate, mp4.media_timescale);
  if (mp4.fragmented) return media;
  const std::uint64_t movie = mp4.movie.value > mp4.empty ? mp4.movie.value - mp4.empty : 0;
  const std::uint64_t stated = scale(mp4.edit ? mp4.edit->value : movie, rate, mp4.timescale);
  if (media == 0) return stated;
  const std::uint64_t unit = (rate + mp4.timescale - 1) / mp4.timescale;
  return media + unit >= stated && media <= stated + unit ? media : stated;
}

namespace {

// Where the bytes after the tags that stand at `at` begin (`at` itself when none does). A few tags
// at most: more is no MP3's.
std::uint64_t after_tags(const ReadAt& read, std::uint64_t at) {
  for (int tags = 0; tags < 8; ++tags) {
    const std::uint64_t tag = tag_bytes(read(at, 32));
    if (tag == 0) break;
    at += tag;
  }
  return at;
}

}  // namespace

Gapless mp3_joined(const ReadAt& read, std::uint64_t size, std::uint64_t first_frame, const Gapless& first) {
  Gapless whole = first;
  if (!first.coded_bytes || !first.coded_frames) return whole;
  const std::string first_header = read(first_frame, 4);
  std::uint64_t end = first_frame + *first.coded_bytes;
  // Thousands of files joined are no sound file; the walk stops there.
  for (int files = 1; files < 4096 && end < size; ++files) {
    const std::uint64_t at = after_tags(read, end);
    // The Xing header and the LAME tag lie within the first 200 bytes of the frame.
    const std::string head = read(at, 512);
    const std::optional<Gapless> next = mp3_gapless(head);
    if (!next || !next->coded_bytes || !next->coded_frames || !same_stream(first_header, head)) break;
    whole.end = next->end;
    *whole.coded_frames += *next->coded_frames;
    end = at + *next->coded_bytes;
  }
  whole.coded_bytes = end - first_frame;
  return whole;
}

bool mp3_ends_as_stated(const ReadAt& read, std::uint64_t size, std::uint64_t first_frame,
                        std::uint64_t stated_end) {
  if (stated_end > size || stated_end <= first_frame) return false;
  // No frame runs on past it: each run of frames in the bytes before it ends there or before it
  // (where a tag the header counted in begins). A header whose count of bytes ends inside a frame
  // says nothing of where the sound ends.
  constexpr std::uint64_t before_bytes = 16 * 1024;
  const std::uint64_t from = stated_end - std::min(stated_end - first_frame, before_bytes);
  const std::string before = read(from, static_cast<std::size_t>(stated_end - from));
  for (std::uint64_t at = 0;;) {
    const std::optional<std::uint64_t> end = mp3_frame_run_end(std::string_view(before).substr(at), at);
    if (!end) break;
    if (*end > before.size()) return false;
    at = *end;
  }
  // No run begins there, nor right after the tags that stand there. Three frames of the largest
  // (MPEG-2 layer II at 160 kbit/s and 8 kHz: 2,881 bytes) show theirs within these bytes.
  constexpr std::size_t run_bytes = 8 * 1024;
  return chain_from(read(after_tags(read, stated_end), run_bytes), 0).frames < run_frames;
}

}  // namespace wug::decoding
