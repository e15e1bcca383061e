// Samples into parts: the format learned from the first sample with the length the file states;
// every lane's frames placed by one rule (place_of: by their timestamps, or counted on), which
// trims them too (an MP3's encoder delay, an MP4's priming before its edit; an MP3's padding and a
// stream's segment end are cut after), a hole filled with silence, frames after a break held until
// their place is known; the parts of shared memory filled and handed to the reader; and the end
// of the decoding or of a lane's stretch.
// Thread: the appsink's streaming thread, with the pipeline's lock held; a full part waits
// (lock released) while the reader is a few parts behind.
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <algorithm>
#include <cstring>

#include "decoding/decoded_part.hpp"
#include "decoding/pipeline.hpp"

namespace wug::decoding {
namespace {

constexpr std::uint32_t max_channels = 8;
// How far a lane's frames may stray from their timestamps (rounding) before they count as a hole
// or as frames handed out already.
constexpr std::uint64_t placement_slack = 8;
// How long a lane holds the frames after a break in the decoding at most, waiting to learn where
// they belong (an Ogg page holds well under a second).
constexpr std::uint64_t unsure_limit_seconds = 4;

}  // namespace

// Learns the format from the first sample's caps and the stated length (lock held).
void SoundDecoding::Pipeline::learn_format(GstCaps* caps) {
  GstAudioInfo info;
  if (!gst_audio_info_from_caps(&info, caps) || info.rate <= 0 || info.channels <= 0) {
    fail_locked(texts::not_a_sound);
    return;
  }
  source_channels = static_cast<std::uint32_t>(info.channels);
  planar = info.layout == GST_AUDIO_LAYOUT_NON_INTERLEAVED;
  format.sample_rate = static_cast<std::uint32_t>(info.rate);
  format.channels = std::min(source_channels, max_channels);
  shape_parts(format.channels);
  if (filter) {
    GstCaps* first = gst_caps_copy(caps);
    g_object_set(filter, "caps", first, nullptr);
    gst_caps_unref(first);
  }
  format_known = true;
  changed.notify_all();
  // A later lane has its length and lead-in from the first.
  if (later()) return;
  std::uint64_t stated = 0;
  gint64 duration = -1;
  GstPad* sink_pad = gst_element_get_static_pad(appsink, "sink");
  if (gst_pad_peer_query_duration(sink_pad, GST_FORMAT_TIME, &duration) && duration > 0) {
    stated = gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(info.rate),
                                         GST_SECOND);
  }
  gst_object_unref(sink_pad);
  if (mp4) stated = mp4_frames(*mp4, static_cast<std::uint32_t>(info.rate));
  if (mp4 && timed) lead_in = mp4_lead_in(*mp4, static_cast<std::uint32_t>(info.rate));
  // A fragmented MP4 has no edit that ends its sound inside its last frame: an AAC frame, of one
  // length as all are, is decoded whole, as FFmpeg's decoding has it, and the length is its
  // frames'. Of another codec the length is an estimate, and the sound goes on to the end of the
  // data.
  const bool fragmented = mp4 && mp4->fragmented;
  if (fragmented && aac) stated += mp4_last_frame_rest(*mp4, static_cast<std::uint32_t>(info.rate));
  bool exact = container == Container::ogg || container == Container::flac ||
               (container == Container::mp4 && (!fragmented || aac));
  if (container == Container::mp3 && gapless) {
    to_skip = gapless->start;
    if (gapless->coded_frames) {
      stated = *gapless->coded_frames;
      exact = true;
      hold = static_cast<std::size_t>(gapless->end);
    }
    const std::uint64_t trimmed = gapless->start + gapless->end;
    stated = stated > trimmed ? stated - trimmed : 0;
  }
  // A length the file's bytes cannot hold is no length.
  if (stated > source->size() * most_frames_per_byte(container, source->head())) {
    stated = 0;
    exact = false;
  }
  format.frames = stated;
  format.exact = exact && stated > 0;
  // MP4 is the one container whose decoder is handed more than its length (see `mp4`): the sound
  // ends there. In the others, the length the file states is the decoders' to keep, and audio
  // after it is sound.
  if (format.exact && container == Container::mp4) end_frame = std::min(end_frame, stated);
}

