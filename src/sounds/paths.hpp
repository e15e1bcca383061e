// Path helpers over raw path bytes: final names, extensions, joining and the conversion of path
// bytes to text. Paths are POSIX byte strings and are never assumed to be UTF-8.
// Thread: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text.hpp"

namespace wug::sounds {

// The components after the root, with empty and "." components dropped ("/a//./b/" -> a, b).
std::vector<std::string_view> path_components(std::string_view path);

// The final normal name: trailing separators and "." components are ignored; a path that is
// empty, the root, or ends in ".." has none.
std::optional<std::string_view> final_name(std::string_view path);

// The path without its final component, or nothing for a path that names the root (or the empty
// path). The final component may be "..", which is dropped like any other.
std::optional<std::string> parent_path(std::string_view path);

// The extension of the final name, ASCII letters lowered; empty when there is none, when the
// name starts with its only dot, or when the extension is not valid UTF-8.
std::string lowercase_extension(std::string_view path);

// Joins a queued path onto a base folder: an absolute path replaces the base, otherwise one
// separator is put between them unless the base is empty or already ends in one. Nothing is
// normalised.
std::string join_onto_base(std::string_view base, std::string_view path);

// A form of the path in which a repeated or trailing separator and "." components make no
// difference; used to compare paths component by component.
std::string comparable_path(std::string_view path);

// The path in double quotes for messages: quote, backslash and control characters are escaped
// with a backslash, bytes that are not UTF-8 are written as \xNN.
std::string quoted_path(std::string_view path);

}  // namespace wug::sounds
