#include "decoding/laned_decoding.hpp"

#include <algorithm>
#include <mutex>

#include "decoding/decoding_lane.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {

LanedDecoding::LanedDecoding(std::vector<std::shared_ptr<DecodingLane>> lanes, DecodedFormat format)
    : lanes_(std::move(lanes)), format_(format) {
  // The time without a reader counts from here, when the caller learns of the decoding, not from
  // when its lanes were made (a slow start would otherwise count against the reader).
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    lane->last_take = Clock::now();
  }
}

LanedDecoding::~LanedDecoding() { end(); }

std::vector<std::uint64_t> LanedDecoding::lanes() const {
  std::vector<std::uint64_t> first_parts;
  for (const auto& lane : lanes_) first_parts.push_back(lane->first_part);
  return first_parts;
}

// The lane that makes part `index` now: the one whose stretch holds it, or, where that lane gave
// way after its last part, the lane's before it.
DecodingLane& LanedDecoding::lane_of(std::uint64_t index) const {
  std::size_t k = lanes_.size() - 1;
  while (k > 0 && lanes_[k]->first_part > index) --k;
  for (; k > 0; --k) {
    std::lock_guard lock(lanes_[k]->mutex);
    if (lanes_[k]->phase != Phase::gave_way || index < lanes_[k]->next_part) break;
  }
  return *lanes_[k];
}

Result<std::optional<shell::SharedBytes>> LanedDecoding::take_part(std::uint64_t index) {
  for (;;) {
    DecodingLane& lane = lane_of(index);
    std::unique_lock lock(lane.mutex);
    // It gave way since: the lane before it makes the part.
    if (lane.phase == Phase::gave_way && index >= lane.next_part) continue;
    lane.last_take = Clock::now();
    if (auto found = lane.ready.find(index); found != lane.ready.end()) {
      shell::SharedBytes part = std::move(found->second);
      lane.ready.erase(found);
      lane.changed.notify_all();
      return std::optional<shell::SharedBytes>(std::move(part));
    }
    // A lane that has ended answers its end, even once the decoding is ended.
    if (lane.phase == Phase::ended && index >= lane.next_part) return std::optional<shell::SharedBytes>();
    // Each part is handed out once: one made and no longer ready was taken already.
    const auto taken = [&] { return index < lane.next_part && !lane.ready.contains(index); };
    if (!lane.running() || taken()) {
      return fail(lane.phase != Phase::stopped || lane.failure.empty() ? texts::no_such_decoding
                                                                       : lane.failure);
    }
    lane.wait_watching(lock, [&] { return lane.ready.contains(index) || !lane.running() || taken(); });
  }
}

bool LanedDecoding::drained() const {
  // A lane is done once it has handed out every part it made and ended, gave way, or waits at the
  // end of its stretch for a next lane that is done (it then ends too).
  bool later_done = true;
  bool later_gave_way = false;
  for (std::size_t k = lanes_.size(); k-- > 0;) {
    const DecodingLane& lane = *lanes_[k];
    std::lock_guard lock(lanes_[k]->mutex);
    const bool waits = lane.phase == Phase::at_seam && later_done && !later_gave_way;
    const bool done =
        lane.ready.empty() && (lane.phase == Phase::ended || lane.phase == Phase::gave_way || waits);
    if (!done) return false;
    later_done = done;
    later_gave_way = lane.phase == Phase::gave_way;
  }
  return true;
}

std::uint64_t LanedDecoding::parts_made() const {
  // The end of the furthest part made; a lane that made none (past the end of a cut-off file)
  // says nothing, though its next part is its first.
  std::uint64_t made = 0;
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (lane->next_part > lane->first_part) made = std::max(made, lane->next_part);
  }
  return made;
}

bool LanedDecoding::stopped() const {
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (lane->phase == Phase::stopped) return true;
  }
  return false;
}

bool LanedDecoding::gave_way() const {
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (lane->phase == Phase::gave_way) return true;
  }
  return false;
}

void LanedDecoding::end() {
  for (const auto& lane : lanes_) lane->stop();
}

}  // namespace wug::decoding