// A new part of shared memory to fill (lock held).
bool SoundDecoding::Pipeline::open_part() {
  auto made = new_part();
  if (!made) fail_locked(made.error());
  return made.ok();
}

// Finishes the current part and hands it to the reader, then waits while the reader is a few parts
// behind (lock held).
void SoundDecoding::Pipeline::close_part(std::unique_lock<std::mutex>& lock) {
  if (!current) return;
  const std::uint64_t size = source->size();
  const float progress =
      size > 0 ? static_cast<float>(static_cast<double>(bytes_read.load()) / static_cast<double>(size))
               : 1.0f;
  auto part = sealed_part(std::min(progress, 1.0f));
  if (!part) {
    fail_locked(part.error());
    return;
  }
  add_ready(std::move(*part));
  wait_for_reader(lock);
}

GstFlowReturn SoundDecoding::Pipeline::on_sample(GstAppSink* sink, gpointer self) {
  auto* pipeline = static_cast<Pipeline*>(self);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  const GstFlowReturn flow = pipeline->take_sample(sample);
  gst_sample_unref(sample);
  return flow;
}

// Hands on `count` frames, from frame `from` on, of channels whose frame f of channel c is at
// at(c)[f * stride] (lock held).
template <typename At>
void SoundDecoding::Pipeline::put(At at, std::size_t from, std::size_t stride, std::size_t count,
                                  std::unique_lock<std::mutex>& lock) {
  for (std::size_t end = from + count; from < end && running();) {
    if (!current && !open_part()) break;
    const std::size_t step = std::min(end - from, frames_per_part - current_frames);
    for (std::size_t c = 0; c < channels; ++c) {
      float* to = part_channel(c);
      const float* in = at(c) + from * stride;
      if (stride == 1) {
        std::memcpy(to, in, 4 * step);
      } else {
        for (std::size_t f = 0; f < step; ++f) to[f] = in[f * stride];
      }
    }
    current_frames += step;
    from += step;
    if (current_frames == frames_per_part) close_part(lock);
  }
}

// Where a sample's first frame lies in the sound: the one rule by which every lane, the first
// included, puts its frames (see place). A timed lane reads it from the sample's timestamp, which
// counts the frames of the file's media: less `lead_in`, the frames of the media before the
// sound's first (an MP4's edit starts the sound there; the encoder's priming lies before it), so
// that the lanes, each from where it started, put a frame in the same place. Any other lane
// (one that decodes the file whole) counts on from the frames it has handed on, past `to_skip`
// frames still to drop at the start (an MP3's encoder delay). Frames placed before the lane's next
// frame are dropped (lock held).
std::int64_t SoundDecoding::Pipeline::place_of(GstBuffer* buffer, std::size_t frames) {
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (timed && GST_CLOCK_TIME_IS_VALID(pts)) {
    std::int64_t position =
        static_cast<std::int64_t>(gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND)) -
        static_cast<std::int64_t>(lead_in);
    // The first lane's first frame lies past an MP4 sound's start (a fragmented recording whose
    // media starts later): the sound starts there, as FFmpeg's decoding does. The later lanes take
    // the lead-in from the first.
    if (mp4 && !later() && phase == Phase::starting && position > 0) {
      lead_in += static_cast<std::uint64_t>(position);
      position = 0;
    }
    return position;
  }
  const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, frames));
  to_skip -= skipped;
  return static_cast<std::int64_t>(next_frame()) - static_cast<std::int64_t>(skipped);
}

