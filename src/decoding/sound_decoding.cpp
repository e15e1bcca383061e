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

// The decoders to try for a parsed stream, fastest first (measured on the hour of stereo, each
// against the others); empty for raw samples; decodebin when none of them is installed.
std::vector<const char*> decoders_for(const GstStructure* stream) {
  const std::string_view name = gst_structure_get_name(stream);
  if (name == "audio/mpeg") {
    gint version = 0;
    gint layer = 0;
    gst_structure_get_int(stream, "mpegversion", &version);
    gst_structure_get_int(stream, "layer", &layer);
    if (version == 1 && layer == 3) return {"avdec_mp3float", "mpg123audiodec"};
    if (version == 1) return {"mpg123audiodec"};
    return {"avdec_aac"};
  }
  if (name == "audio/x-opus") return {"avdec_opus"};
  if (name == "audio/x-vorbis") return {"vorbisdec"};
  if (name == "audio/x-flac") return {"flacdec"};
  return {};
}

struct ElementUnref {
  void operator()(GstElement* element) const { gst_object_unref(element); }
};

}  // namespace

struct SoundDecoding::Pipeline {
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
  // index, the frames it hands out, and where it starts (a lane after the first seeks there and
  // places its frames by their timestamps).
  std::uint64_t first_part = 0;
  std::uint64_t start_frame = 0;
  bool placed = false;
  // One lane of several (the first as well): it stops its decoder once it has handed out its
  // stretch, so that it neither decodes the rest of the file for nothing nor keeps the decoding
  // from ending.
  bool in_lanes = false;
  std::unique_ptr<GstElement, ElementUnref> bin;
  GstElement* appsrc = nullptr;  // owned by the bin
  GstElement* appsink = nullptr;
  GstElement* decoded_into = nullptr;  // where a decodebin's output goes

  // Only the source thread touches these two.
  std::uint64_t read_offset = 0;
  std::atomic<std::uint64_t> bytes_read{0};

  std::mutex mutex;
  std::condition_variable changed;
  // Everything below is guarded by `mutex`.
  bool audio_linked = false;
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
  bool stopped = false;  // end() was called or the decoding failed
  std::string failure;
  bool waiting_for_reader = false;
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

