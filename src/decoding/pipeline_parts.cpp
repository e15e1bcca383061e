// Samples into parts: the format learned from the first sample with the length the file states;
// the frames trimmed (an MP3's encoder delay and padding, a stream's segment end, an MP4's lone
// first frame); a lane's frames placed by their timestamps (a hole filled with silence, frames
// after a break held until their place is known); the parts of shared memory filled and handed
// to the reader; and the end of the decoding or of a lane's stretch.
// Thread: the appsink's streaming thread, with the pipeline's lock held; a full part waits
// (lock released) while the reader is a few parts behind.
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <sys/mman.h>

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
  frames_per_part = part_frames(format.channels);
  if (filter) {
    GstCaps* first = gst_caps_copy(caps);
    g_object_set(filter, "caps", first, nullptr);
    gst_caps_unref(first);
  }
  format_known = true;
  changed.notify_all();
  // A later lane has its length from the first.
  if (placed) return;
  std::uint64_t stated = 0;
  gint64 duration = -1;
  GstPad* sink_pad = gst_element_get_static_pad(appsink, "sink");
  if (gst_pad_peer_query_duration(sink_pad, GST_FORMAT_TIME, &duration) && duration > 0) {
    stated = gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(info.rate),
                                         GST_SECOND);
  }
  gst_object_unref(sink_pad);
  if (mp4) stated = mp4_frames(*mp4, static_cast<std::uint32_t>(info.rate));
  bool exact = container == Container::ogg || container == Container::flac || container == Container::mp4;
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
  auto made = shell::SharedBytes::create(part_bytes(frames_per_part, format.channels));
  if (!made) {
    fail_locked(made.error());
    return false;
  }
  current = std::move(*made);
  current_frames = 0;
  // Every page of a part is written: taken at once, they do not cost a fault each (a third of the
  // time spent filling parts). A kernel that cannot (before Linux 5.14) takes them one by one.
  madvise(current->data().data(), current->data().size(), MADV_POPULATE_WRITE);
  return true;
}

// Finishes the current part and hands it to the reader; a part shorter than usual (the last)
// is copied into memory of its own size (lock held).
void SoundDecoding::Pipeline::close_part(std::unique_lock<std::mutex>& lock) {
  if (!current) return;
  const std::size_t channels = format.channels;
  const std::size_t frames = current_frames;
  if (frames < frames_per_part) {
    auto made = shell::SharedBytes::create(part_bytes(frames, channels));
    if (!made) {
      fail_locked(made.error());
      return;
    }
    auto from = current->data();
    auto to = made->data();
    for (std::size_t c = 0; c < channels; ++c) {
      std::memcpy(&to[part_header_bytes + 4 * c * frames], &from[part_header_bytes + 4 * c * frames_per_part],
                  4 * frames);
    }
    current = std::move(*made);
  }
  const std::uint64_t size = source->size();
  const float progress =
      size > 0 ? static_cast<float>(static_cast<double>(bytes_read.load()) / static_cast<double>(size))
               : 1.0f;
  finish_part(current->data(), frames, channels, std::min(progress, 1.0f));
  if (auto sealed = current->seal(); !sealed) {
    fail_locked(sealed.error());
    return;
  }
  ready.emplace(next_part++, std::move(*current));
  current.reset();
  current_frames = 0;
  changed.notify_all();
  // Decoding runs ahead of the reader by a few parts at most.
  waiting_for_reader = true;
  while (!stopped && ready.size() >= limits.parts_ahead) {
    changed.wait_for(lock, watch_step);
    if (Clock::now() - last_take > limits.idle) fail_locked(texts::no_such_decoding);
  }
  waiting_for_reader = false;
  progressed();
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
  const std::size_t channels = format.channels;
  for (std::size_t end = from + count; from < end && !stopped;) {
    if (!current && !open_part()) break;
    const std::size_t step = std::min(end - from, frames_per_part - current_frames);
    auto bytes = current->data();
    for (std::size_t c = 0; c < channels; ++c) {
      auto* to =
          reinterpret_cast<float*>(&bytes[part_header_bytes + 4 * (c * frames_per_part + current_frames)]);
      const float* in = at(c) + from * stride;
      if (stride == 1) {
        std::memcpy(to, in, 4 * step);
      } else {
        for (std::size_t f = 0; f < step; ++f) to[f] = in[f * stride];
      }
    }
    current_frames += step;
    emitted += step;
    from += step;
    if (current_frames == frames_per_part) close_part(lock);
  }
}

