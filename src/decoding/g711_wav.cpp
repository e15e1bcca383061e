#include "decoding/g711_wav.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace wug::decoding {
namespace {

constexpr std::uint16_t format_a_law = 6;
constexpr std::uint16_t format_mu_law = 7;
constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_extensible = 0xfffe;
constexpr std::uint32_t all_ones = 0xffffffff;

std::uint32_t get_le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put_le(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Where a G.711 WAV file's parts lie, and its header as 16-bit PCM.
struct Layout {
  bool a_law = false;
  std::uint64_t data_start = 0;  // the first byte of the sound data
  std::uint64_t data_size = 0;   // its codes, one byte each
  std::uint64_t after_data = 0;  // the first byte after them and their pad byte
  std::string header;            // the bytes before the sound data, rewritten
};

// The speaker positions FFmpeg gives a WAV file's channels when its format names none (3: front
// left, right and centre; 7: 6.1), by channel count.
constexpr std::array<std::uint32_t, 9> default_masks{0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3f, 0x70f, 0x63f};
// The sub-format of an extensible format chunk that names integer PCM.
constexpr char pcm_guid[] = "\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";

std::optional<Layout> read_layout(std::string_view head, std::uint64_t file_size) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return std::nullopt;
  Layout layout;
  layout.header = std::string(head);
  std::optional<std::size_t> format_at;
  std::size_t format_size = 0;
  std::size_t at = 12;
  while (at + 8 <= head.size()) {
    const std::string_view id = head.substr(at, 4);
    const std::uint32_t size = get_le(head, at + 4, 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + std::min<std::uint32_t>(size, 40) <= head.size()) {
      std::uint16_t code = static_cast<std::uint16_t>(get_le(head, body, 2));
      if (code == format_extensible && size >= 40)
        code = static_cast<std::uint16_t>(get_le(head, body + 24, 2));
      if (code != format_a_law && code != format_mu_law) return std::nullopt;
      if (get_le(head, body + 14, 2) != 8) return std::nullopt;
      layout.a_law = code == format_a_law;
      format_at = body;
      format_size = size;
    } else if (id == "data") {
      if (!format_at) return std::nullopt;  // a format after the sound data: left to the parser
      layout.data_start = body;
      const std::uint64_t rest = file_size > body ? file_size - body : 0;
      // A size of 0 or all ones (streaming writers) or one past the end: the data runs to the end.
      layout.data_size = size == 0 || size == all_ones || size > rest ? rest : size;
      // A chunk of odd size is followed by a pad byte, which is no sound (the widened data's
      // size is even, so it takes none).
      layout.after_data = std::min(file_size, body + layout.data_size + layout.data_size % 2);
      layout.header.resize(body);
      break;
    }
    if (size > head.size()) return std::nullopt;
    at = body + size + (size % 2);
  }
  if (!format_at || layout.data_start == 0) return std::nullopt;
  // The format as 16-bit PCM: block and byte rate doubled, 16 bits per sample.
  std::string& header = layout.header;
  const std::size_t fmt = *format_at;
  const std::uint32_t channels = get_le(header, fmt + 2, 2);
  const std::uint32_t rate = get_le(header, fmt + 4, 4);
  bool extensible = get_le(header, fmt, 2) == format_extensible;
  if (!extensible && channels > 2 && channels < default_masks.size()) {
    // More than two channels of a plain format: GStreamer's WAV parser gives 3 and 7 no speaker
    // positions, and its conversion takes none without them. The format chunk is made extensible,
    // with the positions FFmpeg assumes (the channels stay in the file's order).
    std::string chunk(40, '\0');
    chunk.replace(0, 16, header, fmt, 16);
    put_le(chunk, 0, format_extensible, 2);
    put_le(chunk, 16, 22, 2);  // the extension's size
    put_le(chunk, 20, default_masks[channels], 4);
    chunk.replace(24, 16, pcm_guid, 16);
    put_le(header, fmt - 4, 40, 4);
    header.replace(fmt, format_size + format_size % 2, chunk);
    extensible = true;
  }
  put_le(header, fmt, extensible ? format_extensible : format_pcm, 2);
  put_le(header, fmt + 8, 2 * channels * rate, 4);
  put_le(header, fmt + 12, 2 * channels, 2);
  put_le(header, fmt + 14, 16, 2);
  if (extensible) {
    put_le(header, fmt + 18, 16, 2);          // valid bits per sample
    put_le(header, fmt + 24, format_pcm, 2);  // the sub-format's code
  }
  const std::uint64_t widened = 2 * layout.data_size;
  put_le(header, header.size() - 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(widened, all_ones)),
         4);
  const std::uint64_t riff = header.size() + widened + (file_size - layout.after_data) - 8;
  put_le(header, 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(riff, all_ones)), 4);
  return layout;
}

