// OpusFileDecoding: the lanes (each a libopusfile reader over the source, on a thread of its own)
// and the parts they make for the reader. The only code that includes libopusfile.
#include "decoding/opus_file_decoding.hpp"

#include <opusfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "decoding/decoded_part.hpp"
#include "decoding/decoding_lane.hpp"
#include "decoding/ogg_chains.hpp"
#include "decoding/opus_channel_order.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {
namespace {

constexpr std::uint32_t opus_rate = 48000;
// The longest Opus packet: 120 ms.
constexpr std::size_t longest_packet = opus_rate * 120 / 1000;
constexpr std::size_t most_channels = opus_most_channels;
// The most frames a byte of an Ogg Opus file can stand for (a packet of one byte may stand for
// 120 ms): a longer length is no length the file can hold.
constexpr std::uint64_t most_frames_per_byte = longest_packet;
// How long before its stretch a lane starts, beyond libopusfile's own 80 ms: measured on speech at
// 6 kbps, stereo at 96 kbps and 5.1, a decoder started 80 ms before a point is up to 0.05 off
// there, one started 0.25 s before up to 1e-5, 0.5 s before 2e-8, a second before not at all.
constexpr std::uint64_t settle_frames = opus_rate;

struct FileFree {
  void operator()(OggOpusFile* file) const { op_free(file); }
};

}  // namespace

bool ogg_opus(std::string_view head) {
  constexpr std::size_t page_head = 27;
  const auto begins_stream = [&](std::size_t at) {
    return head.size() >= at + page_head && head.substr(at, 4) == "OggS" && head[at + 4] == 0 &&
           (static_cast<unsigned char>(head[at + 5]) & 0x02) != 0;
  };
  // The pages that begin the file's streams come first, one per stream, each with its first header.
  for (std::size_t at = 0; begins_stream(at);) {
    const std::size_t segments = static_cast<unsigned char>(head[at + 26]);
    const std::size_t body = at + page_head + segments;
    if (head.size() < body) return false;
    if (head.substr(body, 8) == "OpusHead") return true;
    std::size_t length = 0;
    for (std::size_t s = 0; s < segments; ++s) length += static_cast<unsigned char>(head[at + page_head + s]);
    at = body + length;
  }
  return false;
}

struct OpusFileDecoding::Lane : DecodingLane {
  // Set before the lane's thread starts.
  ByteSource* bytes = nullptr;        // what libopusfile reads
  std::unique_ptr<ByteSource> owned;  // `bytes`, once the decoding has taken it
  std::uint64_t size = 0;
  std::unique_ptr<OggOpusFile, FileFree> file;
  // Each chain mixed to stereo by libopusfile (the chains differ in channel count).
  bool stereo = false;
  const std::uint8_t* order = nullptr;  // see opus_wav_order (Ogg Opus holds Vorbis's order)
  // One lane of several: it places its samples by their positions and hands out its stretch, which
  // ends where the next lane's starts (the last lane's where the sound does). The lane's thread
  // moves the end to where the data ends (one lane's, once it knows).
  bool placing = false;
  std::uint64_t end_frame = std::numeric_limits<std::uint64_t>::max();

  // Where libopusfile reads next, and why the last read failed: only its callbacks touch them, on
  // the lane's thread (or start's, before it).
  std::uint64_t offset = 0;
  std::string read_failure;

