// SoundDecoding's start: the first pipeline, a decoder after another until one takes the file,
// then the lanes of a long file. The pipelines themselves are in pipeline.hpp; their parts are
// handed to the reader by LanedDecoding.
#include "decoding/sound_decoding.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/g711_wav.hpp"
#include "decoding/gapless.hpp"
#include "decoding/ogg_chains.hpp"
#include "decoding/pipeline.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {
namespace {

// Lanes for a long FLAC, Ogg Vorbis or AAC in MP4 file: their decoders take about twice FFmpeg's
// time here, so the sound is cut in three stretches of whole parts (lane_first_parts), each decoded
// by a pipeline of its own that seeks to its stretch (and starts half a second early, for the
// decoder to settle: an AAC decoder's first frame after a seek lacks the half of it that the frame
// before overlaps). Every lane runs a few parts ahead of the reader, so three lanes hold three
// times as little as one would need to hold ahead. The lanes are planned from the length the file
// states, which a cut-off file does not hold: every lane places its frames by their timestamps
// (see Pipeline::place), a lane that reaches the end of the data ends there and the sound with it,
// and a lane that cannot serve its stretch (past the real end, a seek or a decoder that fails)
// gives way to the lane before it, which goes on through that stretch.
// MP4 finds an AAC stretch by its sample table or its fragments' times, to the frame, where the
// media's times count frames (its timescale is the rate, or a part of it, as for AAC with spectral
// band replication) and the lanes place them by those times (see Pipeline::place_of). (A seek
// into a fragmented file that finds no index of its fragments lands wherever the demuxer finds
// its way: the lane drops what lies before its stretch, or gives way.) `timed` and `rate` are the
// first lane's.
bool decodes_in_lanes(Container container, const std::optional<Mp4Duration>& mp4, const std::string& codec,
                      bool aac, bool timed, std::uint32_t rate) {
  if (codec == "audio/x-flac" || codec == "audio/x-vorbis") return true;
  return container == Container::mp4 && aac && timed && mp4 && mp4->media_timescale > 0 &&
         rate % mp4->media_timescale == 0;
}

using PipelinePtr = std::shared_ptr<SoundDecoding::Pipeline>;

// Up to `length` bytes at `offset`; none when they cannot be read.
std::string read_bytes(ByteSource& source, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  auto got = source.read(offset, bytes);
  bytes.resize(got ? *got : 0);
  return bytes;
}

// A pipeline over `source` with what the file's header tells (its container, an MP3's encoder
// delay and padding, an MP4's duration); play() builds it and sets it going.
PipelinePtr make_pipeline(std::unique_ptr<ByteSource> source, DecodingLimits limits) {
  auto pipeline = std::make_shared<SoundDecoding::Pipeline>();
  pipeline->limits = limits;
  pipeline->container = container_of(source->head());
  if (pipeline->container == Container::mp3) {
    pipeline->gapless = mp3_gapless(source->head());
    // A tag longer than the head (pictures): the first frame is read where the tag ends.
    const std::uint64_t frame = mp3_first_frame(source->head());
    if (!pipeline->gapless && frame + 4 > source->head().size() && frame < source->size()) {
      pipeline->gapless = mp3_gapless(read_bytes(*source, frame, 4096));
    }
    ByteSource& bytes = *source;
    const ReadAt read = [&bytes](std::uint64_t offset, std::size_t length) {
      return read_bytes(bytes, offset, length);
    };
    // Files joined one after another: the padding to drop is the last one's.
    if (pipeline->gapless) pipeline->gapless = mp3_joined(read, source->size(), frame, *pipeline->gapless);
    // The frames end where the last file's header says (what follows is a tag, a picture, zeros,
    // noise, but no run of frames that begins there): the sound is that file's to its stated
    // end, and the bytes after it are not handed to the parser, which would find frames in
    // noise that happens to chain and decode them.
    const std::uint64_t size = source->size();
    std::optional<std::uint64_t> stated_end;
    if (pipeline->gapless && pipeline->gapless->coded_bytes) {
      stated_end = frame + *pipeline->gapless->coded_bytes;
    }
    pipeline->ends_as_stated = stated_end && mp3_ends_as_stated(read, size, frame, *stated_end);
    if (pipeline->ends_as_stated) {
      source = sized(std::move(source), *stated_end);
    } else {
      // Cut off inside a frame (a download that stopped): GStreamer's parser hands on whole
      // frames only, so that frame is completed with zeros, and its decoder is handed the bytes
      // that came (see Pipeline::cut_frame). The file's last bytes tell.
      constexpr std::size_t tail_bytes = 16 * 1024;
      const std::uint64_t tail_offset = size - std::min<std::uint64_t>(size, tail_bytes);
      const std::uint64_t after =
          stated_end && size >= *stated_end ? std::max(*stated_end, tail_offset) : tail_offset;
      const std::optional<std::uint64_t> run = mp3_frame_run_end(read(after, size - after), after);
      if (run && *run > size && size > frame) {
        pipeline->cut_frame = SoundDecoding::Pipeline::CutFrame{size - frame, *run - frame};
        source = sized(std::move(source), *run);
      }
    }
  }
  if (pipeline->container == Container::mp4) {
    ByteSource& bytes = *source;
    pipeline->mp4 = mp4_duration(
        [&bytes](std::uint64_t offset, std::size_t length) { return read_bytes(bytes, offset, length); },
        source->size());
    const auto put = [&](const Mp4Field& field, std::uint64_t value) {
      if (field.bytes == 4 && value > 0xffffffffu) return false;
      std::string bytes;
      for (std::size_t i = field.bytes; i-- > 0;) bytes += static_cast<char>(value >> (8 * i) & 0xff);
      pipeline->patches.emplace_back(field.offset, std::move(bytes));
      return true;
    };
    // The movie's duration and its track's edit, each longer by the track's span (see `mp4`).
    const auto longer = [&](const Mp4Field& field) {
      return put(field, field.value + pipeline->mp4->track_span);
    };
    if (pipeline->mp4 && !pipeline->mp4->fragmented &&
        (pipeline->mp4->track_span == 0 || !longer(pipeline->mp4->movie) ||
         (pipeline->mp4->edit && !longer(*pipeline->mp4->edit)))) {
      pipeline->mp4.reset();
      pipeline->patches.clear();
    }
    // Its frames are placed by their times in the media (see Pipeline::place_of), where its edits
    // are ones that place follows. The edit then starts at the media's start for the demuxer,
    // which hands on the media from the sample that holds the edit's start: the decoder is given
    // the frames before it too, as FFmpeg's is, and decodes the sound's first frames whole (an AAC
    // frame's first half is overlapped by the frame before).
    if (pipeline->mp4 && pipeline->mp4->edits_followed && pipeline->mp4->edit) {
      (void)put(pipeline->mp4->media_time, 0);
    }
    pipeline->timed = pipeline->mp4 && pipeline->mp4->edits_followed;
  }
  pipeline->opus_pre_skip = matroska_opus_pre_skip(source->head());
  pipeline->source = std::move(source);
  return pipeline;
}

}  // namespace

