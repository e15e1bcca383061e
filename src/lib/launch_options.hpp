// The command line: the text options that print and exit, and the launch options of an editor run.
// Thread: any (pure functions; parse_launch_options reads the environment).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace wug {

struct LaunchOptions {
  std::vector<std::string> files;
  std::uint16_t port = 47818;
  bool mcp = false;
  bool http = false;
  bool new_window = false;
};

inline constexpr std::uint16_t default_mcp_port = 47818;

// "Port must be an integer from 1 to 65535: {}" unless text is a port.
Result<std::uint16_t> parse_port(std::string_view text);

// The arguments after the program name. Reads WUGSOUND_MCP_PORT at every call.
Result<LaunchOptions> parse_launch_options(std::span<const std::string> args);

// What the text-option passes found, over all arguments with the program name.
enum class TextOption { help, version, guide, list, license };
std::optional<TextOption> find_text_option(std::span<const std::string> args);

// The bytes a text option writes to standard output.
std::string text_option_output(TextOption option);

}  // namespace wug
