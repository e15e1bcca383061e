/*
 * Parses the command line in two passes: find_text_option looks for print-and-exit flags anywhere
 * in the arguments, and parse_launch_options turns the arguments of an editor run into a
 * LaunchOptions. The port comes first from WUGSOUND_MCP_PORT, and a later --mcp-http=N overrides
 * it; parse_port checks both sources. text_option_output supplies what each text option prints.
 */
#include "lib/launch_options.hpp"

#include <algorithm>
#include <cstdlib>

#include "lib/resources.hpp"
#include "lib/text.hpp"
#include "lib/texts.hpp"

namespace wug {
namespace {

// Each argument must equal a name exactly, so "--help=x" does not count.
bool any_of(std::span<const std::string> args, std::initializer_list<std::string_view> names) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
    return std::find(names.begin(), names.end(), arg) != names.end();
  });
}

}  // namespace

Result<std::uint16_t> parse_port(std::string_view text) {
  auto failure = [&] { return fail("Port must be an integer from 1 to 65535: " + std::string(text)); };
  std::string_view digits = text;
  // A leading '+' is dropped only when digits follow, so "+80" is 80 while "+" alone fails at the
  // '+'; leading zeros are allowed, so "0080" is 80.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return failure();
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return failure();
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return failure();  // stops growth for long runs of digits
  }
  // Zero gets through the digit loop, so it is refused here.
  if (value == 0) return failure();
  return static_cast<std::uint16_t>(value);
}

Result<LaunchOptions> parse_launch_options(std::span<const std::string> args) {
  LaunchOptions options;
  const char* environment = std::getenv("WUGSOUND_MCP_PORT");
  // A value that is not valid UTF-8 is ignored as if unset, while a readable but invalid port
  // fails the whole parse.
  if (environment && is_valid_utf8(environment)) {
    auto port = parse_port(environment);
    if (!port) return fail(port.error());
    options.port = *port;
  }
  bool only_files = false;
  for (const std::string& arg : args) {
    if (only_files) {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--mcp") {
      options.mcp = true;
    } else if (arg == "--agent" || arg == "--mcp-http") {
      options.http = true;
    } else if (arg.rfind("--mcp-http=", 0) == 0) {
      // 11 is the length of "--mcp-http="; an empty value after it fails in parse_port.
      auto port = parse_port(std::string_view(arg).substr(11));
      if (!port) return fail(port.error());
      options.http = true;
      options.port = *port;
    } else if (arg == "--new-window") {
      options.new_window = true;
    } else if (!arg.empty() && arg.front() == '-') {
      // A lone "-" is also reported as unknown; text options such as --help never reach this
      // because run handles find_text_option first.
      return fail("Unknown option: " + arg + ". Use --help.");
    } else {
      options.files.push_back(arg);
    }
  }
  return options;
}

std::optional<TextOption> find_text_option(std::span<const std::string> args) {
  // The checks run in this fixed order, so with both --help and --version present help wins,
  // whatever the order of the arguments.
  if (any_of(args, {"-h", "--help"})) return TextOption::help;
  if (any_of(args, {"-V", "--version"})) return TextOption::version;
  if (any_of(args, {"--guide"})) return TextOption::guide;
  if (any_of(args, {"--list"})) return TextOption::list;
  if (any_of(args, {"--license"})) return TextOption::license;
  return std::nullopt;
}

std::string text_option_output(TextOption option) {
  switch (option) {
    case TextOption::help:
      return std::string(help_text) + "\n";
    case TextOption::version:
      return std::string(version_text) + "\n";
    case TextOption::guide:
      return std::string(resources::agents_md()) + "\n";
    case TextOption::list:
      return std::string(resources::tools_json()) + "\n";
    case TextOption::license:
      // Unlike the other outputs, the notice gets no added newline.
      return std::string(resources::software_notice());
  }
  return {};
}

}  // namespace wug
