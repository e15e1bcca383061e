/*
 * Checks file_url_to_path against a table of URLs, each paired with the path it should yield or
 * with nullptr where no path may come back. The one parameterized test runs once per row and
 * expects either an exact path match or an empty result.
 */
#include "automation/file_urls.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace wug::automation {
namespace {

struct UrlCase {
  const char* label;
  const char* url;
  const char* path;  // nullptr: not a local file
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.label; }

class FileUrlToPath : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FileUrlToPath, ConvertsOnlyLocalFileUrls) {
  auto path = file_url_to_path(GetParam().url);
  if (GetParam().path) {
    // ASSERT rather than EXPECT stops the case here, so the dereference below only runs when a
    // path came back.
    ASSERT_TRUE(path.has_value()) << GetParam().url;
    EXPECT_EQ(*path, GetParam().path);
  } else {
    EXPECT_FALSE(path.has_value()) << *path;
  }
}

// Rows show the rules: "dot_segments" turns /tmp/x/../y/./a.wav into /tmp/y/a.wav,
// "bad_escape_kept" leaves a % without two hex digits as it is, and any host but localhost (in any
// case) gives no path. The last lambda names each instance by its label, so labels must stay
// unique and be valid test names.
INSTANTIATE_TEST_SUITE_P(
    Urls, FileUrlToPath,
    ::testing::Values(UrlCase{"space", "file:///Users/u/My%20Song.wav", "/Users/u/My Song.wav"},
                      UrlCase{"localhost", "file://localhost/tmp/a.wav", "/tmp/a.wav"},
                      UrlCase{"localhost_capitals", "FILE://LocalHost/tmp/a.wav", "/tmp/a.wav"},
                      UrlCase{"no_authority", "file:/tmp/a.wav", "/tmp/a.wav"},
                      UrlCase{"query_and_fragment", "file:///tmp/a.wav?x=1#y", "/tmp/a.wav"},
                      UrlCase{"dot_segments", "file:///tmp/x/../y/./a.wav", "/tmp/y/a.wav"},
                      UrlCase{"non_utf8_bytes", "file:///tmp/%FF.wav", "/tmp/\xff.wav"},
                      UrlCase{"bad_escape_kept", "file:///tmp/100%.wav", "/tmp/100%.wav"},
                      UrlCase{"root", "file:///", "/"}, UrlCase{"other_host", "file://example.com/tmp/a.wav", nullptr},
                      UrlCase{"web", "https://example.com/a.wav", nullptr}, UrlCase{"relative", "file:a.wav", nullptr},
                      UrlCase{"host_only", "file://localhost", nullptr}, UrlCase{"not_a_url", "/tmp/a.wav", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wug::automation
