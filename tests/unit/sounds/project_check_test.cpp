/*
 * Tests the two content checks run on a chosen file. check_project_file accepts a project only if
 * its name, magic, header length, JSON header and total length agree. check_wav_file looks only at
 * the name and the RIFF/WAVE header. Project bytes come from the support helpers, and a single
 * field is then patched or cut to break one rule at a time. Every project failure must carry the
 * same message, while WAV failures tell a bad name from bad content.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "sounds/checks.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using testing::le32;
using testing::one_layer_project;
using testing::project_bytes;

// check_project_file reports every kind of damage with this one text.
constexpr const char* project_message = "The Wug Sound project is damaged or uses an unsupported version.";

// Builds a top-level object with `count` copies of `layer` in its layers array; count 0 gives an
// empty array. The default layer is one frame of one channel, calling for 4 data bytes.
std::string layers_header(int count, const std::string& layer = R"({"frames":1,"channelCount":1})") {
  std::string header = R"({"layers":[)";
  for (int i = 0; i < count; ++i) header += (i ? "," : "") + layer;
  return header + "]}";
}

// A header of exactly `length` bytes: the JSON padded with trailing spaces.
std::string padded(std::string header, std::size_t length) {
  // resize pads with spaces only when the JSON is shorter than `length`; a longer header would be
  // cut and no longer parse.
  header.resize(length, ' ');
  return header;
}

struct ProjectCase {
  const char* label;
  std::string path;
  std::string bytes;
  bool passes;
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ProjectCase& c, std::ostream* out) { *out << c.label; }

class ProjectCheck : public ::testing::TestWithParam<ProjectCase> {};

// JSON white space means only space, tab, CR and LF. A form feed, a byte-order mark, a comment or
// a second value after the object is refused.
TEST_P(ProjectCheck, PassesOnlyConsistentProjects) {
  // The result holds either success or an error text, and error() is read only when ok() is false.
  const auto result = check_project_file(GetParam().path, GetParam().bytes);
  EXPECT_EQ(result.ok(), GetParam().passes);
  if (!result.ok()) {
    EXPECT_EQ(result.error(), project_message);
  }
}

const std::string good = one_layer_project(3, 2);
const std::string path = "/p/take.wugs";

// Overwrites bytes 8 to 11, the little-endian header length after the 8-byte magic. Header and
// data are left as they were, so only the declared length disagrees.
std::string with_length_field(std::string bytes, std::uint32_t value) {
  bytes.replace(8, 4, le32(value));
  return bytes;
}

// Worked counts: layers_header(1) is 42 bytes, so the data starts at 12 + 42 = 54, rounded to 56,
// and the layer needs 1 × 1 × 4 = 4 bytes. With two 'frames' keys the later value, 2, counts: 8
// data bytes pass and 4 fail. 128 layers pass and 129 fail. channelCount must be an integer from 1
// to 8, and frames a plain non-negative integer, not 5.0, 2e0, -0 or text. Out-of-range numbers
// and lone surrogate escapes pass only where they are never read.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectCheck,
    ::testing::Values(
        // 1. extension
        ProjectCase{"page_writer_output", path, good, true},
        ProjectCase{"upper_case_extension", "/p/take.WUGS", good, true},
        ProjectCase{"wav_name", "/p/take.wav", good, false},
        ProjectCase{"no_extension", "/p/take", good, false},
        // 2. length bounds and magic
        ProjectCase{"empty", path, "", false}, ProjectCase{"seven_bytes", path, "WUGS000", false},
        ProjectCase{"magic_only", path, "WUGS0001", false},
        ProjectCase{"eleven_bytes", path, std::string("WUGS0001\x01\x00\x00", 11), false},
        ProjectCase{"wrong_magic", path, "WUGS0002" + good.substr(8), false},
        ProjectCase{"lower_case_magic", path, "wugs0001" + good.substr(8), false},
        // 3. header length bounds
        ProjectCase{"header_length_zero", path, with_length_field(good, 0), false},
        ProjectCase{"header_length_over_1_mib", path, with_length_field(good, 1'048'577), false},
        ProjectCase{"header_length_exactly_1_mib", path,
                    project_bytes(padded(layers_header(1), 1'048'576), 4), true},
        ProjectCase{"one_byte_header_not_object", path, project_bytes("7", 0), false},
        // 4. the header must fit
        ProjectCase{"truncated_header", path, good.substr(0, 20), false},
        ProjectCase{"header_longer_than_file", path, with_length_field(good, 5000), false},
        // 5. one strict JSON value
        ProjectCase{"not_json", path, project_bytes("{layers}", 0), false},
        ProjectCase{"trailing_value", path, project_bytes(layers_header(1) + " {}", 4), false},
        ProjectCase{"json_white_space_around", path,
                    project_bytes(" \t\r\n" + layers_header(1) + "\n\t \r", 4), true},
        ProjectCase{"form_feed_is_not_white_space", path, project_bytes(layers_header(1) + "\f", 4), false},
        ProjectCase{"byte_order_mark", path, project_bytes("\xEF\xBB\xBF" + layers_header(1), 4), false},
        ProjectCase{"invalid_utf8_in_string", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":1,"name":"a)"
                                                   "\xFF"
                                                   R"("})"),
                                  4),
                    false},
        ProjectCase{"surrogate_bytes_in_string", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":1,"name":")"
                                                   "\xED\xA0\x80"
                                                   R"("})"),
                                  4),
                    false},
        ProjectCase{"utf8_name", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":1,"name":"Gr)"
                                                   "\xC3\xBC\xC3\x9F"
                                                   R"(e"})"),
                                  4),
                    true},
        ProjectCase{"comment", path, project_bytes("/*x*/" + layers_header(1), 4), false},
        // Where this JSON library and the page's reader (JSON.parse) part, the check sides with the page.
        ProjectCase{
            "nul_then_garbage", path,
            project_bytes(R"({"layers":[{"frames":2,"channelCount":1}]})" + std::string("\0garbage{{{", 11),
                          8),
            false},
        ProjectCase{"nul_in_string", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":1,"name":"a)" +
                                                       std::string(1, '\0') + R"("})"),
                                  4),
                    false},
        ProjectCase{
            "lone_surrogate_escapes", path,
            project_bytes(
                layers_header(1, R"({"frames":1,"channelCount":1,"name":"\ud800 \uDC00 \ud800\u0041"})"), 4),
            true},
        ProjectCase{
            "surrogate_pair_escape", path,
            project_bytes(layers_header(1, R"({"frames":1,"channelCount":1,"name":"\ud83d\ude00"})"), 4),
            true},
        ProjectCase{"lone_surrogate_in_unread_key", path,
                    project_bytes(R"({"\udbff":1,"layers":[{"frames":1,"channelCount":1}]})", 4), true},
        ProjectCase{"beyond_double_in_unread_key", path,
                    project_bytes(R"({"x":1e400,"layers":[{"frames":1,"channelCount":1,"y":[-1E+999]}]})", 4),
                    true},
        ProjectCase{"beyond_double_as_frames", path,
                    project_bytes(layers_header(1, R"({"frames":1e400,"channelCount":1})"), 4), false},
        ProjectCase{"digits_beyond_double_as_frames", path,
                    project_bytes(layers_header(1, R"({"frames":1)" + std::string(400, '0') +
                                                       R"(,"channelCount":1})"),
                                  4),
                    false},
        ProjectCase{"beyond_double_as_layers", path, project_bytes(R"({"layers":1e400})", 0), false},
        ProjectCase{"beyond_double_then_exponent", path,
                    project_bytes(R"({"x":1e400e5,"layers":[{"frames":1,"channelCount":1}]})", 4), false},
        ProjectCase{"beyond_double_after_a_sign", path,
                    project_bytes(R"({"x":--1e400,"layers":[{"frames":1,"channelCount":1}]})", 4), false},
        // 6. the layers array
        ProjectCase{"top_level_array", path, project_bytes("[1]", 0), false},
        ProjectCase{"no_layers", path, project_bytes(R"({"activeIndex":0})", 0), false},
        ProjectCase{"layers_not_array", path, project_bytes(R"({"layers":{"frames":0}})", 0), false},
        ProjectCase{"no_layer", path, project_bytes(layers_header(0), 0), false},
        ProjectCase{"128_layers", path, project_bytes(layers_header(128), 128 * 4), true},
        ProjectCase{"129_layers", path, project_bytes(layers_header(129), 129 * 4), false},
        ProjectCase{"only_layers_key", path,
                    project_bytes(R"({"layers":[{"frames":0,"channelCount":1}]})", 0), true},
        ProjectCase{"later_duplicate_counts", path,
                    project_bytes(layers_header(1, R"({"frames":1,"frames":2,"channelCount":1})"), 8), true},
        ProjectCase{"earlier_duplicate_ignored", path,
                    project_bytes(layers_header(1, R"({"frames":1,"frames":2,"channelCount":1})"), 4), false},
        // 7. the layer entries
        ProjectCase{"entry_not_object", path, project_bytes(R"({"layers":[[1,1]]})", 0), false},
        ProjectCase{"frames_fraction", path,
                    project_bytes(layers_header(1, R"({"frames":5.0,"channelCount":1})"), 20), false},
        ProjectCase{"frames_exponent", path,
                    project_bytes(layers_header(1, R"({"frames":2e0,"channelCount":1})"), 8), false},
        ProjectCase{"frames_minus_zero", path,
                    project_bytes(layers_header(1, R"({"frames":-0,"channelCount":1})"), 0), false},
        ProjectCase{"frames_as_text", path,
                    project_bytes(layers_header(1, R"({"frames":"1","channelCount":1})"), 4), false},
        ProjectCase{"frames_missing", path, project_bytes(layers_header(1, R"({"channelCount":1})"), 0),
                    false},
        ProjectCase{"channels_zero", path,
                    project_bytes(layers_header(1, R"({"frames":0,"channelCount":0})"), 0), false},
        ProjectCase{"channels_eight", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":8})"), 32), true},
        ProjectCase{"channels_nine", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":9})"), 36), false},
        ProjectCase{"channels_fraction", path,
                    project_bytes(layers_header(1, R"({"frames":1,"channelCount":1.0})"), 4), false},
        // 8. the exact total, padding unchecked
        ProjectCase{"one_byte_short", path, good.substr(0, good.size() - 1), false},
        ProjectCase{"one_byte_extra", path, good + '\0', false},
        ProjectCase{"padding_not_checked", path,
                    [] {
                      // The header plus one space is 43 bytes; 12 + 43 = 55 rounds up to 56.
                      std::string bytes = project_bytes(layers_header(1) + " ", 4);  // one padding byte
                      // size() - 5 is that padding byte, since the last four are the layer's data.
                      // A non-space there still passes.
                      bytes[bytes.size() - 5] = 'x';
                      return bytes;
                    }(),
                    true},
        ProjectCase{"sum_of_layers", path,
                    project_bytes(layers_header(1, R"({"frames":3,"channelCount":2})")
                                      .insert(11, R"({"frames":5,"channelCount":1},)"),
                                  (3 * 2 + 5) * 4),
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// project_layer_data_bytes gives frames × channels × 4 for one entry, or nullopt for a value out
// of range or not a plain integer. Frames may reach 134,217,728 (2^27), which at one channel is
// exactly 536,870,912 bytes; one frame more gives nullopt. Eight channels at that limit give 4
// GiB, so the count needs 64 bits. A frames literal of 2^64 gives nullopt. Keys other than frames
// and channelCount are ignored.
TEST(ProjectLayerDataBytes, BoundsFramesAndChannelsOnBothSides) {
  const struct {
    const char* layer;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {R"({"frames":134217728,"channelCount":1})", 536'870'912ull},
      {R"({"frames":134217729,"channelCount":1})", std::nullopt},
      {R"({"frames":134217728,"channelCount":8})", 134'217'728ull * 32},
      {R"({"frames":0,"channelCount":1})", 0ull},
      {R"({"frames":18446744073709551616,"channelCount":1})", std::nullopt},
      {R"({"frames":5.0,"channelCount":1})", std::nullopt},
      {R"({"frames":2e0,"channelCount":1})", std::nullopt},
      {R"({"frames":-1,"channelCount":1})", std::nullopt},
      {R"({"frames":1,"channelCount":-0})", std::nullopt},
      {R"({"frames":1,"channelCount":true})", std::nullopt},
      {R"({"frames":1,"channelCount":1,"sampleRate":"anything"})", 4ull},
  };
  for (const auto& c : cases) {
    // Each entry is parsed first, so these cases exercise the count, not the JSON reader.
    EXPECT_EQ(project_layer_data_bytes(nlohmann::json::parse(c.layer)), c.bytes) << c.layer;
  }
}

TEST(ProjectCheck, LengthBoundIsInclusiveAt512MiB) {
  // One layer of one channel whose samples fill the file to exactly 2^29 bytes.
  const std::size_t total = 536'870'912;
  // 12 prefix bytes plus 100 header bytes put the data at 112, and (536,870,912 − 112) / 4 =
  // 134,217,700 frames fill the rest exactly.
  const std::size_t header_length = 100;  // data starts at 112
  const std::string header =
      padded(layers_header(1, R"({"frames":)" + std::to_string((total - 112) / 4) + R"(,"channelCount":1})"),
             header_length);
  std::string bytes = project_bytes(header, total - 112);
  ASSERT_EQ(bytes.size(), total);
  EXPECT_TRUE(check_project_file(path, bytes).ok());
  bytes.push_back('\0');
  // One extra byte makes the file longer than its declared data and than 2^29, and it is refused.
  EXPECT_FALSE(check_project_file(path, bytes).ok());
}

// The data starts after the 12 prefix bytes and the header, rounded up to a multiple of four. 12 +
// 1 = 13 and 12 + 4 = 16 both give 16, while 12 + 5 = 17 gives 20.
TEST(ProjectDataSize, RoundsTheHeaderUpToFourBytes) {
  EXPECT_EQ(project_data_size(1), 16u);
  EXPECT_EQ(project_data_size(4), 16u);
  EXPECT_EQ(project_data_size(5), 20u);
}

struct WavCase {
  const char* label;
  std::string path;
  std::string bytes;
  // Exact expected error text; nullptr marks a file that must pass.
  const char* message;  // nullptr: passes
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const WavCase& c, std::ostream* out) { *out << c.label; }

class WavCheck : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavCheck, LooksAtNameThenRiffWaveHeader) {
  const auto result = check_wav_file(GetParam().path, GetParam().bytes);
  if (GetParam().message == nullptr) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    // ASSERT stops here when a failing case wrongly passes, so error() is never read from a
    // success.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().message);
  }
}

