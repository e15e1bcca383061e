#include "sounds/open_requests.hpp"

#include <exception>

#include "shell/app.hpp"
#include "sounds/paths.hpp"

namespace wug::sounds {

void OpenRequests::push(const std::vector<std::string>& paths, const std::string& base) {
  std::lock_guard lock(mutex_);
  for (const auto& path : paths) paths_.push_back(join_onto_base(base, path));
}

std::vector<OpenedSound> OpenRequests::drain() {
  std::lock_guard lock(mutex_);
  std::vector<OpenedSound> sounds;
  sounds.reserve(paths_.size());
  for (const auto& path : paths_) sounds.push_back(opened_sound_from_path(path));
  paths_.clear();
  return sounds;
}

std::string take_open_sounds(OpenRequests& requests) { return write_opened_sounds_json(requests.drain()); }

void queue_open_sounds(shell::AppHandle& app, const std::vector<std::string>& paths,
                       const std::string& base) {
  if (paths.empty()) return;
  const auto requests = app.state().get<OpenRequests>();
  if (!requests) return;  // start-up registers the queue before any producer runs
  requests->push(paths, base);
  // Push first, emit second, with no lock held: a page that reacts finds the paths queued.
  // A failed emission is ignored: the paths stay queued for the page's next drain.
  try {
    app.emit(open_sounds_event, nullptr);
  } catch (const std::exception&) {
  }
}

}  // namespace wug::sounds
