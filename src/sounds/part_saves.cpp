/*
 * Parses the part headers of a write_sound_file call and runs saves written a part at a time.
 * write sends a first part to start, which checks the target and makes the temporary file, and
 * takes a later part's save out of saves_ by id, so only that call writes to it. go_on then either
 * persists a complete file or stores the save again under its id with a new waiting_since.
 * generation_ links each save to the abandon_all calls, and a save from an earlier generation is
 * refused in go_on. end_idle_saves runs on its own thread and drops saves that have waited longer
 * than idle_limit_.
 */
#include "sounds/part_saves.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "sounds/messages.hpp"
#include "sounds/save_sound_file.hpp"

namespace wug::sounds {
namespace {

constexpr const char* file_size_header = "x-wug-file-size";
constexpr const char* offset_header = "x-wug-offset";
constexpr const char* save_header = "x-wug-save";
constexpr const char* abandon_header = "x-wug-abandon";

// A decimal count of at most 19 digits (so that it fits), nothing else.
std::optional<std::uint64_t> count_of(const std::string& text) {
  // Nineteen digits stay below 10^19, which fits in 64 bits, so the loop cannot overflow; an empty
  // text, a sign or spaces are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// An id nobody can guess: later parts are accepted only with it.
std::string new_save_id() {
  // Seeded once per thread from random_device; each id is two 64-bit draws written as 32 hex
  // digits, low nibble first.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 2; ++i) {
    for (std::uint64_t bits = generator(), n = 0; n < 16; ++n, bits >>= 4) id += hex[bits & 15];
  }
  return id;
}

}  // namespace

Result<std::optional<SavePart>> save_part_of(const std::map<std::string, std::string>& headers) {
  const auto header = [&headers](const char* name) -> const std::string* {
    const auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
  };
  const std::string* file_size = header(file_size_header);
  // Without x-wug-file-size the call is a whole save, so the other part headers are not read.
  if (!file_size) return std::optional<SavePart>();
  const std::string* offset = header(offset_header);
  const std::string* save = header(save_header);
  const std::string* abandon = header(abandon_header);
  SavePart part;
  const auto size = count_of(*file_size);
  const auto at = offset ? count_of(*offset) : std::nullopt;
  // A missing offset counts as damaged, and so does a zero file size: a save in parts always has
  // bytes to write.
  if (!size || !at || *size == 0) return fail(messages::damaged_sound);
  part.file_size = *size;
  part.offset = *at;
  if (save) part.save = *save;
  part.abandon = abandon && *abandon == "1";
  // Every part but the first belongs to a save, and only a save can be abandoned.
  if ((part.offset > 0 || part.abandon) == part.save.empty()) return fail(messages::damaged_sound);
  return std::optional<SavePart>(std::move(part));
}

Result<PartAnswer> PartSaves::write(SoundFiles& allowed, const std::string& path, const SavePart& part,
                                    std::string_view bytes) {
  if (part.save.empty()) return start(allowed, path, part, bytes);
  std::unique_ptr<Save> save;
  {
    std::lock_guard lock(mutex_);
    const auto found = saves_.find(part.save);
    // A wrong path is answered like an unknown id, and in both cases the save stays where it is.
    if (found == saves_.end() || found->second->path != path) return fail(messages::save_ended);
    save = std::move(found->second);
    saves_.erase(found);
  }
  // From here the save is this call's alone; it goes back only while it continues.
  if (part.abandon) return PartAnswer(std::monostate());
  // The part must start where the written bytes end and must not pass the declared size: with
  // file_size 10 and 6 bytes written, offset 6 allows at most 4 bytes.
  if (part.file_size != save->file_size || part.offset != save->file.size() ||
      bytes.size() > part.file_size - part.offset)
    return fail(messages::damaged_sound);
  if (auto written = save->file.write(bytes); !written) return fail(written.error());
  return go_on(std::move(save), part.save);
}

Result<PartAnswer> PartSaves::start(SoundFiles& allowed, const std::string& path, const SavePart& part,
                                    std::string_view bytes) {
  if (part.offset != 0 || bytes.size() > part.file_size) return fail(messages::damaged_sound);
  auto target = check_save_target(allowed, path, bytes);
  if (!target) return fail(target.error());
  auto file = TemporaryFile::create(*target);
  if (!file) return fail(file.error());
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // The generation is read before the first write, so an abandon_all during that write makes
    // go_on refuse this save.
    generation = generation_;
  }
  auto save =
      std::make_unique<Save>(Save{path, std::move(*target), part.file_size, std::move(*file), generation});
  if (auto written = save->file.write(bytes); !written) return fail(written.error());
  return go_on(std::move(save), new_save_id());
}

Result<PartAnswer> PartSaves::go_on(std::unique_ptr<Save> save, std::string id) {
  const auto abandoned = [this, &save] {
    std::lock_guard lock(mutex_);
    return save->generation != generation_;
  };
  // A file completed by its first part is persisted here and is never stored in saves_.
  if (save->file.size() == save->file_size) {
    if (abandoned()) return fail(messages::save_ended);
    if (auto persisted = save->file.persist(SaveMode::replace); !persisted) return fail(persisted.error());
    return PartAnswer(opened_sound_from_path(save->target));
  }
  save->file.start_writeback();
  {
    std::lock_guard lock(mutex_);
    // This is checked under the same lock that stores the save. An abandon_all that comes first
    // makes go_on refuse the save, and one that comes later swaps it out.
    if (save->generation == generation_) {
      save->waiting_since = Clock::now();
      saves_.emplace(id, std::move(save));
      // The idle thread is started once, for the first save stored; the notify wakes it so it
      // recomputes its deadline.
      if (!idle_saves_.joinable()) idle_saves_ = std::thread([this] { end_idle_saves(); });
      saves_changed_.notify_one();
      return PartAnswer(std::move(id));
    }
  }
  return fail(messages::save_ended);  // the save's file goes with it, outside the lock
}

void PartSaves::abandon_all() {
  std::map<std::string, std::unique_ptr<Save>> ended;
  {
    std::lock_guard lock(mutex_);
    // Saves taken out by a write at this moment keep the old generation, so go_on refuses them.
    ++generation_;
    ended.swap(saves_);
  }
  // The files are removed here, outside the lock.
}

PartSaves::~PartSaves() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  saves_changed_.notify_one();
  // ending_ was set under the lock, so the idle thread sees it when it wakes; the join keeps the
  // members it uses alive until it ends.
  if (idle_saves_.joinable()) idle_saves_.join();
}

void PartSaves::end_idle_saves() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Save>> ended;
    auto next = Clock::time_point::max();
    for (auto it = saves_.begin(); it != saves_.end();) {
      const auto time_up = it->second->waiting_since + idle_limit_;
      if (time_up <= now) {
        ended.push_back(std::move(it->second));
        it = saves_.erase(it);
      } else {
        next = std::min(next, time_up);
        ++it;
      }
    }
    if (!ended.empty()) {
      // Their files are removed outside the lock.
      lock.unlock();
      ended.clear();
      lock.lock();
      // While the lock was released saves_ may have changed, so the scan starts again with a new
      // now.
      continue;
    }
    if (next == Clock::time_point::max()) {
      saves_changed_.wait(lock);
    } else {
      // A save stored at t with the 60 s limit wakes the thread at t + 60 s; with no save waiting,
      // the thread sleeps until go_on or the destructor notifies.
      saves_changed_.wait_until(lock, next);
    }
  }
}

}  // namespace wug::sounds
