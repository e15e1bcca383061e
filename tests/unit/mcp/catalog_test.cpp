/*
 * Checks the tool catalog built from the stored tool list: its size and order, lookup by name,
 * validation of call arguments against a tool's inputSchema, and equal_as_written, which compares
 * JSON values while keeping integer and float spellings apart. validate_arguments returns no value
 * when the arguments pass, and otherwise the text of one failure, so each table row names the
 * single message expected. Rows parse their arguments from JSON text so that spellings such as 2.0
 * or 2.4e1 reach the validator unchanged.
 */
#include "mcp/catalog.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "lib/resources.hpp"

namespace wug::mcp {
namespace {

using nlohmann::json;

// Names are checked by position, so the stored order of the tools is part of what this test
// requires.
TEST(ToolCatalog, HoldsTheTwentyStoredTools) {
  EXPECT_EQ(resources::tools_json().size(), 14368u);
  json catalog = tool_catalog();
  ASSERT_EQ(catalog.size(), 20u);
  const char* names[] = {"guide",      "get_state",      "new_sound",     "open_sound",   "import_sound",
                         "save_sound", "activate_sound", "select",        "generate",     "effect",
                         "edit",       "channels",       "history",       "view",         "compare_waveforms",
                         "transport",  "agent_control",  "analyze_sound", "prepare_clip", "ffmpeg_info"};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(catalog[i]["name"], names[i]);
}

TEST(FindTool, MatchesNamesExactly) {
  // find_tool skips entries that are not objects or whose name is not a string. It matches
  // case-sensitively and returns the first of duplicate names, as the n value shows. It returns a
  // pointer into the catalog, which must outlive that pointer.
  json catalog = json::parse(R"([1, {"name": 5}, {"name": "view", "n": 1}, {"name": "view", "n": 2}])");
  ASSERT_NE(find_tool(catalog, "view"), nullptr);
  EXPECT_EQ((*find_tool(catalog, "view"))["n"], 1);
  EXPECT_EQ(find_tool(catalog, "View"), nullptr);
  EXPECT_EQ(find_tool(catalog, "5"), nullptr);
  EXPECT_EQ(find_tool(tool_catalog(), "export_sound"), nullptr);
}

// One validation row: the tool to look up, its arguments and the expected failure text.
struct ValidationCase {
  const char* label;
  const char* tool;
  const char* arguments;  // JSON text, so numbers keep their spelling
  const char* failure;    // nullptr: accepted
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.label; }

class ValidateArguments : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateArguments, GivesTheFirstFailure) {
  const auto& c = GetParam();
  json catalog = tool_catalog();
  // The row's tool must exist in the catalog, or the row fails before validation runs.
  const json* tool = find_tool(catalog, c.tool);
  ASSERT_NE(tool, nullptr);
  auto result = validate_arguments(*tool, json::parse(c.arguments));
  if (c.failure) {
    ASSERT_TRUE(result.has_value()) << c.label;
    EXPECT_EQ(*result, c.failure);
  } else {
    // The streamed message runs only on failure, when result holds the unexpected text.
    EXPECT_FALSE(result.has_value()) << *result;
  }
}

// Rows show the order and rules. A missing required argument is reported before unknown ones, and
// null counts as present but of the wrong type. Range bounds are inclusive, so 60 and -60 pass.
// Integers accept whole values written with a fraction or exponent, but not 1.5e0. Enum values
// must match spelling and case, so bit_depth 24 passes while 24.0 and 2.4e1 fail. Booleans refuse
// 0. Faults are reported for the argument first in name order, so channels and a come before
// sample_rate. Indexes that are very large or negative are out of range.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ValidateArguments,
    ::testing::Values(
        ValidationCase{"generate_nothing", "generate", "{}", "seconds is required"},
        ValidationCase{"generate_only_unknown", "generate", R"({"foo":1})", "seconds is required"},
        ValidationCase{"required_null_counts", "generate", R"({"seconds":null})", "Invalid type for seconds"},
        ValidationCase{"generate_ok", "generate", R"({"seconds":1,"kind":"tone","waveform":"sine"})", nullptr},
        ValidationCase{"amplify_top", "effect", R"({"action":"amplify","db":60})", nullptr},
        ValidationCase{"amplify_over", "effect", R"({"action":"amplify","db":60.000001})", "db is out of range"},
        ValidationCase{"amplify_bottom", "effect", R"({"action":"amplify","db":-60})", nullptr},
        ValidationCase{"amplify_under", "effect", R"({"action":"amplify","db":-60.5})", "db is out of range"},
        ValidationCase{"select_negative", "select", R"({"start":-0.5})", "start is out of range"},
        ValidationCase{"select_text", "select", R"({"start":"1"})", "Invalid type for start"},
        ValidationCase{"select_exponent", "select", R"({"start":1e3,"end":1e12})", nullptr},
        ValidationCase{"select_over_exponent", "select", R"({"end":1.0000000001e12})", "end is out of range"},
        ValidationCase{"channels_fraction", "new_sound", R"({"channels":2.5})", "Invalid type for channels"},
        ValidationCase{"channels_whole_float", "new_sound", R"({"channels":2.0})", nullptr},
        ValidationCase{"channels_exponent", "new_sound", R"({"channels":2e0})", nullptr},
        ValidationCase{"name_null", "new_sound", R"({"name":null})", "Invalid type for name"},
        ValidationCase{"name_number", "new_sound", R"({"name":1})", "Invalid type for name"},
        ValidationCase{"sorted_first_fault", "new_sound", R"({"sample_rate":1,"channels":99})",
                       "channels is out of range"},
        ValidationCase{"sorted_unknown_first", "new_sound", R"({"sample_rate":1,"a":1})", "Unknown argument: a"},
        ValidationCase{"colour", "new_sound", R"({"colour":"red"})", "Unknown argument: colour"},
        ValidationCase{"bit_depth_20", "save_sound", R"({"path":"/a.wav","bit_depth":20})",
                       "Invalid value for bit_depth"},
        ValidationCase{"bit_depth_24", "save_sound", R"({"path":"/a.wav","bit_depth":24})", nullptr},
        ValidationCase{"bit_depth_24_float", "save_sound", R"({"path":"/a.wav","bit_depth":24.0})",
                       "Invalid value for bit_depth"},
        ValidationCase{"bit_depth_exponent", "save_sound", R"({"path":"/a.wav","bit_depth":2.4e1})",
                       "Invalid value for bit_depth"},
        ValidationCase{"bit_depth_negative_zero_like", "save_sound", R"({"path":"/a.wav","bit_depth":-16})",
                       "Invalid value for bit_depth"},
        ValidationCase{"bit_depth_text", "save_sound", R"({"path":"/a.wav","bit_depth":"24"})",
                       "Invalid type for bit_depth"},
        ValidationCase{"overwrite_number", "save_sound", R"({"path":"/a.wav","overwrite":1})",
                       "Invalid type for overwrite"},
        ValidationCase{"save_without_path", "save_sound", R"({"overwrite":1})", "path is required"},
        ValidationCase{"peak_db_over", "prepare_clip", R"({"peak_db":-0.1})", "peak_db is out of range"},
        ValidationCase{"peak_db_top", "prepare_clip", R"({"peak_db":-0.175478486150103})", nullptr},
        ValidationCase{"peak_over", "prepare_clip", R"({"peakOver":"recording"})", nullptr},
        ValidationCase{"peak_over_capitals", "prepare_clip", R"({"peakOver":"RECORDING"})",
                       "Invalid value for peakOver"},
        ValidationCase{"guide_argument", "guide", R"({"x":1})", "Unknown argument: x"},
        ValidationCase{"guide_nothing", "guide", "{}", nullptr},
        ValidationCase{"enum_case", "view", R"({"action":"Fit"})", "Invalid value for action"},
        ValidationCase{"bool_as_number", "compare_waveforms", R"({"enabled":0})", "Invalid type for enabled"},
        ValidationCase{"history_index_float", "history", R"({"index":99.0})", nullptr},
        ValidationCase{"integer_written_with_exponent", "history", R"({"index":1e1})", nullptr},
        ValidationCase{"integer_written_with_fraction", "history", R"({"index":5.0})", nullptr},
        ValidationCase{"integer_fraction_exponent", "history", R"({"index":1.5e0})", "Invalid type for index"},
        ValidationCase{"history_index_over", "history", R"({"index":100})", "index is out of range"},
        ValidationCase{"huge_integer", "activate_sound", R"({"index":18446744073709551615})", "index is out of range"},
        ValidationCase{"negative_integer", "activate_sound", R"({"index":-1})", "index is out of range"}),
    [](const auto& info) { return std::string(info.param.label); });

