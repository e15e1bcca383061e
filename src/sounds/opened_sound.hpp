// OpenedSound: how every native file command tells the page about a file, and its JSON forms.
// Thread: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wug::sounds {

struct OpenedSound {
  std::string native_path;  // the path as UTF-8 text, invalid sequences replaced by U+FFFD
  std::string name;         // the final name, converted the same way; empty when there is none

  bool operator==(const OpenedSound&) const = default;
};

// Builds the record from raw path bytes; never touches the file system.
OpenedSound opened_sound_from_path(std::string_view path);

// Compact JSON: {"nativePath":...,"name":...} with the members in that order.
std::string serialize_opened_sound(const OpenedSound& sound);
// That object, or null.
std::string serialize_optional_opened_sound(const std::optional<OpenedSound>& sound);
// A compact JSON list of records; "[]" when empty.
std::string write_opened_sounds_json(const std::vector<OpenedSound>& sounds);

}  // namespace wug::sounds
