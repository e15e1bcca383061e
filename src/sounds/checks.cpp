#include "sounds/checks.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

constexpr std::string_view project_magic = "WUGS0001";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// A member written as digits only (no sign, fraction or exponent) within [low, high].
bool plain_unsigned_in(const nlohmann::json& object, const char* key, std::uint64_t low, std::uint64_t high,
                       std::uint64_t& value) {
  const auto found = object.find(key);
  // The parser keeps digit-only tokens as unsigned integers; "-0", "2.0" and "2e0" are not.
  if (found == object.end() || !found->is_number_unsigned()) return false;
  value = found->get<std::uint64_t>();
  return value >= low && value <= high;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The UTF-16 unit of the escape \uXXXX at text[at], if one stands there.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_digit_value(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether a JSON number token is beyond the range of a double (read in the C locale, whatever
// locale the window system has set).
bool beyond_double_range(std::string_view token) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(token);
  return std::isinf(::strtod_l(text.c_str(), nullptr, c_locale));
}

// The end of the JSON number token that starts at text[at] ('-' or a digit); `at` itself when
// no digit follows the sign.
std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t end = at;
  if (end < text.size() && text[end] == '-') ++end;
  if (end >= text.size() || !is_digit(text[end])) return at;
  if (text[end] == '0') {
    ++end;
  } else {
    while (end < text.size() && is_digit(text[end])) ++end;
  }
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
    end += 2;
    while (end < text.size() && is_digit(text[end])) ++end;
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && is_digit(text[exponent])) {
      end = exponent;
      while (end < text.size() && is_digit(text[end])) ++end;
    }
  }
  return end;
}

// The header text in a form that this JSON library reads as the page's reader (the web
// platform's JSON.parse) does, or nothing when the page refuses it outright.
// - A NUL byte: this library would take it for the end of the text and ignore what follows; the
//   page refuses it (it is neither white space nor allowed raw inside a string).
// - An escaped lone surrogate such as \ud800: the page reads it, this library refuses it. It
//   becomes \ufffd, which reads alike wherever the check looks (no key it reads holds one).
// - A number beyond the range of a double such as 1e400: the page reads Infinity, this library
//   refuses it. It becomes 0.5, which, like Infinity, is neither an array nor a plain unsigned
//   integer. Only a token that stands alone (after [ , : or white space, before ] } , or white
//   space) is replaced, so that no text the page refuses becomes one this library takes.
std::optional<std::string> as_the_page_reads(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (const auto unit = unicode_escape_at(text, i)) {
          const auto next = unicode_escape_at(text, i + 6);
          if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
            out.append(text.substr(i, 12));
            i += 12;
          } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out += "\\ufffd";
            i += 6;
          } else {
            out.append(text.substr(i, 6));
            i += 6;
          }
        } else if (text[i] == '\\' && i + 1 < text.size()) {
          out.append(text.substr(i, 2));
          i += 2;
        } else {
          out += text[i++];
        }
      }
      if (i < text.size()) out += text[i++];  // the closing quote
    } else if (c == '-' || is_digit(c)) {
      const std::size_t end = number_end(text, i);
      if (end == i) {
        out += text[i++];
        continue;
      }
      const std::string_view token = text.substr(i, end - i);
      const char before = i == 0 ? ' ' : text[i - 1];
      const char after = end == text.size() ? ' ' : text[end];
      const bool alone = (is_json_space(before) || before == '[' || before == ',' || before == ':') &&
                         (is_json_space(after) || after == ']' || after == '}' || after == ',');
      if (alone && beyond_double_range(token)) {
        out += "0.5";
      } else {
        out.append(token);
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> project_layer_data_bytes(const nlohmann::json& layer) {
  std::uint64_t frames = 0, channels = 0;
  if (!layer.is_object() || !plain_unsigned_in(layer, "frames", 0, max_layer_frames, frames) ||
      !plain_unsigned_in(layer, "channelCount", 1, max_channel_count, channels)) {
    return std::nullopt;
  }
  return frames * channels * 4;
}

Error damaged_project_error() { return fail(messages::damaged_project); }

std::uint64_t project_data_size(std::uint64_t header_length) { return (12 + header_length + 3) / 4 * 4; }

Status check_project_file(std::string_view path, std::string_view bytes) {
  if (lowercase_extension(path) != "wugs") return damaged_project_error();
  const std::uint64_t length = bytes.size();
  if (length < project_magic.size() || length > max_project_bytes ||
      bytes.substr(0, project_magic.size()) != project_magic || length < 12) {
    return damaged_project_error();
  }
  const std::uint64_t header_length = read_u32_le(bytes, 8);
  if (header_length < 1 || header_length > max_project_header_bytes) return damaged_project_error();
  if (12 + header_length > length) return damaged_project_error();

  const std::string_view header = bytes.substr(12, header_length);
  // The parser would skip a leading byte-order mark; the native check refuses it.
  if (header.starts_with(byte_order_mark)) return damaged_project_error();
  const auto text = as_the_page_reads(header);
  if (!text) return damaged_project_error();
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return damaged_project_error();
  const auto layers = value.find("layers");
  if (layers == value.end() || !layers->is_array() || layers->empty() ||
      layers->size() > max_project_layers) {
    return damaged_project_error();
  }

  std::uint64_t offset = project_data_size(header_length);
  for (const auto& layer : *layers) {
    const auto data_bytes = project_layer_data_bytes(layer);
    if (!data_bytes) return damaged_project_error();
    offset += *data_bytes;  // at most 128 x 2^32 in total: no overflow
  }
  if (offset != length) return damaged_project_error();
  return {};
}

Status check_wav_file(std::string_view path, std::string_view bytes) {
  if (lowercase_extension(path) != "wav") return fail(messages::saves_wav_only);
  if (bytes.size() < min_wav_bytes || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return fail(messages::damaged_sound);
  }
  return {};
}

Result<std::string> check_save_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return fail(messages::path_not_absolute);
  const auto parent = parent_path(path);
  if (!parent) return fail(messages::needs_parent_folder);
  // A NUL byte would silently cut the path short in every system call.
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  const std::unique_ptr<char, decltype(&std::free)> canonical(realpath(parent->c_str(), nullptr), &std::free);
  if (!canonical) return fail(os_error_text(errno));
  const auto name = final_name(path);
  if (!name) return fail(messages::needs_filename);
  std::string target = canonical.get();
  if (target.empty() || target.back() != '/') target += '/';
  target += *name;
  return target;
}

}  // namespace wug::sounds
