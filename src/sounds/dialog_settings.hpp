// The settings of the three sound-file dialogs: titles, filters in order and default names.
// Thread: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "shell/dialogs.hpp"

namespace wug::sounds {

// pick_sound_file: one file to import or add as a layer.
shell::DialogOptions open_sound_dialog(const std::string& parent_window);
// pick_sound_files: several files to open.
shell::DialogOptions open_sounds_dialog(const std::string& parent_window);
// choose_sound_file: the save panel for format "wav" or "wugs"; any other format fails.
Result<shell::DialogOptions> save_sound_dialog(std::string_view suggested_name, std::string_view format,
                                               const std::string& parent_window);

}  // namespace wug::sounds
