/*
 * Converts bytes to padded Base64 text and back. A 256-entry decode table is built at compile time
 * from the same alphabet that encoding indexes, so both directions agree on every character's
 * value. Encoding packs each three bytes into a 24-bit group and emits four 6-bit indices, then
 * pads a one- or two-byte tail with "=". Decoding sets trailing padding aside, feeds each
 * character's 6 bits into an accumulator, and emits a byte whenever eight bits are ready.
 */
#include "sounds/base64.hpp"

#include <array>
#include <cstdint>

namespace wug::sounds {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks table entries outside the alphabet; it cannot be mistaken for a real index, since every
// real index is below 64.
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto decode_table = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    text += alphabet[group & 63];
  }
  // A tail of 0, 1 or 2 bytes is left; a tail of 0 needs no padding.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = at(i) << 16;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += "==";
  } else if (rest == 2) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += alphabet[group >> 6 & 63];
    text += '=';
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  const std::size_t data_length = text.size() - padding;
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const std::uint8_t value = decode_table[static_cast<std::uint8_t>(text[i])];
    if (value == invalid) return std::nullopt;  // also "=" before the padding
    // Older bits shift out of the top of the 32-bit group, and only its low bits are ever read.
    group = (group << 6) | value;
    bits += 6;
    // Example: "QQ==" feeds 16 and then 16, which makes 12 bits; one byte, 1040 >> 4 = 65, is
    // emitted, and 4 zero bits remain.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  // Left-over bits of the last character must be zero ("QQ==" is valid, "QR==" is not).
  if (bits > 0 && (group & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace wug::sounds
