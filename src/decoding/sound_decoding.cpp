#include "decoding/sound_decoding.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoding/decoded_part.hpp"
#include "decoding/gapless.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t max_channels = 8;
// Bytes the source hands the parsers at a time.
constexpr guint source_block = 256 * 1024;
// How often a waiting caller looks at the decoder's progress.
constexpr auto watch_step = std::chrono::milliseconds(100);
// How far a lane's frames may stray from their timestamps (rounding) before they count as a hole
// or as frames handed out already.
constexpr std::uint64_t placement_slack = 8;

// GStreamer is started once per process; a failure is kept and reported to every caller.
const std::string& gstreamer_failure() {
  static const std::string failure = [] {
    GError* error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error)) return std::string();
    std::string text =
        std::string(texts::decoder_unavailable) + (error ? error->message : "GStreamer did not start");
    if (error) g_error_free(error);
    return text;
  }();
  return failure;
}

// The containers told apart by their first bytes: those whose stated length is exact, and MP3,
// whose header may state it.
enum class Container { mp3, ogg, flac, mp4, other };

Container container_of(std::string_view head) {
  if (head.substr(0, 4) == "OggS") return Container::ogg;
  if (head.substr(0, 4) == "fLaC") return Container::flac;
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return Container::mp4;
  if (head.substr(0, 3) == "ID3") {
    // An ID3 tag may stand before FLAC as well as before MP3: what follows the tag tells.
    const std::uint64_t after_tag = mp3_first_frame(head);
    return after_tag < head.size() && head.substr(after_tag, 4) == "fLaC" ? Container::flac : Container::mp3;
  }
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
      (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0) {
    return Container::mp3;
  }
  return Container::other;
}

// The decoders to try for a parsed stream, in turn: the fastest first (measured on the hour of
// stereo, each against the others), then those that serve where it cannot (see
// SoundDecoding::start), then decodebin; none for raw samples. Only the decoders installed that
// take the stream's caps are offered.
std::vector<std::string> decoders_for(const GstStructure* stream) {
  const std::string_view name = gst_structure_get_name(stream);
  if (name == "audio/x-raw") return {};
  std::vector<const char*> named;
  if (name == "audio/mpeg") {
    gint version = 0;
    gint layer = 0;
    gst_structure_get_int(stream, "mpegversion", &version);
    gst_structure_get_int(stream, "layer", &layer);
    if (version == 1 && layer == 3) named = {"avdec_mp3float", "mpg123audiodec"};
    if (version == 1 && layer != 3) named = {"mpg123audiodec"};
    if (version != 1) named = {"avdec_aac", "faad"};
  } else if (name == "audio/x-opus") {
    // avdec_opus takes only the plain mappings, and it fails on some packets of the lowest
    // bitrates; opusdec decodes them all.
    named = {"avdec_opus", "opusdec"};
  } else if (name == "audio/x-vorbis") {
    named = {"vorbisdec", "avdec_vorbis"};
  } else if (name == "audio/x-flac") {
    // flacdec hands 7 and 8 channels out of the file's order (the back pair before the centre);
    // FFmpeg's decoder keeps it.
    gint channels = 0;
    gst_structure_get_int(stream, "channels", &channels);
    named = channels >= 7 ? std::vector<const char*>{"avdec_flac", "flacdec"}
                          : std::vector<const char*>{"flacdec", "avdec_flac"};
  }
  std::vector<std::string> decoders;
  GstCaps* caps = gst_caps_new_full(gst_structure_copy(stream), nullptr);
  for (const char* decoder : named) {
    GstElementFactory* factory = gst_element_factory_find(decoder);
    if (factory && gst_element_factory_can_sink_any_caps(factory, caps)) decoders.emplace_back(decoder);
    if (factory) gst_object_unref(factory);
  }
  gst_caps_unref(caps);
  decoders.emplace_back("decodebin");
  return decoders;
}

bool is_opusdec(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::string_view(GST_OBJECT_NAME(factory)) == "opusdec";
}

struct ElementUnref {
  void operator()(GstElement* element) const { gst_object_unref(element); }
};

}  // namespace

struct SoundDecoding::Pipeline {
  // The lock and the signal of one decoding, shared by all its lanes: a lane that cannot serve
  // hands its stretch to the lane before it, and a reader's part may move from one to the other.
  struct Guard {
    std::mutex mutex;
    std::condition_variable changed;
  };

