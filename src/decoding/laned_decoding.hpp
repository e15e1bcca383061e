// A decoding whose sound is decoded in lanes (decoding_lane.hpp), one for most files, and the
// rules by which every engine hands their parts out: which lane makes a part (the one whose
// stretch holds it, or the lane before one that gave way after its last part), each part handed
// out once, when the decoding is drained, how many parts it made, whether it stopped. SoundDecoding
// and OpusFileDecoding are laned decodings; each makes its lanes and sets them going.
// Thread: take_part on threads that may wait; the rest, end included, on any thread. It holds one
// lane's lock at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/decoding.hpp"
#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"

namespace wug::decoding {

struct DecodingLane;

class LanedDecoding : public Decoding {
 public:
  // Ends the decoding (see end).
  ~LanedDecoding() override;
  LanedDecoding(const LanedDecoding&) = delete;
  LanedDecoding& operator=(const LanedDecoding&) = delete;

  const DecodedFormat& format() const final { return format_; }
  Result<std::optional<shell::SharedBytes>> take_part(std::uint64_t index) final;
  // Stops every lane (DecodingLane::stop).
  void end() final;
  std::vector<std::uint64_t> lanes() const final;
  bool drained() const final;
  std::uint64_t parts_made() const final;
  bool stopped() const final;
  // Whether a lane gave way, its stretch made by the lane before it.
  bool gave_way() const;

 protected:
  // `lanes` in the order of their stretches; the time without a reader (DecodingLimits::idle)
  // counts from here. No lane's lock may be held.
  LanedDecoding(std::vector<std::shared_ptr<DecodingLane>> lanes, DecodedFormat format);

 private:
  DecodingLane& lane_of(std::uint64_t index) const;

  // Set once; each lane guards what changes in it.
  const std::vector<std::shared_ptr<DecodingLane>> lanes_;
  const DecodedFormat format_;
};

}  // namespace wug::decoding
