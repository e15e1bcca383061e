#include "sounds/opened_sound.hpp"

#include <nlohmann/json.hpp>

#include "sounds/paths.hpp"

namespace wug::sounds {

OpenedSound opened_sound_from_path(std::string_view path) {
  const auto name = final_name(path);
  return OpenedSound{lossy_utf8(path), name ? lossy_utf8(*name) : std::string()};
}

std::string serialize_opened_sound(const OpenedSound& sound) {
  // Both texts are valid UTF-8 by construction, so dump() cannot throw. The page reads the
  // members by name; they are written nativePath first, as the record lists them.
  return "{\"nativePath\":" + nlohmann::json(sound.native_path).dump() +
         ",\"name\":" + nlohmann::json(sound.name).dump() + "}";
}

std::string serialize_optional_opened_sound(const std::optional<OpenedSound>& sound) {
  return sound ? serialize_opened_sound(*sound) : "null";
}

std::string write_opened_sounds_json(const std::vector<OpenedSound>& sounds) {
  std::string text = "[";
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    if (i > 0) text += ',';
    text += serialize_opened_sound(sounds[i]);
  }
  text += ']';
  return text;
}

}  // namespace wug::sounds
