/*
 * Builds the option sets for three dialogs: opening one sound, opening several sounds or projects,
 * and saving as WAV or as a project. A single list of audio extensions is shared by all of their
 * filters.
 */
#include "sounds/dialog_settings.hpp"

#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

shell::FileFilter audio_filter(std::string name) {
  return {std::move(name), {"wav", "mp3", "ogg", "oga", "opus", "flac", "m4a", "aac", "webm"}};
}

shell::FileFilter all_files_filter() { return {"All files", {"*"}}; }

}  // namespace

shell::DialogOptions open_sound_dialog(const std::string& parent_window) {
  return {"Open sound", {audio_filter("Sounds"), all_files_filter()}, "", parent_window};
}

shell::DialogOptions open_sounds_dialog(const std::string& parent_window) {
  shell::FileFilter projects_and_audio = audio_filter("Projects and audio");
  // Puts "wugs" ahead of the audio extensions in the first filter only; the filters after it leave
  // projects out.
  projects_and_audio.extensions.insert(projects_and_audio.extensions.begin(), "wugs");
  return {"Open sounds",
          {projects_and_audio, audio_filter("Audio files"), all_files_filter()},
          "",
          parent_window};
}

Result<shell::DialogOptions> save_sound_dialog(std::string_view suggested_name, std::string_view format,
                                               const std::string& parent_window) {
  // Only the final component of the suggestion is proposed; any folder part is dropped.
  const auto name = final_name(suggested_name);
  // When final_name finds no name, the default is empty.
  const std::string default_name = name ? std::string(*name) : std::string();
  if (format == "wav") {
    return shell::DialogOptions{"Export WAV", {{"WAV sound", {"wav"}}}, default_name, parent_window};
  }
  if (format == "wugs") {
    return shell::DialogOptions{"Save As", {{"Wug Sound project", {"wugs"}}}, default_name, parent_window};
  }
  // The format must match exactly, so "WAV" in capitals also fails here.
  return fail(messages::choose_format);
}

}  // namespace wug::sounds