// 44 bytes with RIFF at 0 and WAVE at 8; the size field and the other 32 bytes are arbitrary, so
// nothing past the tags is checked.
const std::string riff44 = "RIFF" + std::string("\xFF\xFF\xFF\xFF", 4) + "WAVE" + std::string(32, 'x');

// The name is tested before the content: '.mp3' with no bytes gets the name message, not the
// damage one. Only '.wav', in any case, passes; '.wave' and '.wugs' do not. Content needs at least
// 44 bytes, an exact 'RIFF' (not 'RIFX') and 'WAVE'. A relative name passes here, so this check
// does not ask for an absolute path.
INSTANTIATE_TEST_SUITE_P(
    Table, WavCheck,
    ::testing::Values(
        WavCase{"any_44_bytes_riff_wave", "/m/take.wav", riff44, nullptr},
        WavCase{"real_wav", "/m/take.wav", testing::wav_bytes(100), nullptr},
        WavCase{"upper_case_name", "/m/TAKE.WAV", riff44, nullptr},
        WavCase{"43_bytes", "/m/take.wav", riff44.substr(0, 43), "The sound to save is damaged."},
        WavCase{"empty", "/m/take.wav", "", "The sound to save is damaged."},
        WavCase{"rifx", "/m/take.wav", "RIFX" + riff44.substr(4), "The sound to save is damaged."},
        WavCase{"not_wave", "/m/take.wav", riff44.substr(0, 8) + "AVI " + riff44.substr(12),
                "The sound to save is damaged."},
        WavCase{"wave_extension", "/m/take.wave", riff44, "Wug Sound saves .wav files."},
        WavCase{"mp3_extension_checked_first", "/m/take.mp3", "", "Wug Sound saves .wav files."},
        WavCase{"project_name", "/m/take.wugs", riff44, "Wug Sound saves .wav files."},
        WavCase{"fixed_processing_name", "processing.wav", riff44, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wug::sounds
