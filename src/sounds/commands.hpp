// Native sound files: the bodies of the page commands take_open_sounds, read_sound_file,
// write_sound_file (whole or in parts), pick_sound_file, pick_sound_files and choose_sound_file, as the
// command dispatcher calls them, plus the routines the MCP tools share (read_sound_file_bytes,
// write_exported_wav) and the producer entry queue_open_sounds.
//
// Answers are ready to send: JSON text (objects written compactly) or raw bytes; failures carry
// the message text that the page shows.
// Thread: take_open_sounds on the main thread (inline); every *_blocking body on a blocking-pool
// thread; check_save_request on any thread before the blocking job is handed over.
#pragma once

#include <map>
#include <string>

#include "lib/result.hpp"
#include "shell/dialogs.hpp"
#include "sounds/open_requests.hpp"
#include "sounds/part_saves.hpp"
#include "sounds/read_sound_file.hpp"
#include "sounds/save_sound_file.hpp"
#include "sounds/sound_files.hpp"

namespace wug::sounds {

// take_open_sounds (inline): declared in open_requests.hpp; JSON text of the list of records.
// queue_open_sounds (producers): declared in open_requests.hpp.

// read_sound_file: the file's bytes (or the part of them that `range` names), to be answered as a
// raw binary response.
Result<std::string> read_sound_file_blocking(SoundFiles& allowed, const std::string& path,
                                             ByteRange range = {});

// write_sound_file, before the blocking job: the decoded target path from the headers (names in
// lower case), failing first on the header and then on a body that was JSON instead of raw bytes.
// check_save_request is declared in save_sound_file.hpp.

// write_sound_file, the blocking job: JSON text of the written file's OpenedSound.
Result<std::string> write_sound_file_json_blocking(SoundFiles& allowed, const std::string& path,
                                                   std::string_view bytes);
// write_sound_file for one part of a save in parts (part_saves.hpp): JSON text of the save's id as
// {"save":id} while the file is incomplete, of the written file's OpenedSound once it is complete,
// or null for an abandoned save.
Result<std::string> write_sound_file_part_json_blocking(SoundFiles& allowed, PartSaves& saves,
                                                        const std::string& path, const SavePart& part,
                                                        std::string_view bytes);

// pick_sound_file: JSON text of the OpenedSound, or "null" when cancelled.
Result<std::string> pick_sound_file_json_blocking(shell::Dialogs& dialogs, const std::string& window_label);
// pick_sound_files: JSON text of the list of OpenedSound; "[]" when cancelled.
Result<std::string> pick_sound_files_json_blocking(shell::Dialogs& dialogs, const std::string& window_label);
// choose_sound_file: JSON text of the target's OpenedSound, or "null" when cancelled. The dialog
// starts in the folder of the document's file `document_path` when that is a file the user opened
// or saved; empty lets the dialog choose.
Result<std::string> choose_sound_file_json_blocking(SoundFiles& allowed, shell::Dialogs& dialogs,
                                                    const std::string& window_label,
                                                    const std::string& suggested_name,
                                                    const std::string& format,
                                                    const std::string& document_path = {});

}  // namespace wug::sounds
