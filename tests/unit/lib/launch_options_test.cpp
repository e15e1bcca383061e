/*
 * Checks how launch arguments and the WUGSOUND_MCP_PORT variable become options or error texts.
 * parse_port is tested on raw strings. parse_launch_options runs a parameter table, and each row
 * first sets the port variable through PortEnvironment so that the variable is read alongside the
 * arguments. find_text_option and text_option_output are checked for which informational option a
 * command line picks and the exact bytes each one prints. Sizes are pinned, so any edit to those
 * texts fails here first.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <optional>

#include "lib/launch_options.hpp"
#include "lib/resources.hpp"
#include "lib/texts.hpp"

namespace wug {
namespace {

// Sets or clears WUGSOUND_MCP_PORT for one test.
class PortEnvironment {
 public:
  // A null value unsets the variable instead of setting it to an empty string; the table treats
  // the empty string as a separate case that fails to parse.
  explicit PortEnvironment(const char* value) {
    if (value) setenv("WUGSOUND_MCP_PORT", value, 1);
    else unsetenv("WUGSOUND_MCP_PORT");
  }
  // Unsets on every exit, even when a failed assertion returns early, so a value never leaks into
  // the next test in the same process.
  ~PortEnvironment() { unsetenv("WUGSOUND_MCP_PORT"); }
};

// Every refusal is this prefix followed by the raw input, so an empty input yields the prefix
// alone.
const char* const port_message = "Port must be an integer from 1 to 65535: ";

// 0 can serve as the refused marker because an input of 0 is itself refused.
struct PortCase {
  const char* text;
  int port;  // 0: refused
};

TEST(ParsePort, AcceptsAndRefuses) {
  // Accepted inputs allow leading zeros and one leading plus. Refused rows cover a minus sign, a
  // bare or doubled plus, surrounding spaces, other characters, values past 65535 or past any
  // integer width, and all-zero spellings, which give 0.
  const PortCase cases[] = {{"1", 1},      {"65535", 65535}, {"000080", 80}, {"+00080", 80}, {"+8080", 8080},
                            {"", 0},       {"0", 0},         {"65536", 0},   {"-80", 0},     {" 80", 0},
                            {"80 ", 0},    {"+", 0},         {"++80", 0},    {"8o", 0},      {"99999999999999999999", 0},
                            {"00000", 0}};
  // ASSERT stops the whole test at the first wrong case, and streaming c.text names which input it
  // was.
  for (const auto& c : cases) {
    auto port = parse_port(c.text);
    if (c.port) {
      ASSERT_TRUE(port) << c.text;
      EXPECT_EQ(*port, c.port) << c.text;
    } else {
      ASSERT_FALSE(port) << c.text;
      EXPECT_EQ(port.error(), std::string(port_message) + c.text);
    }
  }
}

// One table row: when error is set only the error is checked; otherwise the expected files, port
// and all three flags must match.
struct LaunchCase {
  const char* name;
  const char* environment;
  std::vector<std::string> args;
  std::vector<std::string> files;
  int port;
  bool mcp, http, new_window;
  const char* error;  // nullptr when parsing succeeds
};

// Test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class ParseLaunchOptions : public ::testing::TestWithParam<LaunchCase> {};

// The environment is set before parsing and stays set until the test body ends, when the
// PortEnvironment destructor clears it.
TEST_P(ParseLaunchOptions, Table) {
  const auto& c = GetParam();
  PortEnvironment environment(c.environment);
  auto options = parse_launch_options(c.args);
  if (c.error) {
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
    return;
  }
  // The streamed message is built only when the assertion fails, so error() is read only after a
  // failed parse.
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->files, c.files);
  EXPECT_EQ(options->port, c.port);
  EXPECT_EQ(options->mcp, c.mcp);
  EXPECT_EQ(options->http, c.http);
  EXPECT_EQ(options->new_window, c.new_window);
}

// The rows show the rules. With no port given anywhere the result is 47818. The variable is
// checked first, so a bad value wins over a bad argument. --agent sets http but not mcp.
// --mcp-http=PORT sets http and port, and the last one wins. The first unknown option is the one
// reported. An empty argument is a file, and everything after the first -- is a file, including a
// later --. These arguments exclude the program name. The name lambda makes each row's name its
// test name, so names must stay unique and valid test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLaunchOptions,
    ::testing::Values(
        LaunchCase{"nothing", nullptr, {}, {}, 47818, false, false, false, nullptr},
        LaunchCase{"environment_port", "9000", {}, {}, 9000, false, false, false, nullptr},
        LaunchCase{"environment_plus_zeros", "+00080", {}, {}, 80, false, false, false, nullptr},
        LaunchCase{"environment_empty", "", {"a.wav"}, {}, 0, false, false, false, "Port must be an integer from 1 to 65535: "},
        LaunchCase{"environment_before_arguments", "0", {"-x"}, {}, 0, false, false, false,
                   "Port must be an integer from 1 to 65535: 0"},
        LaunchCase{"mcp_only", nullptr, {"--mcp"}, {}, 47818, true, false, false, nullptr},
        LaunchCase{"agent_and_mcp", nullptr, {"--agent", "--mcp"}, {}, 47818, true, true, false, nullptr},
        LaunchCase{"http_with_port", nullptr, {"--mcp-http=+8080"}, {}, 8080, false, true, false, nullptr},
        LaunchCase{"last_port_wins", nullptr, {"--mcp-http=8080", "--mcp-http=9000"}, {}, 9000, false, true, false, nullptr},
        LaunchCase{"http_empty_port", nullptr, {"--mcp-http="}, {}, 0, false, false, false,
                   "Port must be an integer from 1 to 65535: "},
        LaunchCase{"new_window", nullptr, {"--new-window", "x.wav"}, {"x.wav"}, 47818, false, false, true, nullptr},
        LaunchCase{"dash_alone", nullptr, {"-"}, {}, 0, false, false, false, "Unknown option: -. Use --help."},
        LaunchCase{"combined_short", nullptr, {"-hV"}, {}, 0, false, false, false, "Unknown option: -hV. Use --help."},
        LaunchCase{"upper_case", nullptr, {"--MCP"}, {}, 0, false, false, false, "Unknown option: --MCP. Use --help."},
        LaunchCase{"agent_equals", nullptr, {"--agent=1"}, {}, 0, false, false, false, "Unknown option: --agent=1. Use --help."},
        LaunchCase{"mcp_equals", nullptr, {"--mcp=1"}, {}, 0, false, false, false, "Unknown option: --mcp=1. Use --help."},
        LaunchCase{"http_suffix", nullptr, {"--mcp-httpx"}, {}, 0, false, false, false, "Unknown option: --mcp-httpx. Use --help."},
        LaunchCase{"first_error_wins", nullptr, {"-a", "-b"}, {}, 0, false, false, false, "Unknown option: -a. Use --help."},
        LaunchCase{"empty_argument_is_file", nullptr, {""}, {""}, 47818, false, false, false, nullptr},
        LaunchCase{"after_separator", nullptr, {"a.wav", "--", "--mcp", "-x", "--"}, {"a.wav", "--mcp", "-x", "--"}, 47818,
                   false, false, false, nullptr},
        LaunchCase{"options_between_files", nullptr, {"a.wav", "--agent", "b.wav", "--agent"}, {"a.wav", "b.wav"}, 47818,
                   false, true, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected results rank the options whatever their position: help over list and license,
// version over guide, guide over list. Unknown options, an invalid --mcp-http value and a --
// separator do not stop the search, and only exact spellings match.
TEST(TextOptions, EarlierPassWinsWhateverTheOrder) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<TextOption> option;
  } cases[] = {
      {{"wugsound"}, std::nullopt},
      {{"wugsound", "--list", "--help"}, TextOption::help},
      {{"wugsound", "--license", "--help"}, TextOption::help},
      {{"wugsound", "-x", "--license"}, TextOption::license},
      {{"wugsound", "--", "--help"}, TextOption::help},
      {{"wugsound", "--guide", "-V"}, TextOption::version},
      {{"wugsound", "--list", "--guide"}, TextOption::guide},
      {{"--version"}, TextOption::version},  // the program name takes part
      {{"wugsound", "--mcp-http=0", "--license"}, TextOption::license},
      {{"wugsound", "--helpx"}, std::nullopt},
  };
  // PrintToString lists the arguments of a failing case, since Case has no printer of its own.
  for (const auto& c : cases) EXPECT_EQ(find_text_option(c.args), c.option) << testing::PrintToString(c.args);
}

TEST(TextOptions, PrintedBytes) {
  // Size and line count pin the whole help text, so any edit to it must update these numbers.
  EXPECT_EQ(help_text.size(), 1624u);
  EXPECT_EQ(std::count(help_text.begin(), help_text.end(), '\n'), 28);
  EXPECT_TRUE(help_text.starts_with("Wug Sound 0.1.4 (7) - shared Wug agent standard 1\n\nExecutable:\n"));
  EXPECT_TRUE(help_text.ends_with("Normal launch leaves MCP off; --agent enables it for the current session.\n"));
  EXPECT_NE(help_text.find("\n  wugsound.exe --mcp-http[=PORT]     Enable local Streamable HTTP MCP\n"), std::string::npos);
  EXPECT_NE(help_text.find("\nDefault endpoint: http://127.0.0.1:47818/mcp\n"), std::string::npos);
  EXPECT_NE(help_text.find("\n                 [-Port 47818] [-Launch]"), std::string::npos);

  // Help, list and guide print their text plus one newline; the license notice is printed exactly
  // as stored.
  EXPECT_EQ(text_option_output(TextOption::version), "Wug Sound 0.1.4 (7)\n\n");
  EXPECT_EQ(text_option_output(TextOption::help), std::string(help_text) + "\n");
  // The same size is pinned in the catalog test, so both tests fail together when the stored tool
  // list changes.
  EXPECT_EQ(resources::tools_json().size(), 14368u);
  EXPECT_EQ(text_option_output(TextOption::list), std::string(resources::tools_json()) + "\n");
  EXPECT_EQ(text_option_output(TextOption::guide), std::string(resources::agents_md()) + "\n");
  auto notice = text_option_output(TextOption::license);
  EXPECT_EQ(notice, resources::software_notice());  // no line break added
  EXPECT_TRUE(notice.starts_with("WUG SOUND - DATA SAFETY AND SOFTWARE NOTICE\n"));
  EXPECT_TRUE(notice.ends_with("\n\n"));
}

}  // namespace
}  // namespace wug
