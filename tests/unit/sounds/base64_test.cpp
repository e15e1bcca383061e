/*
 * Tests base64_encode and base64_decode against the standard alphabet with '=' padding. Known
 * pairs and a sweep over every byte value check round trips. A table of malformed texts checks
 * that decoding accepts only the one canonical encoding of each input.
 */
#include "sounds/base64.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace wug::sounds {
namespace {

// "f" becomes two characters plus "==", "fo" three plus "=", and "foob" is one full group of four
// followed by "Yg==".
TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"/music/Take 1.wav", "L211c2ljL1Rha2UgMS53YXY="},
               {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  // Cuts 0 to 3 give 256, 255, 254 and 253 bytes, leaving 1, 0, 2 and 1 bytes over a multiple of
  // three, so every padding case is covered.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string bytes = every_byte.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
}

struct StrictCase {
  const char* label;
  std::string text;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const StrictCase& c, std::ostream* out) { *out << c.label; }

class Base64Strictness : public ::testing::TestWithParam<StrictCase> {};

// has_value() shows that decode returns an optional that is empty on refusal.
TEST_P(Base64Strictness, RefusesAnythingButCanonicalPaddedText) {
  EXPECT_FALSE(base64_decode(GetParam().text).has_value()) << GetParam().text;
}

// "Zm9=" and "Zh==" set bits that no byte uses (the canonical forms are "Zm8=" and "Zg=="), and
// "too_long" is five characters, not a multiple of four.
INSTANTIATE_TEST_SUITE_P(
    Refused, Base64Strictness,
    ::testing::Values(StrictCase{"missing_padding", "Zg"}, StrictCase{"missing_one_pad", "Zm8"},
                      StrictCase{"url_safe_alphabet", "-_-_"}, StrictCase{"white_space", "Zm9v Yg=="},
                      StrictCase{"line_break", "Zm9v\nYg=="}, StrictCase{"trailing_newline", "Zm9v\n"},
                      StrictCase{"padding_inside", "Zg==Zm9v"}, StrictCase{"padding_early", "Z=8="},
                      StrictCase{"three_pads", "Z==="}, StrictCase{"only_padding", "===="},
                      StrictCase{"unused_bits_set_one_pad", "Zm9="},
                      StrictCase{"unused_bits_set_two_pads", "Zh=="}, StrictCase{"too_long", "Zm9vY"},
                      StrictCase{"nul_byte", std::string("Zm9\0", 4)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wug::sounds
