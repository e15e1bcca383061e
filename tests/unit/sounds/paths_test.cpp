/*
 * Table-driven tests pin down the pure path helpers: extension and final-name extraction, parent
 * paths, joining onto a base, a comparison key, UTF-8 validation and lossy repair, and quoting for
 * messages. Each table pairs an input with its exact expected output. The parameterised suites use
 * each case's label as the test name, so a failure is reported by label. Every expectation is
 * about strings alone; no file is touched.
 */
#include "sounds/paths.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace wug::sounds {
namespace {

// One row of the extension table; an empty expected extension means the path has none.
struct ExtensionCase {
  const char* label;
  std::string path;
  std::string extension;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.label; }

class LowercaseExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(LowercaseExtension, FollowsTheFinalNameRules) {
  EXPECT_EQ(lowercase_extension(GetParam().path), GetParam().extension) << GetParam().path;
}

// The rows fix the rules. Only ASCII letters are lowered, so other bytes stay as given, and the
// last dot decides. A name whose only dot is its first character has no extension, but '..wav'
// does. Trailing separators and '.' components are skipped before the final name is taken, while a
// final '..' yields none. A dot in a folder never counts. Invalid UTF-8 in the extension gives
// none; in the stem it does not matter.
INSTANTIATE_TEST_SUITE_P(Table, LowercaseExtension,
                         ::testing::Values(ExtensionCase{"upper_case_lowered", "/music/Song.WAV", "wav"},
                                           ExtensionCase{"last_dot_counts", "/a.b.WAV", "wav"},
                                           ExtensionCase{"leading_dot_only", "/music/.wav", ""},
                                           ExtensionCase{"no_dot", "/music/notes", ""},
                                           ExtensionCase{"trailing_dot", "/music/notes.", ""},
                                           ExtensionCase{"two_leading_dots", "/music/..wav", "wav"},
                                           ExtensionCase{"trailing_separator", "/a/b.wav/", "wav"},
                                           ExtensionCase{"dot_component", "/a/b.wugs/.", "wugs"},
                                           ExtensionCase{"parent_component", "/a/b.wav/..", ""},
                                           ExtensionCase{"root", "/", ""}, ExtensionCase{"empty", "", ""},
                                           ExtensionCase{"relative", "take.Wugs", "wugs"},
                                           ExtensionCase{"dot_in_folder_only", "/a.wav/notes", ""},
                                           ExtensionCase{"non_ascii_kept", "/x/a.\xC3\x89W", "\xC3\x89w"},
                                           ExtensionCase{"invalid_utf8_is_none", "/x/a.w\xFF", ""},
                                           ExtensionCase{"invalid_utf8_in_stem_ok", "/x/\xFF.wav", "wav"}),
                         [](const auto& info) { return std::string(info.param.label); });

// nullopt means the path has no final name or no parent, as for the root and the empty path.
struct NameCase {
  const char* label;
  std::string path;
  std::optional<std::string> name;
  std::optional<std::string> parent;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class FinalNameAndParent : public ::testing::TestWithParam<NameCase> {};

TEST_P(FinalNameAndParent, IgnoreRepeatedSeparatorsAndDotComponents) {
  const auto name = final_name(GetParam().path);
  // The found name is copied into a std::string so it compares with the optional expected text.
  EXPECT_EQ(name ? std::optional<std::string>(std::string(*name)) : std::nullopt, GetParam().name);
  EXPECT_EQ(parent_path(GetParam().path), GetParam().parent);
}

// A final '..' has no name, yet its parent is '/x', so the parent is not found by resolving '..'.
// A name directly under the root has parent '/', while the root itself has none.
INSTANTIATE_TEST_SUITE_P(Table, FinalNameAndParent,
                         ::testing::Values(NameCase{"plain", "/x/y/song.wav", "song.wav", "/x/y"},
                                           NameCase{"trailing_separator", "/x/y/", "y", "/x"},
                                           NameCase{"dot_component_inside", "/a/./b.wav", "b.wav", "/a"},
                                           NameCase{"final_dot", "/music/take.wav/.", "take.wav", "/music"},
                                           NameCase{"repeated_separators", "//music///take.wav//", "take.wav",
                                                    "/music"},
                                           NameCase{"final_parent", "/x/..", std::nullopt, "/x"},
                                           NameCase{"root", "/", std::nullopt, std::nullopt},
                                           NameCase{"root_with_dots", "//./.", std::nullopt, std::nullopt},
                                           NameCase{"empty", "", std::nullopt, std::nullopt},
                                           NameCase{"in_root", "/take.wav", "take.wav", "/"},
                                           NameCase{"relative", "music/Take 1.wav", "Take 1.wav", "music"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Exactly one separator is added unless the base already ends in one. An empty base leaves the
// path unchanged, and an absolute path replaces the base. Nothing is normalised: '..', '.' and
// doubled separators survive. An empty path still gets the separator, giving '/work/a/'.
TEST(JoinOntoBase, AbsolutePathsReplaceTheBaseAndOneSeparatorJoins) {
  const struct {
    std::string base, path, joined;
  } cases[] = {
      {"/work/a", "song.wav", "/work/a/song.wav"},
      {"/work/a/", "song.wav", "/work/a/song.wav"},
      {"/", "song.wav", "/song.wav"},
      {"", "song.wav", "song.wav"},
      {"/work/a", "", "/work/a/"},
      {"/work/a", "/abs/x.wav", "/abs/x.wav"},
      {"", "/abs/x.wav", "/abs/x.wav"},
      {"/work/a", "../b/./c.wav", "/work/a/../b/./c.wav"},
      {"/work//a", "x", "/work//a/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_onto_base(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

// Repeated separators, '.' and a trailing separator are dropped, but '..' and case are kept, so
// '/a/../b' and '/b' give different keys.
TEST(ComparablePath, IgnoresSeparatorsAndDotComponentsButNotCase) {
  EXPECT_EQ(comparable_path("/a//b/./c/"), comparable_path("/a/b/c"));
  EXPECT_NE(comparable_path("/a/B"), comparable_path("/a/b"));
  EXPECT_NE(comparable_path("/a/../b"), comparable_path("/b"));
  EXPECT_EQ(comparable_path("/"), "/");
}

// Each maximal invalid sequence becomes one replacement, so the count of replacements shows where
// the decoder splits the input; the last case gets one per byte, four in all. A case is valid
// exactly when lossy_utf8 returns it unchanged, and a leading byte-order mark is kept.
TEST(Utf8, LossyConversionReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string bytes, text;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},              // truncated three-byte sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong form: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate: three
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(QuotedPath, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  EXPECT_EQ(quoted_path("/tmp/.tmpAbC123"), "\"/tmp/.tmpAbC123\"");
  EXPECT_EQ(quoted_path("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
  EXPECT_EQ(quoted_path("/a\nb\x01"), "\"/a\\nb\\u{1}\"");
  EXPECT_EQ(quoted_path("/caf\xC3\xA9/\xFF"), "\"/caf\xC3\xA9/\\xFF\"");
}

}  // namespace
}  // namespace wug::sounds
