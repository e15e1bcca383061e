/*
 * Checks the text helpers: lossy_utf8 through a table of byte strings and expected texts, then
 * percent_decode and ascii_equal_ignoring_case with direct expectations.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace wug {
namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LossyCase& c, std::ostream* out) { *out << c.name; }

class LossyUtf8Test : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8Test, ReplacesEachInvalidSequence) {
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text);
}

// The replacement sequence; expected texts are built by joining it with the bytes that survive.
const std::string kFffd = "\xEF\xBF\xBD";

// Bytes that can never start a sequence are replaced one each. A lead followed by a byte outside
// its allowed range gives one replacement per byte, as the three- and four-byte rows show.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8Test,
    ::testing::Values(
        LossyCase{"Empty", "", ""}, LossyCase{"Ascii", "abc\r\n", "abc\r\n"},
        LossyCase{"ValidMultibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        LossyCase{"LoneContinuation", "a\x80z", "a" + kFffd + "z"},
        LossyCase{"InvalidLeads", "\xC0\xC1\xF5\xFF", kFffd + kFffd + kFffd + kFffd},
        // A truncated sequence is one replacement, however many of its bytes are present.
        LossyCase{"TruncatedThreeByte", "\xE2\x82z", kFffd + "z"},
        LossyCase{"TruncatedAtEnd", "ok\xF0\x9F\x8E", "ok" + kFffd},
        LossyCase{"Overlong", "\xE0\x80\x80", kFffd + kFffd + kFffd},
        LossyCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        LossyCase{"AboveUnicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        LossyCase{"LeadThenAscii", "\xC3(", kFffd + "("}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wug

namespace wug {
namespace {

// An escape that is missing digits or has non-hex digits is kept as written, and decoding resumes
// after it. Hex digits of either case decode. The comparison also needs equal length.
TEST(Text, PercentDecodingAndCaseInsensitiveComparison) {
  EXPECT_EQ(percent_decode("My%20Song.wav"), "My Song.wav");
  EXPECT_EQ(percent_decode("%e2%9c%93%2F"), "\xe2\x9c\x93/");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_TRUE(ascii_equal_ignoring_case("LocalHost", "localhost"));
  EXPECT_FALSE(ascii_equal_ignoring_case("localhost.", "localhost"));
  EXPECT_FALSE(ascii_equal_ignoring_case("\xc3\x84", "\xc3\xa4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace wug
