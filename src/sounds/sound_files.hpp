// SoundFiles: the allow-list of canonical paths that the user opened or chose; the only paths
// write_sound_file may write to. It only grows while the program runs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/result.hpp"

namespace wug::sounds {

inline constexpr const char* poisoned_lock_message = "poisoned lock: another task failed inside";

// Thread: any thread; the lock is held only for one membership test or one insert, never during
// file access.
class SoundFiles {
 public:
  // Adds the path; adding a path already present changes nothing.
  Status allow(std::string_view path);
  // Whether an equal path (component by component) is in the set.
  Result<bool> contains(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> paths_;  // comparable forms
};

// Adds the path to the allow-list; fails only when the list's lock is unusable.
Status allow_path(SoundFiles& files, std::string_view path);

}  // namespace wug::sounds