GstFlowReturn SoundDecoding::Pipeline::take_sample(GstSample* sample) {
  std::unique_lock lock(mutex);
  if (stopped) return GST_FLOW_FLUSHING;
  progressed();
  if (!format_known) learn_format(gst_sample_get_caps(sample));
  if (stopped) return GST_FLOW_ERROR;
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
  const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
  // Where the sample's first frame lies in the sound: a lane places its frames by it. An MP4's
  // times are its media's, the encoder's priming included; the edit list's segment makes them the
  // sound's. The first lane of an MP4 counts its frames from the start, as one lane does (see
  // lone_first).
  const GstSegment* segment = gst_sample_get_segment(sample);
  std::optional<std::uint64_t> position;
  if (container == Container::mp4 && placed) {
    const guint64 time = segment && segment->format == GST_FORMAT_TIME
                             ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
                             : GST_CLOCK_TIME_NONE;
    // Frames before the segment's start (none once the decoder has clipped them) are not the
    // sound's.
    if (!GST_CLOCK_TIME_IS_VALID(time)) {
      gst_audio_buffer_unmap(&audio);
      return GST_FLOW_OK;
    }
    position = gst_util_uint64_scale_round(time, format.sample_rate, GST_SECOND);
  } else if ((placed || (in_lanes && container != Container::mp4)) && GST_CLOCK_TIME_IS_VALID(pts)) {
    position = gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND);
  } else {
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, audio.n_samples));
    to_skip -= skipped;
    from += skipped;
  }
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
  if (container == Container::mp4 && !placed) {
    if (!lone_first.empty()) {
      // The next buffer tells what the lone first frame was.
      if (pts != lone_first_pts) put([&](std::size_t c) { return &lone_first[c]; }, 0, 1, 1, lock);
      lone_first.clear();
    } else if (emitted == 0 && !GST_CLOCK_TIME_IS_VALID(lone_first_pts) && available - from == 1) {
      lone_first_pts = pts;
      for (std::size_t c = 0; c < format.channels; ++c) lone_first.push_back(at(c)[from * stride]);
      from = available;
    }
    if (!GST_CLOCK_TIME_IS_VALID(lone_first_pts)) lone_first_pts = pts;
  }
  if (position && hold_unsure(lock, *position, GST_BUFFER_IS_DISCONT(gst_sample_get_buffer(sample)), at,
                              stride, from, available)) {
    gst_audio_buffer_unmap(&audio);
    return stopped ? GST_FLOW_FLUSHING : GST_FLOW_OK;
  }
  for (;;) {
    if (position && !place(lock, *position, available, from)) break;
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
    if (next_frame() > expected) serving = true;
    if (stopped || !in_lanes || next_frame() < end_frame) break;
    // The lane's stretch is handed out: it goes on through the next lane's stretch if that lane
    // gave way, or stops its decoder.
    if (!go_on_through_next(lock)) {
      gst_audio_buffer_unmap(&audio);
      finish_locked(lock);
      return stopped && !ended ? GST_FLOW_FLUSHING : GST_FLOW_EOS;
    }
  }
  gst_audio_buffer_unmap(&audio);
  if (stopped) return GST_FLOW_FLUSHING;
  return GST_FLOW_OK;
}