Result<std::unique_ptr<SoundDecoding>> SoundDecoding::start(std::unique_ptr<ByteSource> source,
                                                            DecodingLimits limits) {
  if (const auto& failure = gstreamer_failure(); !failure.empty()) return fail(failure);
  // G.711 sound of any channel count, as the 16-bit PCM it stands for.
  source = widen_g711_wav(std::move(source));
  // Another reader of the same bytes, for lanes.
  std::unique_ptr<ByteSource> spare = source->another();
  PipelinePtr first = make_pipeline(std::move(source), limits);
  for (std::size_t passed = 0;; ++passed) {
    first->decoders_passed = passed;
    if (auto played = first->play(first, false); !played) return fail(played.error());
    std::unique_lock lock(first->mutex);
    // A decoder that fails before its first part (it does not link, or it fails on the file's
    // first packets) leaves the file to the stream's next decoder, from the start again.
    first->wait_watching(lock, [&] {
      return !first->running() || (first->format_known && (!first->more_decoders || first->next_part > 0));
    });
    if (first->format_known && first->failure.empty()) break;
    std::string failure = first->failure.empty() ? texts::not_a_sound : first->failure;
    const bool again = failure == texts::not_a_sound && first->more_decoders;
    lock.unlock();
    Pipeline::tear_down(first);
    auto reader = again && spare ? spare->another() : nullptr;
    if (!reader) return fail(failure);
    first = make_pipeline(std::move(reader), limits);
  }
  std::unique_lock lock(first->mutex);
  const DecodedFormat format = first->format;
  const std::string codec = first->codec;
  const bool aac = first->aac;
  const bool timed = first->timed;
  lock.unlock();
  std::vector<PipelinePtr> lanes = {first};
  const std::uint64_t frames_per_part = part_frames(format.channels);
  const std::uint64_t parts = (format.frames + frames_per_part - 1) / frames_per_part;
  const std::vector<std::uint64_t> first_parts = lane_first_parts(parts);
  // A lane seeking into a later chain of an Ogg file would find its times from that chain's start,
  // so a chained file is decoded in one lane. The scan for chains reads the file, so it runs
  // without the lane's lock (the lane waits a few parts ahead of a reader that has not come yet,
  // well inside its stretch).
  const bool in_lanes =
      spare && format.exact &&
      decodes_in_lanes(first->container, first->mp4, codec, aac, timed, format.sample_rate) &&
      first_parts.size() > 1 && !(first->container == Container::ogg && ogg_chains(*spare) > 1);
  lock.lock();
  if (in_lanes) {
    // Every lane is made and linked to the next before any of them plays: a lane reaching the end
    // of its stretch finds out from the next whether to go on.
    for (std::size_t k = 1; k < first_parts.size(); ++k) {
      auto reader = k + 1 < first_parts.size() ? spare->another() : std::move(spare);
      if (!reader) break;
      PipelinePtr p = make_pipeline(std::move(reader), limits);
      p->decoders_passed = first->decoders_passed;
      p->first_part = first_parts[k];
      p->next_part = p->first_part;
      p->start_frame = p->first_part * frames_per_part;
      p->format = format;
      lanes.push_back(std::move(p));
    }
    // Every lane places its frames by their timestamps, by one rule: the first from now on (an
    // Ogg or FLAC file's first frames, counted, are where their times say; an MP4's are placed so
    // from its start), with the first lane's lead-in. The last lane goes on to the end of the data,
    // past a length its header states too short.
    const std::uint64_t end = first->end_frame;
    for (std::size_t k = 0; k < lanes.size() && lanes.size() > 1; ++k) {
      lanes[k]->timed = true;
      lanes[k]->lead_in = first->lead_in;
      lanes[k]->next = k + 1 < lanes.size() ? lanes[k + 1] : nullptr;
      if (k > 0) lanes[k]->before = lanes[k - 1];
      lanes[k]->end_frame = k + 1 < lanes.size() ? lanes[k + 1]->start_frame : end;
    }
    lock.unlock();
    // The time of the sound's frame f as the demuxer seeks it: the media's frame f + lead-in, after
    // an MP4 track's empty edits.
    const std::uint64_t empty_ns =
        first->mp4 ? gst_util_uint64_scale(first->mp4->empty, GST_SECOND, first->mp4->timescale) : 0;
    for (std::size_t k = 1; k < lanes.size(); ++k) {
      const PipelinePtr& p = lanes[k];
      const std::uint64_t early = std::min<std::uint64_t>(p->start_frame, format.sample_rate / 2);
      const std::uint64_t seek_ns = empty_ns + gst_util_uint64_scale(p->start_frame - early + p->lead_in,
                                                                     GST_SECOND, format.sample_rate);
      // Started at the file's start (its decoder held, see Pipeline::hold_decoder, or else
      // prerolled), then moved to the lane's stretch, then let go.
      bool ready = false;
      if (p->play(p, true)) {
        std::unique_lock lane_lock(p->mutex);
        p->wait_watching(lane_lock, [&] { return p->prerolled || p->demuxed || !p->running(); });
        ready = (p->prerolled || p->demuxed) && p->running();
      }
      p->start_hold = Pipeline::StartHold::moving;
      const bool moved = ready && gst_element_seek_simple(
                                      p->bin.get(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      static_cast<gint64>(seek_ns));
      if (!moved || gst_element_set_state(p->bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A lane that cannot start gives way: the lane before it goes on through its stretch
        // (a file that cannot be read fails instead).
        {
          std::lock_guard lane_lock(p->mutex);
          p->settle(Phase::gave_way);
        }
        Pipeline::tear_down(p);
      }
    }
  }
  if (lock.owns_lock()) lock.unlock();
  return std::unique_ptr<SoundDecoding>(
      new SoundDecoding(std::vector<std::shared_ptr<DecodingLane>>(lanes.begin(), lanes.end()), format));
}

}  // namespace wug::decoding