class WidenedG711 final : public ByteSource {
 public:
  WidenedG711(std::unique_ptr<ByteSource> source, Layout layout)
      : source_(std::move(source)), layout_(std::move(layout)) {
    for (int code = 0; code < 256; ++code)
      values_[code] = g711_value(static_cast<unsigned char>(code), layout_.a_law);
  }

  // Reads the head as presented; called once the object stands.
  Status load_head() {
    kept_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size(), source_->head().size())));
    auto got = read(0, kept_);
    if (!got) return fail(got.error());
    kept_.resize(*got);
    head_ = kept_;
    return {};
  }

  std::uint64_t size() const override {
    return layout_.header.size() + 2 * layout_.data_size + (source_->size() - layout_.after_data);
  }

  std::unique_ptr<ByteSource> another() const override {
    auto other = source_->another();
    if (!other) return nullptr;
    auto widened = std::make_unique<WidenedG711>(std::move(other), layout_);
    if (!widened->load_head()) return nullptr;
    return widened;
  }

  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    const std::uint64_t header_end = layout_.header.size();
    const std::uint64_t data_end = header_end + 2 * layout_.data_size;
    std::size_t done = 0;
    while (done < into.size() && offset + done < size()) {
      const std::uint64_t at = offset + done;
      std::span<char> rest = into.subspan(done);
      std::size_t count = 0;
      if (at < header_end) {
        count = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), header_end - at));
        std::memcpy(rest.data(), layout_.header.data() + at, count);
      } else if (at < data_end) {
        auto widened =
            widen(at - header_end,
                  rest.first(static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), data_end - at))));
        if (!widened) return fail(widened.error());
        if (*widened == 0) break;
        count = *widened;
      } else {
        auto got = source_->read(layout_.after_data + (at - data_end), rest);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        count = *got;
      }
      done += count;
    }
    return done;
  }

 private:
  // Bytes of the 16-bit sound data from `offset` (within it) on, each pair a code's value.
  Result<std::size_t> widen(std::uint64_t offset, std::span<char> into) {
    const std::uint64_t first = offset / 2;
    const std::uint64_t last = (offset + into.size() + 1) / 2;  // one past the last code needed
    codes_.resize(static_cast<std::size_t>(last - first));
    auto got = source_->read(layout_.data_start + first, codes_);
    if (!got) return fail(got.error());
    std::size_t done = 0;
    for (std::size_t i = 0; i < *got && done < into.size(); ++i) {
      const auto value = static_cast<std::uint16_t>(values_[static_cast<unsigned char>(codes_[i])]);
      const char bytes[2] = {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
      for (std::size_t b = (i == 0 ? offset % 2 : 0); b < 2 && done < into.size(); ++b)
        into[done++] = bytes[b];
    }
    return done;
  }

  std::unique_ptr<ByteSource> source_;
  Layout layout_;
  std::array<std::int16_t, 256> values_{};
  std::string codes_;
  std::string kept_;
};

}  // namespace

std::int16_t g711_value(unsigned char code, bool a_law) {
  if (a_law) {
    const unsigned value = code ^ 0x55u;
    const unsigned segment = (value & 0x70u) >> 4;
    int magnitude = static_cast<int>(value & 0x0fu);
    magnitude = segment ? (2 * magnitude + 33) << (segment + 2) : (2 * magnitude + 1) << 3;
    return static_cast<std::int16_t>((value & 0x80u) ? magnitude : -magnitude);
  }
  const unsigned value = ~code & 0xffu;
  int magnitude = ((static_cast<int>(value & 0x0fu) << 3) + 0x84) << ((value & 0x70u) >> 4);
  return static_cast<std::int16_t>((value & 0x80u) ? 0x84 - magnitude : magnitude - 0x84);
}

std::unique_ptr<ByteSource> widen_g711_wav(std::unique_ptr<ByteSource> source) {
  auto layout = read_layout(source->head(), source->size());
  if (!layout) return source;
  auto widened = std::make_unique<WidenedG711>(std::move(source), std::move(*layout));
  // The head was read from a source that was readable a moment ago; should it fail now, the
  // decoder finds out at its first read.
  (void)widened->load_head();
  return widened;
}

}  // namespace wug::decoding
