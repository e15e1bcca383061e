/*
 * Runs the native open and save dialogs for sound files and turns the picks into OpenedSound
 * records. Each flow takes its options from the dialog settings and shows the dialog. It treats a
 * cancel as an empty success and refuses any pick without a local path. The save flow also starts
 * the panel in the current document's folder when that document is in the allowed set. It then
 * checks the chosen extension, resolves the canonical target, and registers that target in the
 * allowed set before returning it.
 */
#include "sounds/file_dialogs.hpp"

#include <sys/stat.h>

#include "sounds/checks.hpp"
#include "sounds/dialog_settings.hpp"
#include "sounds/file_reading.hpp"
#include "sounds/messages.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

namespace {

// A pick without a native path fails with the not-a-local-path message instead of being passed on.
Result<std::string> local_path(const shell::DialogPick& pick) {
  if (!pick.path) return fail(messages::not_a_local_path);
  return pick.path->native();
}

// True only when the path resolved and the set's lookup both succeeded and answered yes; a lookup
// error counts as not allowed.
bool is_allowed(const SoundFiles& allowed, const Result<std::string>& path) {
  if (!path) return false;
  const auto found = allowed.contains(*path);
  return found && *found;
}

}  // namespace

// Gives the folder for the save panel to open in, or an empty string when there is none to offer.
std::string save_dialog_folder(const SoundFiles& allowed, std::string_view document_path) {
  // A saved file is registered as its canonical folder joined with its own name, a file that was
  // read as its fully resolved path (a link's target).
  const auto saved_form = check_save_path(document_path);
  if (!saved_form) return {};
  // Either registered form is enough; when neither is in the set, the dialog gets no start folder.
  if (!is_allowed(allowed, saved_form) && !is_allowed(allowed, canonical_path(document_path))) return {};
  const auto folder = parent_path(*saved_form);
  struct stat info {};
  // The folder must still exist as a directory; a folder that has been removed or replaced also
  // gives an empty start folder.
  if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return *folder;
}

Result<std::optional<OpenedSound>> pick_sound_file_blocking(shell::Dialogs& dialogs,
                                                            const std::string& window_label) {
  auto picked = dialogs.open_file(open_sound_dialog(window_label));
  if (!picked) return fail(picked.error());
  // An empty optional means the dialog was cancelled, which is a success with no sound rather than
  // an error.
  if (!*picked) return std::optional<OpenedSound>();
  auto path = local_path(**picked);
  if (!path) return fail(path.error());
  return std::optional<OpenedSound>(opened_sound_from_path(*path));
}

Result<std::vector<OpenedSound>> pick_sound_files_blocking(shell::Dialogs& dialogs,
                                                           const std::string& window_label) {
  auto picked = dialogs.open_files(open_sounds_dialog(window_label));
  if (!picked) return fail(picked.error());
  std::vector<OpenedSound> sounds;
  sounds.reserve(picked->size());
  for (const auto& pick : *picked) {
    auto path = local_path(pick);
    // One pick without a local path fails the whole list and drops the sounds already gathered.
    if (!path) return fail(path.error());
    sounds.push_back(opened_sound_from_path(*path));
  }
  return sounds;
}

Result<std::optional<OpenedSound>> choose_sound_file_blocking(SoundFiles& allowed, shell::Dialogs& dialogs,
                                                              const std::string& window_label,
                                                              const std::string& suggested_name,
                                                              const std::string& format,
                                                              const std::string& document_path) {
  auto options = save_sound_dialog(suggested_name, format, window_label);
  if (!options) return fail(options.error());
  // This is empty when the document does not qualify, which leaves the starting folder to the
  // dialog.
  options->start_folder = save_dialog_folder(allowed, document_path);
  auto chosen = dialogs.save_file(*options);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return std::optional<OpenedSound>();
  auto path = local_path(**chosen);
  if (!path) return fail(path.error());
  // The test uses the lower-cased extension, so "Take.WAV" passes for format "wav" while
  // "take.mp3" fails.
  if (lowercase_extension(*path) != format) return fail(messages::choose_filename(format));
  // Resolves the parent folder, so the path that is registered and returned is the canonical one.
  auto target = check_save_path(*path);
  if (!target) return fail(target.error());
  // Registration must succeed before the sound is reported; if it fails, its error text is
  // returned instead.
  if (auto added = allow_path(allowed, *target); !added) return fail(added.error());
  return std::optional<OpenedSound>(opened_sound_from_path(*target));
}

}  // namespace wug::sounds
