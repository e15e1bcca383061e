/*
 * Checks parse_json_text, which yields either one JSON value or an error string that ends in " at
 * line L column C". The parameterized cases pin that position for each refused input. The plain
 * tests show what is accepted: white space around a single value, nesting to 128 levels, and
 * brackets inside strings. They also show that an out-of-range number is refused with the number
 * quoted in the message.
 */
#include "mcp/json_text.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace wug::mcp {
namespace {

struct FaultCase {
  const char* label;
  std::string text;
  const char* ends_with;  // the position part of the description
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

class ParseJsonText : public ::testing::TestWithParam<FaultCase> {};

// Only the tail is compared, so the wording before the position can change freely, and the last
// check still requires some description to be there.
TEST_P(ParseJsonText, DescribesTheFaultWithItsPosition) {
  auto result = parse_json_text(GetParam().text);
  ASSERT_FALSE(result.ok());
  const std::string& text = result.error();
  std::string tail = GetParam().ends_with;
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_GT(text.size(), tail.size()) << "a description precedes the position";
}

// Columns count bytes from 1, and empty input reports column 0. In too_deep_object the object is
// the first level: after the 5 bytes of {"a": the 128th bracket sits at column 133 and opens level
// 129, which matches too_deep being refused at its 129th bracket.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParseJsonText,
    ::testing::Values(
        FaultCase{"open_brace", "{", " at line 1 column 1"},
        FaultCase{"two_values", R"({"a":1} {"b":2})", " at line 1 column 9"},
        FaultCase{"empty", "", " at line 1 column 0"}, FaultCase{"garbage", "hello", " at line 1 column 1"},
        FaultCase{"second_line", "[1,\n2,]", " at line 2 column 3"},
        FaultCase{"bad_utf8", "\"\xff\"", " at line 1 column 2"},
        FaultCase{"too_deep", std::string(129, '[') + std::string(129, ']'), " at line 1 column 129"},
        FaultCase{"too_deep_object", "{\"a\":" + std::string(200, '['), " at line 1 column 133"},
        // Neither is JSON white space, though the library would pass over both.
        FaultCase{"byte_order_mark", "\xEF\xBB\xBF{}", " at line 1 column 1"},
        FaultCase{"nul_after_the_value", std::string("{}\n\0{{{", 6), " at line 2 column 1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ParseJsonText, AcceptsOneValueSurroundedByWhiteSpace) {
  auto result = parse_json_text(" \t\r\n{\"a\":[1,2.5]}\r\n ");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["a"][1], 2.5);
  // 128 nested arrays is the deepest nesting accepted, one less than the refused too_deep case.
  EXPECT_TRUE(parse_json_text(std::string(128, '[') + std::string(128, ']')).ok());
  EXPECT_TRUE(parse_json_text(R"(["[[[[[[[[\"[[["])").ok()) << "brackets inside strings do not nest";
}

TEST(ParseJsonText, RefusesNumbersBeyondDoubleRange) {
  auto result = parse_json_text(R"({"index":1e400})");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("1e400"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace wug::mcp
