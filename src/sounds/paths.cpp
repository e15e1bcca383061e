/*
 * Pure text operations on '/'-separated paths that never touch the file system, so ".." stays a
 * component and is not resolved. final_name, parent_path and comparable_path are built on
 * path_components, and lowercase_extension uses final_name. quoted_path writes a path for display
 * and escapes bytes that are not valid UTF-8.
 */
#include "sounds/paths.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace wug::sounds {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The <= lets the loop reach the text after the last '/'. Empty pieces and "." are dropped, so
  // "/a//./b/" gives a, b.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") components.push_back(part);
    start = end + 1;
  }
  return components;
}

std::optional<std::string_view> final_name(std::string_view path) {
  const auto components = path_components(path);
  // "/" and "" have no components, and a path ending in ".." names no entry by that text; "a/."
  // gives "a".
  if (components.empty() || components.back() == "..") return std::nullopt;
  return components.back();
}

std::optional<std::string> parent_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  auto components = path_components(path);
  // "/a/b" gives "/a", "/a" gives "/", and "/" or "" give nothing.
  if (components.empty()) return std::nullopt;
  components.pop_back();
  std::string parent = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) parent += '/';
    parent += components[i];
  }
  // A relative single name has the empty parent.
  return parent;
}

std::string lowercase_extension(std::string_view path) {
  const auto name = final_name(path);
  if (!name) return {};
  const std::size_t dot = name->rfind('.');
  // A leading dot is part of the name: ".wav" gives "", and "Song.WAV" gives "wav".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name->substr(dot + 1));
  if (!is_valid_utf8(extension)) return {};
  return ascii_lowercase(std::move(extension));
}

std::string join_onto_base(std::string_view base, std::string_view path) {
  // An absolute path replaces the base; an empty base leaves a relative path unchanged.
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += path;
  return joined;
}

std::string comparable_path(std::string_view path) {
  // Spellings that differ only in slashes and "." give one key: "/a//b/" and "/a/./b" both give
  // "/a/b".
  std::string key = !path.empty() && path.front() == '/' ? "/" : "";
  bool first = true;
  for (const auto component : path_components(path)) {
    if (!first) key += '/';
    key += component;
    first = false;
  }
  return key;
}

std::string quoted_path(std::string_view path) {
  std::string quoted = "\"";
  while (!path.empty()) {
    const int length = utf8_sequence_length(path);
    // A negative length is written as one \xNN byte escape, and the loop moves on by one byte.
    if (length < 0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<std::uint8_t>(path.front()));
      quoted += escape;
      path.remove_prefix(1);
      continue;
    }
    const char c = path.front();
    if (length == 1) {
      switch (c) {
        case '"':
          quoted += "\\\"";
          break;
        case '\\':
          quoted += "\\\\";
          break;
        case '\n':
          quoted += "\\n";
          break;
        case '\r':
          quoted += "\\r";
          break;
        case '\t':
          quoted += "\\t";
          break;
        default:
          if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
            char escape[12];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            quoted += escape;
          } else {
            quoted += c;
          }
      }
    } else {
      quoted.append(path.substr(0, static_cast<std::size_t>(length)));
    }
    path.remove_prefix(static_cast<std::size_t>(length));
  }
  quoted += '"';
  return quoted;
}

}  // namespace wug::sounds
