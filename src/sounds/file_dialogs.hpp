// The blocking jobs of the dialog commands pick_sound_file, pick_sound_files and
// choose_sound_file. Each answers the JSON text of its result.
// Thread: blocking-pool threads only (the shell's dialogs block the caller until they close).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// The checked save target, added to `allowed`; nothing when cancelled. The dialog starts in the
// folder of `document_path` (see save_dialog_folder); empty lets the dialog choose.
Result<std::optional<OpenedSound>> choose_sound_file_blocking(SoundFiles& allowed, shell::Dialogs& dialogs,
                                                              const std::string& window_label,
                                                              const std::string& suggested_name,
                                                              const std::string& format,
                                                              const std::string& document_path = {});

// The folder a save dialog starts in for a document's file: the file's canonical folder, when the
// path is absolute, names a file in `allowed` (one the user opened or saved, in either of the
// forms reading and choosing register) and its folder is a directory. Empty otherwise, also when
// the allow-list cannot be read: the folder is a convenience and never fails a save.
std::string save_dialog_folder(const SoundFiles& allowed, std::string_view document_path);

}  // namespace wug::sounds
