/*
 * Keeps the allow-list as comparable_path forms under a mutex, so paths that differ only in
 * repeated separators or "." components match. A std::system_error from taking the lock becomes
 * the poisoned-lock failure.
 */
#include "sounds/sound_files.hpp"

#include <system_error>

#include "sounds/paths.hpp"

namespace wug::sounds {

Status SoundFiles::allow(std::string_view path) {
  std::string key = comparable_path(path);  // built before the lock is taken
  try {
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(key));
  } catch (const std::system_error&) {
    return fail(poisoned_lock_message);
  }
  return {};
}

Result<bool> SoundFiles::contains(std::string_view path) const {
  const std::string key = comparable_path(path);
  try {
    std::lock_guard lock(mutex_);
    return paths_.contains(key);
  } catch (const std::system_error&) {
    return fail(poisoned_lock_message);
  }
}

Status allow_path(SoundFiles& files, std::string_view path) { return files.allow(path); }

}  // namespace wug::sounds
