// Saves written a part at a time. A long WAV file reaches write_sound_file as several raw calls,
// each carrying the next part of the file, so that the page never builds the whole file beside
// its samples. The first part passes every check of a whole save and makes the temporary file;
// the later parts name the save that the first one opened and must continue the file where the
// part before ended; the part that completes the file flushes it and moves it into place. Any
// failure ends the save and removes its temporary file; a save the page gives up is abandoned, and
// so is every save of a page whose web process has gone (abandon_all), and a save that has waited
// too long for its next part (a page reloaded or closed mid-save says nothing).
// Part headers of a write_sound_file call (beside x-wug-path):
//   x-wug-file-size   the whole file's length in bytes (decimal); present only in saves in parts
//   x-wug-offset      where this part starts in the file (decimal); 0 for the first part
//   x-wug-save        the save's id, answered to the first part; required from the second part on
//   x-wug-abandon     "1": the page gives the save up (the body is empty and ignored)
// Thread: any thread; the lock is held only to find, add or take a save, never while writing. A
// thread of its own, started with the first save that waits for a part, ends idle saves.
// A part that arrives while another part of the same save is being written fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "lib/result.hpp"
#include "sounds/opened_sound.hpp"
#include "sounds/sound_files.hpp"
#include "sounds/temporary_file_save.hpp"

namespace wug::sounds {

struct SavePart {
  std::uint64_t file_size = 0;
  std::uint64_t offset = 0;
  std::string save;  // empty for the first part
  bool abandon = false;
};

// The part headers of a write_sound_file call (names in lower case): nothing for a whole save;
// "The sound to save is damaged." when they are incomplete or not numbers.
Result<std::optional<SavePart>> save_part_of(const std::map<std::string, std::string>& headers);

// What a part's call answers: the save's id while the file is incomplete, the written file once
// the part completed it, nothing for an abandoned save.
using PartAnswer = std::variant<std::string, OpenedSound, std::monostate>;

class PartSaves {
 public:
  using Clock = std::chrono::steady_clock;

  // A save that receives no part for idle_limit is abandoned.
  explicit PartSaves(Clock::duration idle_limit = std::chrono::seconds(60)) : idle_limit_(idle_limit) {}
  ~PartSaves();
  PartSaves(const PartSaves&) = delete;
  PartSaves& operator=(const PartSaves&) = delete;

  // Writes one part of the save of `path` (the x-wug-path text).
  Result<PartAnswer> write(SoundFiles& allowed, const std::string& path, const SavePart& part,
                           std::string_view bytes);

  // Ends every open save and removes its temporary file: the page that sent the parts is gone.
  // A part being written meanwhile ends with "The save this part belongs to has ended.".
  void abandon_all();

 private:
  struct Save {
    std::string path;    // as the first part named it; later parts must name the same
    std::string target;  // the checked target
    std::uint64_t file_size = 0;
    TemporaryFile file;
    std::uint64_t generation = 0;       // abandon_all ends the saves of earlier generations
    Clock::time_point waiting_since{};  // when it last went back to wait for its next part
  };

  Result<PartAnswer> start(SoundFiles& allowed, const std::string& path, const SavePart& part,
                           std::string_view bytes);
  // Moves a complete file into place, or keeps the save under `id` for its next part.
  Result<PartAnswer> go_on(std::unique_ptr<Save> save, std::string id);
  // The idle-save thread: sleeps until the first waiting save's time is up, then ends every save
  // whose time is up.
  void end_idle_saves();

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Save>> saves_;  // by id; a save is taken out while written
  std::uint64_t generation_ = 0;                        // counts the calls of abandon_all
  const Clock::duration idle_limit_;
  std::condition_variable saves_changed_;  // a save went back to wait, or the object goes
  bool ending_ = false;
  std::thread idle_saves_;  // end_idle_saves, from the first save that waits
};

}  // namespace wug::sounds