GstFlowReturn SoundDecoding::Pipeline::take_sample(GstSample* sample) {
  std::unique_lock lock(mutex);
  if (!running()) return phase == Phase::ended ? GST_FLOW_EOS : GST_FLOW_FLUSHING;
  progressed();
  if (!format_known) learn_format(gst_sample_get_caps(sample));
  if (!running()) return GST_FLOW_ERROR;
  GstAudioInfo info;
  // Every sample comes in the first one's format (see link_sound); one that does not is never
  // read with the first one's layout.
  if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      static_cast<std::uint32_t>(info.channels) != source_channels ||
      static_cast<std::uint32_t>(info.rate) != format.sample_rate ||
      (info.layout == GST_AUDIO_LAYOUT_NON_INTERLEAVED) != planar ||
      GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE) {
    fail_locked(texts::not_a_sound);
    return GST_FLOW_ERROR;
  }
  GstAudioBuffer audio;
  if (!gst_audio_buffer_map(&audio, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return GST_FLOW_OK;
  decoded += audio.n_samples;
  std::size_t from = 0;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const std::int64_t position = place_of(buffer, audio.n_samples);
  const GstSegment* segment = gst_sample_get_segment(sample);
  // The stream's end as its segment gives it (an Ogg stream's last granule, an MP4's edit),
  // taken in whole frames: the decoders clip it in nanoseconds and may keep a frame more. An
  // MP3's is the parser's reading of the header, which this decoder does not follow (see hold);
  // so is a FLAC's after a lane's seek (its STREAMINFO length), and FLAC pads nothing.
  std::size_t available = audio.n_samples;
  if (container != Container::mp3 && container != Container::flac && segment &&
      segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment->stop) &&
      GST_CLOCK_TIME_IS_VALID(pts)) {
    const std::uint64_t first = gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND);
    const std::uint64_t stop = gst_util_uint64_scale_round(segment->stop, format.sample_rate, GST_SECOND);
    if (first + available > stop) {
      available = std::max(from, static_cast<std::size_t>(stop > first ? stop - first : 0));
    }
  }
  const std::size_t stride = planar ? 1 : source_channels;
  const auto at = [&](std::size_t c) {
    return planar ? static_cast<const float*>(audio.planes[c])
                  : static_cast<const float*>(audio.planes[0]) + c;
  };
  if (hold_unsure(lock, position, GST_BUFFER_IS_DISCONT(buffer), at, stride, from, available)) {
    gst_audio_buffer_unmap(&audio);
    return running() ? GST_FLOW_OK : GST_FLOW_FLUSHING;
  }
  for (;;) {
    if (!place(lock, position, available, from)) break;
    const std::uint64_t expected = next_frame();
    // Frames from the lane's end on are the next lane's (or past the file's stated length).
    std::size_t frames = available;
    if (end_frame != UINT64_MAX) {
      frames = static_cast<std::size_t>(
          std::min<std::uint64_t>(frames, from + (end_frame - std::min(end_frame, expected))));
    }
    if (hold == 0) {
      put(at, from, stride, frames - from, lock);
      from = std::max(from, frames);
    } else {
      // The last `hold` frames so far wait; what comes before them is handed on.
      const std::size_t waiting = held.empty() ? 0 : held[0].size();
      const std::size_t out = waiting + (frames - from) > hold ? waiting + (frames - from) - hold : 0;
      const std::size_t out_of_held = std::min(out, waiting);
      put([&](std::size_t c) { return held[c].data(); }, 0, 1, out_of_held, lock);
      for (auto& channel : held)
        channel.erase(channel.begin(), channel.begin() + static_cast<long>(out_of_held));
      put(at, from, stride, out - out_of_held, lock);
      from += out - out_of_held;
      held.resize(format.channels);
      for (std::size_t c = 0; c < format.channels; ++c) {
        if (stride == 1) {
          held[c].insert(held[c].end(), at(c) + from, at(c) + frames);
        } else {
          for (std::size_t f = from; f < frames; ++f) held[c].push_back(at(c)[f * stride]);
        }
      }
      from = frames;
    }
    if (next_frame() > expected && phase == Phase::starting) phase = Phase::serving;
    if (!running() || next_frame() < end_frame) break;
    // The lane's stretch is handed out (or the sound, to the length the file states): it goes on
    // through the next lane's stretch if that lane gave way, or stops its decoder, so that it
    // neither decodes the rest of the file for nothing nor keeps the decoding from ending.
    if (!go_on_through_next(lock)) {
      gst_audio_buffer_unmap(&audio);
      finish_locked(lock);
      return phase == Phase::ended ? GST_FLOW_EOS : GST_FLOW_FLUSHING;
    }
  }
  gst_audio_buffer_unmap(&audio);
  if (!running()) return GST_FLOW_FLUSHING;
  return GST_FLOW_OK;
}