  // Ends the lane with a failure (lock not held).
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    fail_locked(std::move(text));
  }

  // --- libopusfile's reads, through the byte source ----------------------------------------------

  static int read(void* self, unsigned char* into, int count) {
    auto& lane = *static_cast<Lane*>(self);
    if (count <= 0) return 0;
    auto got = lane.read_watched(*lane.bytes, lane.offset,
                                 {reinterpret_cast<char*>(into), static_cast<std::size_t>(count)});
    if (!got) {
      lane.read_failure = got.error();
      return -1;
    }
    lane.offset += *got;
    return static_cast<int>(*got);
  }

  static int seek(void* self, opus_int64 offset, int whence) {
    auto& lane = *static_cast<Lane*>(self);
    opus_int64 base = 0;
    if (whence == SEEK_CUR) base = static_cast<opus_int64>(lane.offset);
    if (whence == SEEK_END) base = static_cast<opus_int64>(lane.size);
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) ||
        offset > std::numeric_limits<opus_int64>::max() - base || base + offset < 0) {
      return -1;
    }
    lane.offset = static_cast<std::uint64_t>(base + offset);
    return 0;
  }

  static opus_int64 tell(void* self) { return static_cast<opus_int64>(static_cast<Lane*>(self)->offset); }

  // --- Samples into parts (the lane's thread) ----------------------------------------------------

  bool open_part() {
    auto made = new_part();
    if (!made) fail(made.error());
    return made.ok();
  }

  // Hands the current part to the reader and waits while the reader is parts_ahead parts behind.
  // The part that completes the lane's stretch ends the lane as it is handed over, so that a
  // reader who takes it learns that the lane is done (a reader of several lanes asks no further).
  // False once the lane stopped.
  bool close_part() {
    const opus_int64 at = op_raw_tell(file.get());
    const float progress =
        size > 0 && at > 0 ? static_cast<float>(static_cast<double>(at) / static_cast<double>(size)) : 1.0f;
    auto part = sealed_part(std::min(progress, 1.0f));
    if (!part) {
      fail(part.error());
      return false;
    }
    std::unique_lock lock(mutex);
    if (phase == Phase::stopped) return false;
    add_ready(std::move(*part));
    if (next_part * frames_per_part >= end_frame) phase = Phase::ended;
    wait_for_reader(lock);
    return phase != Phase::stopped;
  }

  // Hands on `count` frames of libopusfile's interleaved samples. False once the lane stopped.
  bool put(const float* samples, std::size_t count) {
    while (count > 0) {
      if (!current && !open_part()) return false;
      const std::size_t step = std::min(count, frames_per_part - current_frames);
      for (std::size_t c = 0; c < channels; ++c) {
        float* to = part_channel(c);
        const float* from = samples + order[c];
        for (std::size_t f = 0; f < step; ++f) to[f] = from[f * channels];
      }
      current_frames += step;
      samples += step * channels;
      count -= step;
      if (current_frames == frames_per_part && !close_part()) return false;
    }
    return true;
  }

  bool put_silence(std::uint64_t count) {
    while (count > 0) {
      if (!current && !open_part()) return false;
      count -= put_silence_frames(count);
      if (current_frames == frames_per_part && !close_part()) return false;
    }
    return true;
  }

  // The lane is done: its stretch is handed out, or the data has ended (a lane of several then
  // fills the rest of its stretch with silence, as damage took its last packets, so that the next
  // lane's parts keep their place).
  void finish() {
    if (placing && next_frame() < end_frame && !put_silence(end_frame - next_frame())) return;
    // The stretch ends here (one lane's where the data ends): the part being filled is the last.
    end_frame = next_frame();
    if (current_frames > 0) {
      close_part();
      return;
    }
    std::lock_guard lock(mutex);
    settle(Phase::ended);
  }

  // Decodes the lane's stretch (one lane: the whole sound) into parts.
  void run() {
    std::vector<float> samples(longest_packet * most_channels);
    const int capacity = static_cast<int>(samples.size());
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (phase == Phase::stopped) return;
        progressed();
      }
      // Where the next sample lies in the sound (a lane of several places its samples by it).
      const ogg_int64_t at = placing ? op_pcm_tell(file.get()) : 0;
      int link = 0;
      const int got = stereo ? op_read_float_stereo(file.get(), samples.data(), capacity)
                             : op_read_float(file.get(), samples.data(), capacity, &link);
      // Damage: the pages lost (a hole) or the packet that did not decode are passed over.
      if (got == OP_HOLE || got == OP_EBADPACKET) continue;
      if (got < 0 && !read_failure.empty()) {
        fail(read_failure);
        return;
      }
      // The end of the data, or damage libopusfile cannot get past: the sound ends there.
      if (got <= 0) {
        finish();
        return;
      }
      if (!stereo && static_cast<std::size_t>(op_channel_count(file.get(), link)) != channels) {
        fail(texts::not_a_sound);
        return;
      }
      std::size_t from = 0;
      if (placing && at >= 0) {
        const std::uint64_t first = static_cast<std::uint64_t>(at);
        const std::uint64_t expected = next_frame();
        // Samples before the lane's next one (the lead-in before its stretch) are dropped; a hole
        // is filled with silence.
        if (first < expected) from = static_cast<std::size_t>(std::min<std::uint64_t>(expected - first, got));
        if (first > expected && !put_silence(std::min(first, end_frame) - expected)) return;
      }
      const std::uint64_t room = end_frame - std::min(end_frame, next_frame());
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::size_t>(got) - from, room));
      if (!put(samples.data() + from * channels, count)) return;
      if (next_frame() >= end_frame) {
        finish();
        return;
      }
    }
  }
};