// A property whose type is another string, is not a string, or is missing refuses any value as the
// wrong type; the empty required list makes nothing mandatory.
TEST(ValidateArguments, SchemaTypesOutsideTheFourFail) {
  json tool =
      json::parse(R"({"inputSchema":{"properties":{"a":{"type":"array"},"b":{"type":5},"c":{}},"required":[]}})");
  EXPECT_EQ(validate_arguments(tool, json{{"a", json::array()}}), "Invalid type for a");
  EXPECT_EQ(validate_arguments(tool, json{{"b", 1}}), "Invalid type for b");
  EXPECT_EQ(validate_arguments(tool, json{{"c", 1}}), "Invalid type for c");
}

struct SpellingCase {
  const char* a;
  const char* b;
  bool equal;
};

class EqualAsWritten : public ::testing::TestWithParam<SpellingCase> {};

// Both argument orders are checked, so the comparison must be symmetric.
TEST_P(EqualAsWritten, KeepsIntegerAndFloatSpellingApart) {
  auto a = json::parse(GetParam().a);
  auto b = json::parse(GetParam().b);
  EXPECT_EQ(equal_as_written(a, b), GetParam().equal) << GetParam().a << " vs " << GetParam().b;
  EXPECT_EQ(equal_as_written(b, a), GetParam().equal);
}

// Equal values with integer and float spellings differ, while two float spellings of the same
// value agree. 0 and -0 agree, and -1 does not wrap to the largest unsigned value. Arrays apply
// the rule to their elements, strings are case-sensitive and null is not false.
INSTANTIATE_TEST_SUITE_P(Spellings, EqualAsWritten,
                         ::testing::Values(SpellingCase{"24", "24", true}, SpellingCase{"24", "24.0", false},
                                           SpellingCase{"24", "2.4e1", false}, SpellingCase{"24.0", "2.4e1", true},
                                           SpellingCase{"-1", "-1", true},
                                           SpellingCase{"-1", "18446744073709551615", false},
                                           SpellingCase{"0", "-0", true}, SpellingCase{"\"a\"", "\"a\"", true},
                                           SpellingCase{"\"a\"", "\"A\"", false}, SpellingCase{"[24]", "[24.0]", false},
                                           SpellingCase{"{\"a\":1}", "{\"a\":1}", true},
                                           SpellingCase{"null", "false", false}));

}  // namespace
}  // namespace wug::mcp
