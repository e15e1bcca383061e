// Parsing one message text into a JSON value, with the reader's description of
// a fault. Thread: pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug::mcp {

// One JSON value; JSON white space may surround it, nothing else. A failure
// gives the reader's description followed by the position: "{fault} at line {L}
// column {C}", counted from 1.
Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace wug::mcp