namespace {

using LanePtr = std::shared_ptr<OpusFileDecoding::Lane>;

// A lane reading `bytes` (which must outlive it) through libopusfile; the failure is its code.
Result<LanePtr> open_lane(ByteSource& bytes, DecodingLimits limits) {
  auto lane = std::make_shared<OpusFileDecoding::Lane>();
  lane->limits = limits;
  lane->bytes = &bytes;
  lane->size = bytes.size();
  static const OpusFileCallbacks callbacks{OpusFileDecoding::Lane::read, OpusFileDecoding::Lane::seek,
                                           OpusFileDecoding::Lane::tell, nullptr};
  int error = 0;
  lane->file.reset(op_open_callbacks(lane.get(), &callbacks, nullptr, 0, &error));
  if (!lane->file) return fail("libopusfile cannot open the file (" + std::to_string(error) + ")");
  if (!op_seekable(lane->file.get())) return fail("libopusfile cannot seek in the file");
  return lane;
}

}  // namespace

Result<std::unique_ptr<OpusFileDecoding>> OpusFileDecoding::start(std::unique_ptr<ByteSource>& source,
                                                                  DecodingLimits limits) {
  auto opened = open_lane(*source, limits);
  if (!opened) return fail(opened.error());
  LanePtr first = std::move(*opened);
  OggOpusFile* file = first->file.get();
  const OpusHead* head = op_head(file, 0);
  bool one_count = true;
  for (int link = 0; link < op_link_count(file); ++link) {
    const OpusHead* chain = op_head(file, link);
    if (chain->mapping_family != 0 && chain->mapping_family != 1) {
      return fail("a chain of mapping family " + std::to_string(chain->mapping_family));
    }
    one_count = one_count && chain->channel_count == head->channel_count;
  }
  if (head->channel_count < 1 || head->channel_count > static_cast<int>(most_channels) ||
      (!one_count && head->channel_count != 2)) {
    return fail("chains of other channel counts after a chain of " + std::to_string(head->channel_count));
  }

  DecodedFormat format;
  format.sample_rate = opus_rate;
  format.channels = static_cast<std::uint32_t>(head->channel_count);
  const ogg_int64_t total = op_pcm_total(file, -1);
  // libopusfile tells chains apart by their streams' serial numbers: a file joined to another of
  // the same serial (the same file twice, files written with a fixed serial) is one chain to it,
  // whose length is the last granule position's, and a seek finds its way in only one of them.
  // Such a file is decoded in one lane, through all its chains, its length not stated as exact.
  const bool chains_known = ogg_chains(*source) == static_cast<std::size_t>(op_link_count(file));
  if (total > 0 && static_cast<std::uint64_t>(total) <= source->size() * most_frames_per_byte) {
    format.frames = static_cast<std::uint64_t>(total);
    format.exact = chains_known;
  }
  const std::size_t frames_per_part = part_frames(format.channels);
  std::vector<std::uint64_t> first_parts =
      chains_known ? lane_first_parts((format.frames + frames_per_part - 1) / frames_per_part)
                   : std::vector<std::uint64_t>{0};

  // The later lanes, each reading the file on its own, moved to a little before its stretch; a
  // file that one of them cannot seek in is decoded in one lane.
  std::vector<LanePtr> lanes = {first};
  for (std::size_t k = 1; k < first_parts.size(); ++k) {
    auto reader = source->another();
    auto lane = reader ? open_lane(*reader, limits) : Result<LanePtr>(fail("no other reader"));
    const std::uint64_t start = first_parts[k] * frames_per_part;
    if (!lane || op_pcm_seek((*lane)->file.get(),
                             static_cast<ogg_int64_t>(start - std::min(start, settle_frames))) != 0) {
      break;
    }
    (*lane)->owned = std::move(reader);
    lanes.push_back(std::move(*lane));
  }
  if (lanes.size() < first_parts.size()) {
    lanes.resize(1);
    first_parts = {0};
  }
  first->owned = std::move(source);
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    Lane& lane = *lanes[k];
    lane.stereo = !one_count;
    lane.shape_parts(format.channels);
    lane.order = opus_wav_order[format.channels].data();
    lane.first_part = first_parts[k];
    lane.next_part = first_parts[k];
    lane.placing = lanes.size() > 1;
    if (lane.placing)
      lane.end_frame = k + 1 < lanes.size() ? first_parts[k + 1] * frames_per_part : format.frames;
    lane.progressed();
  }
  // The decoding is made before any lane runs: the time without a reader counts from there.
  std::unique_ptr<OpusFileDecoding> decoding(
      new OpusFileDecoding(std::vector<std::shared_ptr<DecodingLane>>(lanes.begin(), lanes.end()), format));
  // Each lane's thread keeps its lane until it ends; nobody waits for it.
  for (const LanePtr& lane : lanes) std::thread([lane] { lane->run(); }).detach();
  return decoding;
}

}  // namespace wug::decoding
