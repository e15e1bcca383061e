/*
 * Wraps the blocking sound-file routines so that each page command gets a finished answer: raw
 * bytes for reads, or compact JSON text for writes, picks and save choices. Each wrapper calls one
 * routine and passes any failure on as its error text. On success it serializes the value with the
 * shared OpenedSound writers.
 */
#include "sounds/commands.hpp"

#include <nlohmann/json.hpp>

#include "sounds/file_dialogs.hpp"

namespace wug::sounds {

// Hands the read to read_sound_file_bytes with std::nullopt in its third place; the bytes come
// back as they are for the binary response.
Result<std::string> read_sound_file_blocking(SoundFiles& allowed, const std::string& path, ByteRange range) {
  return read_sound_file_bytes(path, allowed, std::nullopt, range);
}

Result<std::string> write_sound_file_json_blocking(SoundFiles& allowed, const std::string& path,
                                                   std::string_view bytes) {
  // Success yields the OpenedSound of the written file, which is serialized only after the write
  // has finished.
  auto written = write_sound_file_blocking(allowed, path, bytes);
  if (!written) return fail(written.error());
  return serialize_opened_sound(*written);
}

Result<std::string> write_sound_file_part_json_blocking(SoundFiles& allowed, PartSaves& saves,
                                                        const std::string& path, const SavePart& part,
                                                        std::string_view bytes) {
  // The part store decides whether this part continues, completes or abandons the save; the
  // alternative held by the returned variant says which.
  auto written = saves.write(allowed, path, part, bytes);
  if (!written) return fail(written.error());
  // A string is the id of a save still in progress; id "7" answers {"save":"7"}.
  if (const auto* save = std::get_if<std::string>(&*written)) return nlohmann::json{{"save", *save}}.dump();
  if (const auto* sound = std::get_if<OpenedSound>(&*written)) return serialize_opened_sound(*sound);
  // Any other alternative answers the JSON literal null.
  return std::string("null");
}

Result<std::string> pick_sound_file_json_blocking(shell::Dialogs& dialogs, const std::string& window_label) {
  auto picked = pick_sound_file_blocking(dialogs, window_label);
  if (!picked) return fail(picked.error());
  // An empty optional, from a cancelled dialog, serializes as null.
  return serialize_optional_opened_sound(*picked);
}

Result<std::string> pick_sound_files_json_blocking(shell::Dialogs& dialogs, const std::string& window_label) {
  auto picked = pick_sound_files_blocking(dialogs, window_label);
  if (!picked) return fail(picked.error());
  // A pick that returns no paths writes an empty list, [].
  return write_opened_sounds_json(*picked);
}

Result<std::string> choose_sound_file_json_blocking(SoundFiles& allowed, shell::Dialogs& dialogs,
                                                    const std::string& window_label,
                                                    const std::string& suggested_name,
                                                    const std::string& format,
                                                    const std::string& document_path) {
  auto chosen =
      choose_sound_file_blocking(allowed, dialogs, window_label, suggested_name, format, document_path);
  if (!chosen) return fail(chosen.error());
  // As with a single pick, a cancelled save panel gives an empty optional, which is answered as
  // null.
  return serialize_optional_opened_sound(*chosen);
}

}  // namespace wug::sounds