  explicit Pipeline(std::shared_ptr<Guard> shared) : guard(std::move(shared)) {}

  std::unique_ptr<ByteSource> source;
  DecodingLimits limits;
  Container container = Container::other;
  std::optional<Gapless> gapless;
  // An MP4's movie duration, and the same field as the demuxer reads it: a second longer. The
  // MP4 demuxer of GStreamer 1.22 ends a stream at the movie's duration measured without the
  // encoder's priming, and so drops the last AAC frame; the edit list still cuts the sound to its
  // length, and that length is held to the duration the file states.
  std::optional<Mp4Duration> mp4;
  std::string mp4_patch;
  // The lane of the sound this pipeline decodes (see SoundDecoding::start): its first part's
  // index, the frames it hands out, and where it starts (a lane after the first seeks there).
  std::uint64_t first_part = 0;
  std::uint64_t start_frame = 0;  // where it starts
  // A lane after the first: its format comes from the first lane, and when it cannot serve it
  // gives way to the lane before it.
  bool placed = false;
  // One lane of several (the first as well): it places its frames by their timestamps, and it
  // stops its decoder once it has handed out its stretch, so that it neither decodes the rest of
  // the file for nothing nor keeps the decoding from ending.
  bool in_lanes = false;
  // The lane whose stretch starts where this one's ends (guarded by `mutex`): this one goes on
  // through that stretch when that lane gives way.
  std::shared_ptr<Pipeline> next;
  std::unique_ptr<GstElement, ElementUnref> bin;
  GstElement* appsrc = nullptr;  // owned by the bin
  GstElement* appsink = nullptr;
  GstElement* decoded_into = nullptr;  // where a decodebin's output goes

  // Only the source thread touches these two.
  std::uint64_t read_offset = 0;
  std::atomic<std::uint64_t> bytes_read{0};

  std::shared_ptr<Guard> guard;
  std::mutex& mutex = guard->mutex;
  std::condition_variable& changed = guard->changed;
  // Everything below is guarded by `mutex`.
  bool audio_linked = false;
  // How many of the stream's decoders (decoders_for) are passed over, as they failed on the file,
  // and whether another is left to try.
  std::size_t decoders_passed = 0;
  bool more_decoders = false;
  std::string codec;  // the stream's caps name
  bool prerolled = false;
  std::uint64_t end_frame = UINT64_MAX;  // frames from here on are not this lane's
  bool format_known = false;
  DecodedFormat format;
  std::uint32_t source_channels = 0;
  bool planar = false;
  std::uint64_t to_skip = 0;  // frames still to drop at the start
  std::uint64_t emitted = 0;  // frames handed on so far
  std::optional<shell::SharedBytes> current;
  std::size_t current_frames = 0;
  std::size_t frames_per_part = 0;
  std::uint64_t next_part = 0;  // the index of the part it makes next
  std::map<std::uint64_t, shell::SharedBytes> ready;
  bool ended = false;    // every part is made
  bool stopped = false;  // end() was called, the decoding failed or the lane gave way
  std::string failure;
  // A lane after the first that could not serve (its seek failed or went past the file's real
  // end, its decoder failed or stalled): the parts it made are still taken from it; the lane
  // before it makes the rest of its stretch.
  bool gave_way = false;
  bool serving = false;  // it has handed on frames of its stretch
  bool waiting_for_lane = false;
  bool waiting_for_reader = false;
  // A read of the file is in progress: a slow device (a network mount, a disk waking) is no
  // verdict on the decoder, so the stall clock does not count meanwhile.
  bool reading = false;
  bool torn_down = false;
  Clock::time_point last_progress = Clock::now();
  Clock::time_point last_take = Clock::now();

  void progressed() { last_progress = Clock::now(); }

  // Ends the decoding with a failure (caller holds the lock).
  void fail_locked(std::string text) {
    if (failure.empty() && !ended) failure = std::move(text);
    stopped = true;
    changed.notify_all();
  }

  // The decoder failed, stalled or found nothing of the lane's stretch: a lane after the first
  // gives way, any other fails the decoding (lock held).
  void cannot_serve_locked() {
    if (gave_way) return;
    if (!placed || stopped) {
      fail_locked(texts::not_a_sound);
      return;
    }
    gave_way = true;
    stopped = true;
    current.reset();
    changed.notify_all();
  }