// After damage, a decoder stamps the first frames it decodes again as if nothing was lost, until
// the container's next time mark (an Ogg page's end) puts its times right. A lane holds the
// frames that follow a break and seem to go on without a gap: when a later sample jumps ahead,
// the held frames are the ones just before it, and silence fills the hole before them; when none
// does within `unsure_limit`, they were where they seemed. Only a timed lane knows. True when the
// sample's frames were all held (lock held).
template <typename At>
bool SoundDecoding::Pipeline::hold_unsure(std::unique_lock<std::mutex>& lock, std::int64_t position,
                                          bool discont, At at, std::size_t stride, std::size_t& from,
                                          std::size_t available) {
  if (!timed || from >= available) return false;
  const std::int64_t expected = static_cast<std::int64_t>(next_frame());
  const std::int64_t first = position + static_cast<std::int64_t>(from);
  const auto held_frames = static_cast<std::int64_t>(unsure.empty() ? 0 : unsure[0].size());
  const auto slack = static_cast<std::int64_t>(placement_slack);
  const bool seems_on = first + slack >= expected + held_frames && first <= expected + held_frames + slack;
  if (held_frames == 0 && !(discont && phase == Phase::serving && seems_on)) return false;
  if (!seems_on) {
    // Ahead: the held frames end where this sample starts. (Behind: they were where they seemed.)
    const auto truly =
        static_cast<std::uint64_t>(first > expected + held_frames ? first - held_frames : expected);
    const auto next = static_cast<std::uint64_t>(expected);
    put_silence(lock, std::min(truly, end_frame) - std::min(next, end_frame));
    let_go_unsure(lock);
    return false;
  }
  unsure.resize(format.channels);
  for (std::size_t c = 0; c < format.channels; ++c) {
    for (std::size_t f = from; f < available; ++f) unsure[c].push_back(at(c)[f * stride]);
  }
  from = available;
  if (unsure[0].size() >= format.sample_rate * unsure_limit_seconds) let_go_unsure(lock);
  return true;
}

// Hands on the held frames where they are now due, up to the lane's end (lock held).
void SoundDecoding::Pipeline::let_go_unsure(std::unique_lock<std::mutex>& lock) {
  if (unsure.empty()) return;
  const std::uint64_t room = end_frame - std::min(end_frame, next_frame());
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(unsure[0].size(), room));
  std::vector<std::vector<float>> frames = std::move(unsure);
  unsure.clear();
  put([&](std::size_t c) { return frames[c].data(); }, 0, 1, count, lock);
}

// Places a sample whose first frame lies at `position` in the sound (see place_of), from its
// frame `from` on: frames before the lane's next one (the encoder's priming, frames decoded from
// before a seek's target) are dropped. A hole (frames that damage in the file took away) is filled
// with silence, so that every later frame keeps its place and the parts keep their grid: the lanes
// after this one hand out the frames that follow, and counting on past the hole would hand those
// out twice. A lane after the first whose first frame lies past its start cannot serve its
// stretch and gives way. False when the lane no longer runs (lock held).
bool SoundDecoding::Pipeline::place(std::unique_lock<std::mutex>& lock, std::int64_t position,
                                    std::size_t frames, std::size_t& from) {
  if (from >= frames) return running();
  const std::int64_t at = position + static_cast<std::int64_t>(from);
  const auto expected = static_cast<std::int64_t>(next_frame());
  const auto slack = static_cast<std::int64_t>(placement_slack);
  if (at < expected) {
    // Once it serves, timestamps a frame or two early are rounding, not frames to drop.
    if (phase == Phase::starting || at + slack < expected) {
      from += static_cast<std::size_t>(
          std::min<std::int64_t>(expected - at, static_cast<std::int64_t>(frames - from)));
    }
  } else if (at > expected + slack) {
    if (later() && phase == Phase::starting) {
      cannot_serve_locked();
      return false;
    }
    put_silence(lock,
                std::min(static_cast<std::uint64_t>(at), end_frame) - static_cast<std::uint64_t>(expected));
  }
  return running();
}

