// The blocking jobs of the dialog commands pick_sound_file, pick_sound_files and
// choose_sound_file. Each answers the JSON text of its result.
// Thread: blocking-pool threads only (the shell's dialogs block the caller until they close).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "shell/dialogs.hpp"
#include "sounds/opened_sound.hpp"
#include "sounds/sound_files.hpp"

namespace wug::sounds {

// The picked file as the dialog gave it (nothing registered), or nothing when cancelled.
Result<std::optional<OpenedSound>> pick_sound_file_blocking(shell::Dialogs& dialogs,
                                                            const std::string& window_label);
// The picked files in the dialog's order; empty when cancelled.
Result<std::vector<OpenedSound>> pick_sound_files_blocking(shell::Dialogs& dialogs,
                                                           const std::string& window_label);
// The checked save target, added to `allowed`; nothing when cancelled.
Result<std::optional<OpenedSound>> choose_sound_file_blocking(SoundFiles& allowed, shell::Dialogs& dialogs,
                                                              const std::string& window_label,
                                                              const std::string& suggested_name,
                                                              const std::string& format);

}  // namespace wug::sounds