  // Waits until `done` holds, watching for a decoder that stalls; the lock is held.
  template <typename Done>
  void wait_watching(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      changed.wait_for(lock, watch_step);
      if (done()) return;
      const bool stalled =
          !waiting_for_reader && !reading && !waiting_for_lane && Clock::now() - last_progress > limits.stall;
      if (stalled) cannot_serve_locked();
    }
  }

  // --- The source: the file's bytes on request, at any offset ----------------------------------

  static void need_data(GstAppSrc* src, guint length, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    const std::uint64_t size = pipeline->source->size();
    if (pipeline->read_offset >= size) {
      gst_app_src_end_of_stream(src);
      return;
    }
    // Exactly what was asked for: a demuxer that pulls one small frame at a time (MP4) would
    // otherwise have the file read many times over.
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(length > 0 ? length : source_block, size - pipeline->read_offset));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, count, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    {
      std::lock_guard lock(pipeline->mutex);
      pipeline->reading = true;
    }
    auto got = pipeline->source->read(pipeline->read_offset, {reinterpret_cast<char*>(map.data), count});
    {
      std::lock_guard lock(pipeline->mutex);
      pipeline->reading = false;
      pipeline->progressed();
      // A file that cannot be read fails with the system's reason, never as a shorter sound.
      if (!got) pipeline->fail_locked(got.error());
    }
    if (got && pipeline->mp4) pipeline->patch(pipeline->read_offset, reinterpret_cast<char*>(map.data), *got);
    gst_buffer_unmap(buffer, &map);
    if (!got) {
      gst_buffer_unref(buffer);
      return;
    }
    if (*got == 0) {
      gst_buffer_unref(buffer);
      gst_app_src_end_of_stream(src);
      return;
    }
    gst_buffer_set_size(buffer, static_cast<gssize>(*got));
    GST_BUFFER_OFFSET(buffer) = pipeline->read_offset;
    pipeline->read_offset += *got;
    pipeline->bytes_read = pipeline->read_offset;
    gst_app_src_push_buffer(src, buffer);
  }

  // Puts the longer movie duration into bytes read from `offset` on.
  void patch(std::uint64_t offset, char* bytes, std::size_t count) const {
    const std::uint64_t field = mp4->field_offset;
    for (std::size_t i = 0; i < mp4_patch.size(); ++i) {
      if (field + i >= offset && field + i < offset + count) bytes[field + i - offset] = mp4_patch[i];
    }
  }

  static gboolean seek_data(GstAppSrc*, guint64 offset, gpointer self) {
    static_cast<Pipeline*>(self)->read_offset = offset;
    return TRUE;
  }

  // --- Building the chain once the parsers have found a stream -----------------------------------

  static GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

  // A stream that is not the sound: taken and dropped, so that its demuxer is not stopped.
  void drop_stream(GstPad* pad) {
    GstElement* sink = make("fakesink");
    if (!sink) return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin.get()), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
  }

  static void on_decoded_pad(GstElement*, GstPad* pad, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    GstPad* sink_pad = gst_element_get_static_pad(pipeline->decoded_into, "sink");
    if (gst_pad_is_linked(sink_pad) || gst_pad_link(pad, sink_pad) != GST_PAD_LINK_OK) {
      pipeline->drop_stream(pad);
    }
    gst_object_unref(sink_pad);
  }

  static void on_parsed_pad(GstElement*, GstPad* pad, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* stream = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool audio = stream && g_str_has_prefix(gst_structure_get_name(stream), "audio/");
    bool take = false;
    if (audio) {
      std::lock_guard lock(pipeline->mutex);
      take = !pipeline->audio_linked;
      pipeline->audio_linked = true;
      if (take) pipeline->codec = gst_structure_get_name(stream);
    }
    if (take && pipeline->link_sound(pad, stream)) {
      gst_caps_unref(caps);
      return;
    }
    gst_caps_unref(caps);
    pipeline->drop_stream(pad);
  }

  // pad → queue → decoder → queue → audioconvert → F32 → appsink. The queues give the parsing,
  // the decoding and the conversion a thread each.
  bool link_sound(GstPad* pad, const GstStructure* stream) {
    GstElement* before = make("queue");
    GstElement* after = make("queue");
    GstElement* convert = make("audioconvert");
    GstElement* filter = make("capsfilter");
    appsink = make("appsink");
    GstElement* decoder = nullptr;
    bool raw = std::string_view(gst_structure_get_name(stream)) == "audio/x-raw";
    bool autoplugged = false;
    if (!raw) {
      const std::vector<std::string> decoders = decoders_for(stream);
      const std::string& name = decoders[std::min(decoders_passed, decoders.size() - 1)];
      decoder = make(name.c_str());
      autoplugged = name == "decodebin";
      std::lock_guard lock(mutex);
      more_decoders = decoders_passed + 1 < decoders.size();
    }
    if (!before || !after || !convert || !filter || !appsink || (!raw && !decoder)) return false;
    // opusdec leaves out the phase inversion of intensity stereo unless asked (for mono downmixes);
    // the file's channels are decoded as the encoder meant them, as FFmpeg and libopus do.
    if (decoder && is_opusdec(decoder)) g_object_set(decoder, "phase-inversion", TRUE, nullptr);
    // opusdec would hand out the rate the encoder was given; the sound keeps Opus's coded 48 kHz.
    GstCaps* floats = gst_caps_from_string(
        decoder && is_opusdec(decoder) ? "audio/x-raw,format=F32LE,rate=48000" : "audio/x-raw,format=F32LE");
    g_object_set(filter, "caps", floats, nullptr);
    gst_caps_unref(floats);
    g_object_set(appsink, "sync", FALSE, "async", FALSE, "max-buffers", 16u, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = on_eos;
    callbacks.new_sample = on_sample;
    callbacks.new_preroll = on_preroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    // Small queues: enough to keep each thread busy, little memory.
    g_object_set(before, "max-size-time", guint64{0}, "max-size-bytes", 4u << 20, "max-size-buffers", 0u,
                 nullptr);
    g_object_set(after, "max-size-time", guint64{0}, "max-size-bytes", 8u << 20, "max-size-buffers", 0u,
                 nullptr);
    GstBin* parent = GST_BIN(bin.get());
    gst_bin_add_many(parent, before, after, convert, filter, appsink, nullptr);
    if (decoder) gst_bin_add(parent, decoder);
    bool linked = gst_element_link_many(after, convert, filter, appsink, nullptr);
    if (raw) {
      linked = linked && gst_element_link(before, after);
    } else if (autoplugged) {
      linked = linked && gst_element_link(before, decoder);
      // decodebin's pad goes to the queue in front of the conversion.
      decoded_into = after;
      g_signal_connect(decoder, "pad-added", G_CALLBACK(on_decoded_pad), this);
    } else {
      linked = linked && gst_element_link_many(before, decoder, after, nullptr);
    }
    for (GstElement* element : {appsink, filter, after, convert, decoder, before}) {
      if (element) gst_element_sync_state_with_parent(element);
    }
    GstPad* sink_pad = gst_element_get_static_pad(before, "sink");
    linked = linked && gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK;
    gst_object_unref(sink_pad);
    return linked;
  }

  // --- Samples into parts ----------------------------------------------------------------------

  // Learns the format from the first sample's caps and the stated length (lock held).
  void learn_format(GstCaps* caps) {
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
    if (mp4)
      stated = gst_util_uint64_scale_round(mp4->duration, static_cast<guint64>(info.rate), mp4->timescale);
    bool exact = container == Container::ogg || container == Container::flac || container == Container::mp4;
    if (container == Container::mp3 && gapless) {
      to_skip = gapless->start;
      if (gapless->coded_frames) {
        stated = *gapless->coded_frames;
        exact = true;
      }
      const std::uint64_t trimmed = gapless->start + gapless->end;
      stated = stated > trimmed ? stated - trimmed : 0;
    }
    format.frames = stated;
    format.exact = exact && stated > 0;
    if (format.exact) end_frame = std::min(end_frame, stated);
  }

  // A new part of shared memory to fill (lock held).
  bool open_part() {
    auto made = shell::SharedBytes::create(part_bytes(frames_per_part, format.channels));
    if (!made) {
      fail_locked(made.error());
      return false;
    }
    current = std::move(*made);
    current_frames = 0;
    return true;
  }

  // Finishes the current part and hands it to the reader; a part shorter than usual (the last)
  // is copied into memory of its own size (lock held).
  void close_part(std::unique_lock<std::mutex>& lock) {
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
        std::memcpy(&to[part_header_bytes + 4 * c * frames],
                    &from[part_header_bytes + 4 * c * frames_per_part], 4 * frames);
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

  static GstFlowReturn on_sample(GstAppSink* sink, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    const GstFlowReturn flow = pipeline->take_sample(sample);
    gst_sample_unref(sample);
    return flow;
  }

  GstFlowReturn take_sample(GstSample* sample) {
    std::unique_lock lock(mutex);
    if (stopped) return GST_FLOW_FLUSHING;
    progressed();
    if (!format_known) learn_format(gst_sample_get_caps(sample));
    if (stopped) return GST_FLOW_ERROR;
    GstAudioInfo info;
    gst_audio_info_from_caps(&info, gst_sample_get_caps(sample));
    GstAudioBuffer audio;
    if (!gst_audio_buffer_map(&audio, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return GST_FLOW_OK;
    std::size_t from = 0;
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    // Where the sample's first frame lies in the sound: a lane places its frames by it.
    std::optional<std::uint64_t> position;
    if ((placed || in_lanes) && GST_CLOCK_TIME_IS_VALID(pts)) {
      position = gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND);
    } else {
      const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, audio.n_samples));
      to_skip -= skipped;
      from += skipped;
    }
    const std::size_t channels = format.channels;
    const std::size_t stride = planar ? 1 : source_channels;
    for (;;) {
      if (position && !place(lock, *position, audio.n_samples, from)) break;
      const std::uint64_t expected = next_frame();
      // Frames from the lane's end on are the next lane's (or past the file's stated length).
      std::size_t frames = audio.n_samples;
      if (end_frame != UINT64_MAX) {
        frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames, from + (end_frame - std::min(end_frame, expected))));
      }
      while (from < frames && !stopped) {
        if (!current && !open_part()) break;
        const std::size_t count = std::min(frames - from, frames_per_part - current_frames);
        auto bytes = current->data();
        for (std::size_t c = 0; c < channels; ++c) {
          auto* to = reinterpret_cast<float*>(
              &bytes[part_header_bytes + 4 * (c * frames_per_part + current_frames)]);
          const float* in = planar ? static_cast<const float*>(audio.planes[c]) + from
                                   : static_cast<const float*>(audio.planes[0]) + from * stride + c;
          if (planar) {
            std::memcpy(to, in, 4 * count);
          } else {
            for (std::size_t f = 0; f < count; ++f) to[f] = in[f * stride];
          }
        }
        current_frames += count;
        emitted += count;
        from += count;
        if (current_frames == frames_per_part) close_part(lock);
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

  // The frame of the sound this lane hands out next (lock held).
  std::uint64_t next_frame() const { return next_part * frames_per_part + current_frames; }

  // Places a sample whose first frame lies at `position` in the sound, from its frame `from` on:
  // frames before the lane's next one (decoded from before a seek's target) are dropped. A hole
  // (frames that damage in the file took away) is filled with silence, so that every later frame
  // keeps its place and the parts keep their grid: the lanes after this one hand out the frames
  // that follow, and counting on past the hole would hand those out twice. A lane after the first
  // whose first frame lies past its start cannot serve its stretch and gives way. False when the
  // lane stopped (lock held).
  bool place(std::unique_lock<std::mutex>& lock, std::uint64_t position, std::size_t frames,
             std::size_t& from) {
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
  void put_silence(std::unique_lock<std::mutex>& lock, std::uint64_t count) {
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
  bool go_on_through_next(std::unique_lock<std::mutex>& lock) {
    waiting_for_lane = true;
    while (next && !stopped && !next->ended && !next->stopped) changed.wait_for(lock, watch_step);
    waiting_for_lane = false;
    progressed();
    if (!next || stopped || !next->gave_way || next->end_frame <= end_frame) return false;
    end_frame = next->end_frame;
    next_part = std::max(next_part, next->next_part);
    next = next->next;
    return true;
  }

  static GstFlowReturn on_preroll(GstAppSink*, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    std::lock_guard lock(pipeline->mutex);
    pipeline->prerolled = true;
    pipeline->progressed();
    pipeline->changed.notify_all();
    return GST_FLOW_OK;
  }

  static void on_eos(GstAppSink*, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    std::unique_lock lock(pipeline->mutex);
    pipeline->finish_locked(lock);
  }

  void finish_locked(std::unique_lock<std::mutex>& lock) {
    if (stopped || ended) return;
    // A lane after the first that ends before any frame of its stretch either lies past the
    // file's real end or could not find its stretch: the lane before it finds out which.
    if (!format_known || (placed && !serving)) {
      cannot_serve_locked();
      return;
    }
    if (current_frames > 0) close_part(lock);
    current.reset();
    ended = true;
    changed.notify_all();
  }

  // Errors fail the decoding at once; the end of every stream without a sound fails it too.
  static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer self) {
    auto* pipeline = static_cast<Pipeline*>(self);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      std::lock_guard lock(pipeline->mutex);
      pipeline->cannot_serve_locked();
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      std::unique_lock lock(pipeline->mutex);
      if (!pipeline->format_known) pipeline->cannot_serve_locked();
    }
    // A sync handler that drops a message frees it.
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  // Builds the pipeline and sets it going; `self` is this pipeline's own pointer.
  Status play(const std::shared_ptr<Pipeline>& self, bool paused);

  // Stops the streaming threads and frees the pipeline, on a thread of its own.
  static void tear_down(std::shared_ptr<Pipeline> pipeline) {
    {
      std::lock_guard lock(pipeline->mutex);
      pipeline->stopped = true;
      pipeline->changed.notify_all();
      if (pipeline->torn_down) return;
      pipeline->torn_down = true;
    }
    std::thread([pipeline = std::move(pipeline)]() mutable {
      if (pipeline->bin) gst_element_set_state(pipeline->bin.get(), GST_STATE_NULL);
      pipeline.reset();
    }).detach();
  }
};

namespace {

// Lanes for a long FLAC or Ogg Vorbis file: their decoders take about twice FFmpeg's time here, so
// the sound is cut in three stretches of whole parts, each decoded by a pipeline of its own that
// seeks to its stretch (and starts half a second early, for the decoder to settle). Every lane
// runs a few parts ahead of the reader, so three lanes hold three times as little as one would
// need to hold ahead.
constexpr std::size_t lane_count = 3;
// A lane is worth its start-up from this many parts on (about a minute and a half of stereo).
constexpr std::uint64_t parts_per_lane = 8;

bool decodes_in_lanes(const std::string& codec) {
  return codec == "audio/x-flac" || codec == "audio/x-vorbis";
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
PipelinePtr make_pipeline(std::unique_ptr<ByteSource> source, DecodingLimits limits,
                          std::shared_ptr<SoundDecoding::Pipeline::Guard> guard) {
  auto pipeline = std::make_shared<SoundDecoding::Pipeline>(std::move(guard));
  pipeline->limits = limits;
  pipeline->container = container_of(source->head());
  if (pipeline->container == Container::mp3) {
    pipeline->gapless = mp3_gapless(source->head());
    // A tag longer than the head (pictures): the first frame is read where the tag ends.
    const std::uint64_t frame = mp3_first_frame(source->head());
    if (!pipeline->gapless && frame + 4 > source->head().size() && frame < source->size()) {
      pipeline->gapless = mp3_gapless(read_bytes(*source, frame, 4096));
    }
  }
  if (pipeline->container == Container::mp4) {
    ByteSource& bytes = *source;
    pipeline->mp4 = mp4_duration(
        [&bytes](std::uint64_t offset, std::size_t length) { return read_bytes(bytes, offset, length); },
        source->size());
    const std::uint64_t longer = pipeline->mp4 ? pipeline->mp4->duration + pipeline->mp4->timescale : 0;
    if (pipeline->mp4 && (pipeline->mp4->field_bytes == 8 || longer <= 0xffffffffu)) {
      for (std::size_t i = pipeline->mp4->field_bytes; i-- > 0;) {
        pipeline->mp4_patch += static_cast<char>(longer >> (8 * i) & 0xff);
      }
    } else {
      pipeline->mp4.reset();
    }
  }
  pipeline->source = std::move(source);
  return pipeline;
}

}  // namespace

Status SoundDecoding::Pipeline::play(const std::shared_ptr<Pipeline>& self, bool paused) {
  GstElement* made = gst_pipeline_new(nullptr);
  bin.reset(GST_ELEMENT(gst_object_ref_sink(made)));
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  if (!src || !parse) {
    if (src) gst_object_unref(src);
    if (parse) gst_object_unref(parse);
    return fail(std::string(texts::decoder_unavailable) + "GStreamer's appsrc or parsebin is missing");
  }
  appsrc = src;
  g_object_set(src, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "format", GST_FORMAT_BYTES, "size",
               static_cast<gint64>(source->size()), "blocksize", source_block, nullptr);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = Pipeline::need_data;
  callbacks.seek_data = Pipeline::seek_data;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, this, nullptr);
  gst_bin_add_many(GST_BIN(made), src, parse, nullptr);
  gst_element_link(src, parse);
  g_signal_connect(parse, "pad-added", G_CALLBACK(Pipeline::on_parsed_pad), this);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(made));
  gst_bus_set_sync_handler(bus, Pipeline::on_message, this, nullptr);
  gst_object_unref(bus);
  {
    std::lock_guard lock(mutex);
    progressed();
  }
  if (gst_element_set_state(made, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE) {
    tear_down(self);
    return fail(texts::not_a_sound);
  }
  return {};
}

Result<std::unique_ptr<SoundDecoding>> SoundDecoding::start(std::unique_ptr<ByteSource> source,
                                                            DecodingLimits limits) {
  if (const auto& failure = gstreamer_failure(); !failure.empty()) return fail(failure);
  // Another reader of the same bytes, for lanes.
  std::unique_ptr<ByteSource> spare = source->another();
  const auto guard = std::make_shared<Pipeline::Guard>();
  PipelinePtr first = make_pipeline(std::move(source), limits, guard);
  std::unique_lock lock(guard->mutex, std::defer_lock);
  for (std::size_t passed = 0;; ++passed) {
    first->decoders_passed = passed;
    if (auto played = first->play(first, false); !played) return fail(played.error());
    lock.lock();
    // A decoder that fails before its first part (it does not link, or it fails on the file's
    // first packets) leaves the file to the stream's next decoder, from the start again.
    first->wait_watching(lock, [&] {
      return first->stopped || first->ended ||
             (first->format_known && (!first->more_decoders || first->next_part > 0));
    });
    if (first->format_known && first->failure.empty()) break;
    std::string failure = first->failure.empty() ? texts::not_a_sound : first->failure;
    const bool again = failure == texts::not_a_sound && first->more_decoders;
    lock.unlock();
    Pipeline::tear_down(first);
    auto reader = again && spare ? spare->another() : nullptr;
    if (!reader) return fail(failure);
    first = make_pipeline(std::move(reader), limits, guard);
  }
  const DecodedFormat format = first->format;
  const std::string codec = first->codec;
  std::vector<PipelinePtr> lanes = {first};
  const std::uint64_t frames_per_part = part_frames(format.channels);
  const std::uint64_t parts = (format.frames + frames_per_part - 1) / frames_per_part;
  if (spare && format.exact && decodes_in_lanes(codec) && parts >= lane_count * parts_per_lane) {
    // Every lane is made and linked to the next before any of them plays: a lane reaching the end
    // of its stretch finds out from the next whether to go on.
    const std::uint64_t per_lane = (parts + lane_count - 1) / lane_count;
    std::vector<std::unique_ptr<ByteSource>> sources;
    for (std::size_t k = 1; k < lane_count; ++k) {
      sources.push_back(k + 1 < lane_count ? spare->another() : std::move(spare));
      if (!sources.back()) break;
      PipelinePtr p = make_pipeline(std::move(sources.back()), limits, guard);
      p->placed = true;
      p->in_lanes = true;
      p->decoders_passed = first->decoders_passed;
      p->first_part = k * per_lane;
      p->next_part = p->first_part;
      p->start_frame = p->first_part * frames_per_part;
      p->format = format;
      lanes.push_back(std::move(p));
    }
    const std::uint64_t end = std::min(first->end_frame, format.frames);
    for (std::size_t k = 0; k < lanes.size() && lanes.size() > 1; ++k) {
      lanes[k]->in_lanes = true;
      lanes[k]->next = k + 1 < lanes.size() ? lanes[k + 1] : nullptr;
      lanes[k]->end_frame = k + 1 < lanes.size() ? lanes[k + 1]->start_frame : end;
    }
    lock.unlock();
    for (std::size_t k = 1; k < lanes.size(); ++k) {
      const PipelinePtr& p = lanes[k];
      const std::uint64_t early = std::min<std::uint64_t>(p->start_frame, format.sample_rate / 2);
      const std::uint64_t seek_ns =
          gst_util_uint64_scale(p->start_frame - early, GST_SECOND, format.sample_rate);
      // Prerolled at the file's start, then moved to the lane's stretch, then let go.
      bool ready = false;
      if (p->play(p, true)) {
        std::unique_lock lane_lock(guard->mutex);
        p->wait_watching(lane_lock, [&] { return p->prerolled || p->stopped; });
        ready = p->prerolled && !p->stopped;
      }
      const bool moved = ready && gst_element_seek_simple(
                                      p->bin.get(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      static_cast<gint64>(seek_ns));
      if (!moved || gst_element_set_state(p->bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A lane that cannot start gives way: the lane before it goes on through its stretch
        // (a file that cannot be read fails instead).
        {
          std::lock_guard lane_lock(guard->mutex);
          if (p->failure.empty()) {
            p->gave_way = true;
            p->stopped = true;
            p->changed.notify_all();
          }
        }
        Pipeline::tear_down(p);
      }
    }
  }
  return std::unique_ptr<SoundDecoding>(new SoundDecoding(std::move(lanes), format));
}

SoundDecoding::~SoundDecoding() { end(); }

std::vector<std::uint64_t> SoundDecoding::lanes() const {
  std::vector<std::uint64_t> first_parts;
  for (const auto& lane : lanes_) first_parts.push_back(lane->first_part);
  return first_parts;
}

// The pipeline that makes part `index` now: its lane's, or, where that lane gave way after its
// last part, the lane's before it (lock held).
SoundDecoding::Pipeline& SoundDecoding::lane_of(std::uint64_t index) const {
  std::size_t k = lanes_.size() - 1;
  while (k > 0 && lanes_[k]->first_part > index) --k;
  while (k > 0 && lanes_[k]->gave_way && index >= lanes_[k]->next_part) --k;
  return *lanes_[k];
}

Result<std::optional<shell::SharedBytes>> SoundDecoding::take_part(std::uint64_t index) {
  std::unique_lock lock(lanes_.front()->mutex);
  for (;;) {
    Pipeline& p = lane_of(index);
    p.last_take = Clock::now();
    if (auto found = p.ready.find(index); found != p.ready.end()) {
      shell::SharedBytes part = std::move(found->second);
      p.ready.erase(found);
      p.changed.notify_all();
      return std::optional<shell::SharedBytes>(std::move(part));
    }
    // A lane that has ended answers its end, even once it is torn down.
    if (p.ended && index >= p.next_part) return std::optional<shell::SharedBytes>();
    // Each part is handed out once.
    if (p.stopped) return fail(p.failure.empty() || p.gave_way ? texts::no_such_decoding : p.failure);
    p.wait_watching(
        lock, [&] { return p.ready.contains(index) || p.stopped || (p.ended && index >= p.next_part); });
  }
}

bool SoundDecoding::drained() const {
  std::lock_guard lock(lanes_.front()->mutex);
  for (const auto& lane : lanes_) {
    if (!(lane->ended || lane->gave_way) || !lane->ready.empty()) return false;
  }
  return true;
}

std::uint64_t SoundDecoding::parts_made() const {
  std::lock_guard lock(lanes_.front()->mutex);
  std::uint64_t made = 0;
  for (const auto& lane : lanes_) {
    if (lane->ended) made = std::max(made, lane->next_part);
  }
  return made;
}

bool SoundDecoding::stopped() const {
  std::lock_guard lock(lanes_.front()->mutex);
  for (const auto& lane : lanes_) {
    if (lane->stopped && !lane->gave_way) return true;
  }
  return false;
}

void SoundDecoding::end() {
  for (const auto& lane : lanes_) Pipeline::tear_down(lane);
}

}  // namespace wug::decoding