  // Waits until `done` holds, watching for a decoder that stalls; the lock is held.
  template <typename Done>
  void wait_watching(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      changed.wait_for(lock, watch_step);
      if (done()) return;
      const bool stalled = !waiting_for_reader && Clock::now() - last_progress > limits.stall;
      if (stalled) fail_locked(texts::not_a_sound);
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
    auto got = pipeline->source->read(pipeline->read_offset, {reinterpret_cast<char*>(map.data), count});
    if (got && pipeline->mp4) pipeline->patch(pipeline->read_offset, reinterpret_cast<char*>(map.data), *got);
    gst_buffer_unmap(buffer, &map);
    if (!got || *got == 0) {
      gst_buffer_unref(buffer);
      gst_app_src_end_of_stream(src);
      return;
    }
    gst_buffer_set_size(buffer, static_cast<gssize>(*got));
    GST_BUFFER_OFFSET(buffer) = pipeline->read_offset;
    pipeline->read_offset += *got;
    pipeline->bytes_read = pipeline->read_offset;
    {
      std::lock_guard lock(pipeline->mutex);
      pipeline->progressed();
    }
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
      for (const char* name : decoders_for(stream)) {
        if ((decoder = make(name))) break;
      }
      if (!decoder) {
        decoder = make("decodebin");
        autoplugged = true;
      }
    }
    if (!before || !after || !convert || !filter || !appsink || (!raw && !decoder)) return false;
    GstCaps* floats = gst_caps_from_string("audio/x-raw,format=F32LE");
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
    std::size_t frames = audio.n_samples;
    std::size_t from = 0;
    const std::uint64_t expected = start_frame + emitted;  // the frame this lane hands out next
    const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    if (placed && GST_CLOCK_TIME_IS_VALID(pts)) {
      // Frames before the lane's next one (decoded from before the seek's target) are dropped.
      const std::uint64_t position = gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND);
      if (position < expected)
        from = static_cast<std::size_t>(std::min<std::uint64_t>(expected - position, frames));
    } else {
      const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, frames));
      to_skip -= skipped;
      from += skipped;
    }
    // Frames from the lane's end on are the next lane's (or past the file's stated length).
    if (end_frame != UINT64_MAX) {
      frames = static_cast<std::size_t>(
          std::min<std::uint64_t>(frames, from + (end_frame - std::min(end_frame, expected))));
    }
    const std::size_t channels = format.channels;
    const std::size_t stride = planar ? 1 : source_channels;
    while (from < frames && !stopped) {
      if (!current && !open_part()) break;
      const std::size_t count = std::min(frames - from, frames_per_part - current_frames);
      auto bytes = current->data();
      for (std::size_t c = 0; c < channels; ++c) {
        auto* to =
            reinterpret_cast<float*>(&bytes[part_header_bytes + 4 * (c * frames_per_part + current_frames)]);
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
    gst_audio_buffer_unmap(&audio);
    if (stopped) return GST_FLOW_FLUSHING;
    if (in_lanes && start_frame + emitted >= end_frame) {
      // A lane that has handed out its frames stops its decoder.
      finish_locked(lock);
      return GST_FLOW_EOS;
    }
    return GST_FLOW_OK;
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
    if (!format_known) {
      fail_locked(texts::not_a_sound);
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
      pipeline->fail_locked(texts::not_a_sound);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      std::unique_lock lock(pipeline->mutex);
      if (!pipeline->format_known) pipeline->fail_locked(texts::not_a_sound);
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
  PipelinePtr first = make_pipeline(std::move(source), limits);
  if (auto played = first->play(first, false); !played) return fail(played.error());
  std::unique_lock lock(first->mutex);
  first->wait_watching(lock, [&] { return first->format_known || first->stopped; });
  if (!first->format_known || !first->failure.empty()) {
    std::string failure = first->failure.empty() ? texts::not_a_sound : first->failure;
    lock.unlock();
    Pipeline::tear_down(first);
    return fail(failure);
  }
  const DecodedFormat format = first->format;
  const std::string codec = first->codec;
  lock.unlock();
  std::vector<PipelinePtr> lanes = {first};
  const std::uint64_t frames_per_part = part_frames(format.channels);
  const std::uint64_t parts = (format.frames + frames_per_part - 1) / frames_per_part;
  if (spare && format.exact && decodes_in_lanes(codec) && parts >= lane_count * parts_per_lane) {
    const std::uint64_t per_lane = (parts + lane_count - 1) / lane_count;
    {
      std::lock_guard first_lock(first->mutex);
      first->end_frame = std::min(first->end_frame, per_lane * frames_per_part);
      first->in_lanes = true;
    }
    for (std::size_t k = 1; k < lane_count; ++k) {
      auto source_k = k + 1 < lane_count ? spare->another() : std::move(spare);
      if (!source_k) break;
      PipelinePtr p = make_pipeline(std::move(source_k), limits);
      p->placed = true;
      p->in_lanes = true;
      p->first_part = k * per_lane;
      p->next_part = p->first_part;
      p->start_frame = p->first_part * frames_per_part;
      p->end_frame =
          k + 1 < lane_count ? std::min(format.frames, (k + 1) * per_lane * frames_per_part) : format.frames;
      p->format = format;
      const std::uint64_t early = std::min<std::uint64_t>(p->start_frame, format.sample_rate / 2);
      const std::uint64_t seek_ns =
          gst_util_uint64_scale(p->start_frame - early, GST_SECOND, format.sample_rate);
      if (!p->play(p, true)) break;
      // Prerolled at the file's start, then moved to the lane's stretch, then let go.
      std::unique_lock lane_lock(p->mutex);
      p->wait_watching(lane_lock, [&] { return p->prerolled || p->stopped; });
      const bool ready = p->prerolled && !p->stopped;
      lane_lock.unlock();
      const bool moved = ready && gst_element_seek_simple(
                                      p->bin.get(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      static_cast<gint64>(seek_ns));
      if (!moved || gst_element_set_state(p->bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Pipeline::tear_down(p);
        break;
      }
      lanes.push_back(std::move(p));
    }
    if (lanes.size() < lane_count) {
      // A lane that did not start leaves the sound to fewer lanes: the last one started goes on
      // to the end.
      std::lock_guard last_lock(lanes.back()->mutex);
      lanes.back()->end_frame = format.frames;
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

SoundDecoding::Pipeline& SoundDecoding::lane_of(std::uint64_t index) const {
  std::size_t k = lanes_.size() - 1;
  while (k > 0 && lanes_[k]->first_part > index) --k;
  return *lanes_[k];
}

Result<std::optional<shell::SharedBytes>> SoundDecoding::take_part(std::uint64_t index) {
  Pipeline& p = lane_of(index);
  std::unique_lock lock(p.mutex);
  p.last_take = Clock::now();
  p.wait_watching(lock,
                  [&] { return p.ready.contains(index) || p.stopped || (p.ended && index >= p.next_part); });
  p.last_take = Clock::now();
  if (auto found = p.ready.find(index); found != p.ready.end()) {
    shell::SharedBytes part = std::move(found->second);
    p.ready.erase(found);
    p.changed.notify_all();
    return std::optional<shell::SharedBytes>(std::move(part));
  }
  // A lane that has ended answers its end, even once it is torn down.
  if (p.ended && index >= p.next_part) return std::optional<shell::SharedBytes>();
  if (!p.failure.empty()) return fail(p.failure);
  return fail(texts::no_such_decoding);
}

bool SoundDecoding::drained() const {
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (!lane->ended || !lane->ready.empty()) return false;
  }
  return true;
}

std::uint64_t SoundDecoding::parts_made() const {
  std::lock_guard lock(lanes_.back()->mutex);
  return lanes_.back()->next_part;
}

bool SoundDecoding::stopped() const {
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (lane->stopped) return true;
  }
  return false;
}

void SoundDecoding::end() {
  for (const auto& lane : lanes_) Pipeline::tear_down(lane);
}

}  // namespace wug::decoding