// Hands on `count` frames of silence (lock held).
void SoundDecoding::Pipeline::put_silence(std::unique_lock<std::mutex>& lock, std::uint64_t count) {
  while (count > 0 && running()) {
    if (!current && !open_part()) return;
    count -= put_silence_frames(count);
    if (current_frames == frames_per_part) close_part(lock);
  }
}

// At the end of its stretch, a lane waits until the next lane has served its own stretch or
// given way; when that lane gave way, this one goes on through the rest of that stretch (the
// parts that lane made are still taken from it) and true is the answer (lock held).
bool SoundDecoding::Pipeline::go_on_through_next(std::unique_lock<std::mutex>& lock) {
  if (!next) return false;
  phase = Phase::at_seam;
  bool take_over = false;
  std::shared_ptr<Pipeline> after;
  while (phase == Phase::at_seam) {
    {
      std::lock_guard next_lock(next->mutex);
      if (!next->running()) {
        take_over = next->phase == Phase::gave_way && next->end_frame > end_frame;
        if (take_over) {
          end_frame = next->end_frame;
          next_part = std::max(next_part, next->next_part);
          after = next->next;
        }
        break;
      }
    }
    changed.wait_for(lock, watch_step);
  }
  progressed();
  if (phase != Phase::at_seam) return false;
  phase = Phase::serving;
  if (!take_over) return false;
  next = std::move(after);
  if (next) {
    std::lock_guard next_lock(next->mutex);
    next->before = weak_from_this();
  }
  return true;
}

GstFlowReturn SoundDecoding::Pipeline::on_preroll(GstAppSink*, gpointer self) {
  auto* pipeline = static_cast<Pipeline*>(self);
  std::lock_guard lock(pipeline->mutex);
  pipeline->prerolled = true;
  pipeline->progressed();
  pipeline->changed.notify_all();
  return GST_FLOW_OK;
}

void SoundDecoding::Pipeline::on_eos(GstAppSink*, gpointer self) {
  auto* pipeline = static_cast<Pipeline*>(self);
  std::unique_lock lock(pipeline->mutex);
  pipeline->finish_locked(lock);
}

void SoundDecoding::Pipeline::finish_locked(std::unique_lock<std::mutex>& lock) {
  if (!running()) return;
  // A lane after the first that ends before any frame of its stretch either lies past the
  // file's real end or could not find its stretch: the lane before it finds out which.
  if (!format_known || (later() && phase == Phase::starting)) {
    cannot_serve_locked();
    return;
  }
  let_go_unsure(lock);
  if (!held.empty()) {
    // The last frame ends where the header of the MP3 (of its last file, when files are joined)
    // says (see ends_as_stated): its last frames are the encoder's padding. Short of it (a cut-off
    // file) or with more audio after it that no header counts, they are sound.
    const std::uint64_t coded = gapless->coded_frames.value_or(0);
    const bool padding = gapless->coded_bytes ? ends_as_stated && decoded >= coded : decoded == coded;
    if (!padding) {
      put([&](std::size_t c) { return held[c].data(); }, 0, 1, held[0].size(), lock);
    }
    held.clear();
  }
  if (current_frames > 0) close_part(lock);
  current.reset();
  settle(Phase::ended);
}

}  // namespace wug::decoding