// After damage, a decoder stamps the first frames it decodes again as if nothing was lost, until
// the container's next time mark (an Ogg page's end) puts its times right. A lane holds the
// frames that follow a break and seem to go on without a gap: when a later sample jumps ahead,
// the held frames are the ones just before it, and silence fills the hole before them; when none
// does within `unsure_limit`, they were where they seemed. True when the sample's frames were all
// held (lock held).
template <typename At>
bool SoundDecoding::Pipeline::hold_unsure(std::unique_lock<std::mutex>& lock, std::uint64_t position,
                                          bool discont, At at, std::size_t stride, std::size_t& from,
                                          std::size_t available) {
  if (from >= available) return false;
  const std::uint64_t expected = next_frame();
  const std::uint64_t first = position + from;
  const std::size_t held_frames = unsure.empty() ? 0 : unsure[0].size();
  const bool seems_on =
      first + placement_slack >= expected + held_frames && first <= expected + held_frames + placement_slack;
  if (held_frames == 0 && !(discont && serving && seems_on)) return false;
  if (!seems_on) {
    // Ahead: the held frames end where this sample starts. (Behind: they were where they seemed.)
    const std::uint64_t truly = first > expected + held_frames ? first - held_frames : expected;
    put_silence(lock, std::min(truly, end_frame) - std::min(expected, end_frame));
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

// The frame of the sound this lane hands out next (lock held).
std::uint64_t SoundDecoding::Pipeline::next_frame() const {
  return next_part * frames_per_part + current_frames;
}

// Places a sample whose first frame lies at `position` in the sound, from its frame `from` on:
// frames before the lane's next one (decoded from before a seek's target) are dropped. A hole
// (frames that damage in the file took away) is filled with silence, so that every later frame
// keeps its place and the parts keep their grid: the lanes after this one hand out the frames
// that follow, and counting on past the hole would hand those out twice. A lane after the first
// whose first frame lies past its start cannot serve its stretch and gives way. False when the
// lane stopped (lock held).
bool SoundDecoding::Pipeline::place(std::unique_lock<std::mutex>& lock, std::uint64_t position,
                                    std::size_t frames, std::size_t& from) {
  if (from >= frames) return !stopped;
  const std::uint64_t at = position + from;
  const std::uint64_t expected = next_frame();
  if (at < expected) {
    // Once it serves, timestamps a frame or two early are rounding, not frames to drop.
    if (!serving || at + placement_slack < expected) {
      from += static_cast<std::size_t>(std::min<std::uint64_t>(expected - at, frames - from));
    }
  } else if (at > expected + placement_slack) {
    if (placed && !serving) {
      cannot_serve_locked();
      return false;
    }
    put_silence(lock, std::min(at, end_frame) - expected);
  }
  return !stopped;
}

// Hands on `count` frames of silence (lock held).
void SoundDecoding::Pipeline::put_silence(std::unique_lock<std::mutex>& lock, std::uint64_t count) {
  while (count > 0 && !stopped) {
    if (!current && !open_part()) return;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, frames_per_part - current_frames));
    auto bytes = current->data();
    for (std::size_t c = 0; c < format.channels; ++c) {
      std::memset(&bytes[part_header_bytes + 4 * (c * frames_per_part + current_frames)], 0, 4 * n);
    }
    current_frames += n;
    count -= n;
    if (current_frames == frames_per_part) close_part(lock);
  }
}

// At the end of its stretch, a lane waits until the next lane has served its own stretch or
// given way; when that lane gave way, this one goes on through the rest of that stretch (the
// parts that lane made are still taken from it) and true is the answer (lock held).
bool SoundDecoding::Pipeline::go_on_through_next(std::unique_lock<std::mutex>& lock) {
  if (!next) return false;
  waiting_for_lane = true;
  bool take_over = false;
  std::shared_ptr<Pipeline> after;
  while (!stopped) {
    {
      std::lock_guard next_lock(next->mutex);
      if (next->ended || next->stopped) {
        take_over = next->gave_way && next->end_frame > end_frame;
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
  waiting_for_lane = false;
  progressed();
  if (!take_over || stopped) return false;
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
  if (stopped || ended) return;
  // A lane after the first that ends before any frame of its stretch either lies past the
  // file's real end or could not find its stretch: the lane before it finds out which.
  if (!format_known || (placed && !serving)) {
    cannot_serve_locked();
    return;
  }
  let_go_unsure(lock);
  if (!lone_first.empty()) {
    put([&](std::size_t c) { return &lone_first[c]; }, 0, 1, 1, lock);
    lone_first.clear();
  }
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
  ended = true;
  changed.notify_all();
  tell_before();
}

}  // namespace wug::decoding
