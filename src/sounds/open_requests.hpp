// OpenRequests: the queue of paths waiting to be opened by the page, filled by start-up, by later
// launches and by the system's open events, drained by the command take_open_sounds.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sounds/opened_sound.hpp"

namespace wug::shell {
class AppHandle;
}

namespace wug::sounds {

// Thread: any thread; each push and each drain holds the lock alone and briefly.
class OpenRequests {
 public:
  // Appends each path, in order, joined onto base (an absolute path replaces the base).
  void push(const std::vector<std::string>& paths, const std::string& base);

  // Moves every queued path out, in queue order, and returns their records.
  std::vector<OpenedSound> drain();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The command take_open_sounds: the JSON list of every queued path's record ("[]" when empty).
std::string take_open_sounds(OpenRequests& requests);

// For producers while the editor runs: queues the paths on the application's OpenRequests and
// then tells the page with the event "wug-open-sounds" (payload null). An empty list does nothing.
// Thread: any thread.
void queue_open_sounds(shell::AppHandle& app, const std::vector<std::string>& paths, const std::string& base);

inline constexpr const char* open_sounds_event = "wug-open-sounds";

}  // namespace wug::sounds
