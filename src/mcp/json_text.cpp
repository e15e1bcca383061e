#include "mcp/json_text.hpp"

#include <algorithm>

namespace wug::mcp {

namespace {

// The description of a parse error without the library's prefix and position.
std::string fault_description(const nlohmann::json::parse_error& error) {
  std::string text = error.what();
  const std::string marker = "parse error";
  auto start = text.find(marker);
  if (start == std::string::npos) return text;
  auto colon = text.find(": ", start);
  if (colon == std::string::npos) return text.substr(start);
  return text.substr(colon + 2);
}

// Position text "at line L column C" of the 0-based index of a character.
std::string position(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = text.empty() ? 0 : index - line_start + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Values nest at most this deep; deeper input is refused before it is parsed,
// so that no recursive walk over a value (copying, comparing, writing) can
// exhaust a thread's stack.
constexpr std::size_t max_nesting = 128;

// The index of the bracket that opens one level too many, or npos.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_nesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text) {
  // The library skips a byte-order mark before the value; only JSON white space may stand there.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error while parsing value - unexpected byte-order mark; expected value" +
                position(text, 0));
  }
  if (auto deep = too_deep_at(text); deep != std::string_view::npos) {
    return fail("recursion limit exceeded" + position(text, deep));
  }
  try {
    auto value = nlohmann::json::parse(text.begin(), text.end());
    // The library takes a NUL byte after the value for the end of the text and ignores the rest.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
      return fail("syntax error while parsing value - unexpected NUL byte; expected end of input" +
                  position(text, nul));
    }
    return value;
  } catch (const nlohmann::json::parse_error& error) {
    // error.byte is the 1-based offset of the character that was read when the
    // fault showed; at the end of the input it lies one past the last
    // character.
    std::size_t index = error.byte == 0 ? 0 : error.byte - 1;
    index = std::min(index, text.empty() ? 0 : text.size() - 1);
    return fail(fault_description(error) + position(text, index));
  } catch (const nlohmann::json::exception& error) {
    // A number too large for a double: the library names it without a position.
    std::string description = error.what();
    if (auto bracket = description.find("] "); bracket != std::string::npos) description.erase(0, bracket + 2);
    return fail(description);
  }
}

}  // namespace wug::mcp
