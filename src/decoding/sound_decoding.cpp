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
#include "decoding/g711_wav.hpp"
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
// How long a lane holds the frames after a break in the decoding at most, waiting to learn where
// they belong (an Ogg page holds well under a second).
constexpr std::uint64_t unsure_limit_seconds = 4;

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

// The most frames a byte of a file can hold: a bound for a length the file states. MP3: MPEG
// frames of 1,152 samples take 24 bytes at least; FLAC: a frame of its largest block takes 10
// bytes at least; Ogg: a 1-byte packet may stand for 8,192 frames (Vorbis's longest block); MP4:
// kept as loose.
std::uint64_t most_frames_per_byte(Container container, std::string_view head) {
  switch (container) {
    case Container::mp3:
      return 48;
    case Container::flac:
      return std::max<std::uint64_t>(flac_largest_block(head), 1) / 10 + 1;
    default:
      return 8192;
  }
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

struct SoundDecoding::Pipeline : std::enable_shared_from_this<SoundDecoding::Pipeline> {
  std::unique_ptr<ByteSource> source;
  DecodingLimits limits;
  Container container = Container::other;
  std::optional<Gapless> gapless;
  // An MP4's movie duration, and the same field as the demuxer reads it: longer by the span of
  // its track. The MP4 demuxer of GStreamer 1.22 ends a stream at the movie's duration measured
  // without the encoder's priming, and so drops the last AAC frame; the edit list still cuts the
  // sound to its length, and that length is held to the duration the file states. (No more than
  // the track's span: the demuxer takes a track shorter than a fifth of the movie for a picture.)
  std::optional<Mp4Duration> mp4;
  // Bytes put in place of the file's: where, and what.
  std::vector<std::pair<std::uint64_t, std::string>> patches;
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
  // through that stretch when that lane gives way. A lane takes its own lock before the next
  // lane's, never the other way round; it tells the lane before it when it ends or gives way.
  std::shared_ptr<Pipeline> next;
  std::weak_ptr<Pipeline> before;
  std::unique_ptr<GstElement, ElementUnref> bin;
  GstElement* appsrc = nullptr;  // owned by the bin
  GstElement* appsink = nullptr;
  GstElement* decoded_into = nullptr;  // where a decodebin's output goes
  GstElement* sound_in = nullptr;      // the queue the sound's stream goes into
  GstElement* filter = nullptr;        // the format handed out

  // Only the source thread touches these two.
  std::uint64_t read_offset = 0;
  std::atomic<std::uint64_t> bytes_read{0};

  std::mutex mutex;
  std::condition_variable changed;
  // Everything below is guarded by `mutex`.
  bool audio_linked = false;
  // Whether the sound's first stream has handed on data: the parsers find the streams that play
  // together (the tracks of a file) before, and the next chain of an Ogg file after.
  std::atomic<bool> streaming{false};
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
  // Frames the decoder gave, before any was dropped.
  std::uint64_t decoded = 0;
  // An MP3's last frames, held back until the end shows whether they are the encoder's padding
  // (the data ends where its header says) or sound (more data follows). Per channel.
  std::size_t hold = 0;
  std::vector<std::vector<float>> held;
  // An MP3 whose header counts its bytes: whether the file ends where they do.
  bool ends_as_stated = true;
  // An MP4's first decoded frame when it is a single one: what the demuxer's edit list, rounded
  // to nanoseconds, leaves of the encoder's priming (then the next buffer starts at the same
  // time) or the sound's first frame. Per channel.
  std::vector<float> lone_first;
  GstClockTime lone_first_pts = GST_CLOCK_TIME_NONE;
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
  // Frames held after a break in the decoding, until their place is known (see hold_unsure).
  std::vector<std::vector<float>> unsure;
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
    tell_before();
  }

  // Wakes the lane before this one, which may wait at the end of its stretch for this one to end
  // or give way (without its lock, which is taken before this lane's; that lane looks again
  // every watch_step in any case).
  void tell_before() const {
    if (auto lane = before.lock()) lane->changed.notify_all();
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
    tell_before();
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
    if (got && !pipeline->patches.empty())
      pipeline->patch(pipeline->read_offset, reinterpret_cast<char*>(map.data), *got);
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

  // Puts the patched bytes into bytes read from `offset` on.
  void patch(std::uint64_t offset, char* bytes, std::size_t count) const {
    for (const auto& [field, value] : patches) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (field + i >= offset && field + i < offset + count) bytes[field + i - offset] = value[i];
      }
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
    bool next = false;
    if (audio) {
      std::lock_guard lock(pipeline->mutex);
      take = !pipeline->audio_linked;
      // A stream of the same codec found once the sound's stream has handed on data is the next
      // chain of an Ogg file: it goes on into the same decoder. (One found with the first is
      // another track, not the sound.)
      next = !take && pipeline->streaming && pipeline->codec == gst_structure_get_name(stream);
      pipeline->audio_linked = true;
      if (take) pipeline->codec = gst_structure_get_name(stream);
    }
    const bool linked = take ? pipeline->link_sound(pad, stream) : next && pipeline->continue_sound(pad);
    gst_caps_unref(caps);
    if (!linked) pipeline->drop_stream(pad);
  }

  // The sound's stream has handed on data: the streams found from now on are later chains.
  static GstPadProbeReturn on_first_data(GstPad*, GstPadProbeInfo*, gpointer self) {
    static_cast<Pipeline*>(self)->streaming = true;
    return GST_PAD_PROBE_REMOVE;
  }

  // Links a later stream (the next chain of an Ogg file: the streams of the one before have
  // ended) in place of the stream before it.
  bool continue_sound(GstPad* pad) {
    if (!sound_in) return false;
    GstPad* sink_pad = gst_element_get_static_pad(sound_in, "sink");
    if (GstPad* previous = gst_pad_get_peer(sink_pad)) {
      gst_pad_unlink(previous, sink_pad);
      gst_object_unref(previous);
    }
    const bool linked = gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK;
    gst_object_unref(sink_pad);
    return linked;
  }

  // MP3: GStreamer's parser marks the encoder's delay and padding for the decoder to clip, at the
  // frame its header counts to, even where more data follows; this decoder takes them off itself
  // (see take_sample), so the marks are removed before the decoder.
  static GstPadProbeReturn unmark_clipping(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !gst_buffer_get_audio_clipping_meta(buffer)) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    while (GstMeta* meta = reinterpret_cast<GstMeta*>(gst_buffer_get_audio_clipping_meta(buffer))) {
      gst_buffer_remove_meta(buffer, meta);
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
  }

  // pad → queue → decoder → queue → audioconvert → audioresample → F32 → appsink. The queues
  // give the parsing, the decoding and the conversion a thread each. Once the first format is
  // known it is held (learn_format): a later part of another rate or channel count is converted to
  // it; until then the conversion passes the samples through untouched.
  bool link_sound(GstPad* pad, const GstStructure* stream) {
    GstElement* before = make("queue");
    GstElement* after = make("queue");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    filter = make("capsfilter");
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
    if (!before || !after || !convert || !resample || !filter || !appsink || (!raw && !decoder)) return false;
    sound_in = before;
    // opusdec leaves out the phase inversion of intensity stereo unless asked (for mono downmixes);
    // the file's channels are decoded as the encoder meant them, as FFmpeg and libopus do.
    if (decoder && is_opusdec(decoder)) g_object_set(decoder, "phase-inversion", TRUE, nullptr);
    // opusdec would hand out the rate the encoder was given (and leave it to the resampler); the
    // sound keeps Opus's coded 48 kHz, decoded at that rate.
    GstElement* coded = decoder && is_opusdec(decoder) ? make("capsfilter") : nullptr;
    if (coded) {
      GstCaps* opus_rate = gst_caps_from_string("audio/x-raw,rate=48000");
      g_object_set(coded, "caps", opus_rate, nullptr);
      gst_caps_unref(opus_rate);
    }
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
    gst_bin_add_many(parent, before, after, convert, resample, filter, appsink, nullptr);
    if (decoder) gst_bin_add(parent, decoder);
    if (coded) gst_bin_add(parent, coded);
    bool linked = gst_element_link_many(after, convert, resample, filter, appsink, nullptr);
    if (raw) {
      linked = linked && gst_element_link(before, after);
    } else if (autoplugged) {
      linked = linked && gst_element_link(before, decoder);
      // decodebin's pad goes to the queue in front of the conversion.
      decoded_into = after;
      g_signal_connect(decoder, "pad-added", G_CALLBACK(on_decoded_pad), this);
    } else if (coded) {
      linked = linked && gst_element_link_many(before, decoder, coded, after, nullptr);
    } else {
      linked = linked && gst_element_link_many(before, decoder, after, nullptr);
    }
    for (GstElement* element : {appsink, filter, resample, convert, after, coded, decoder, before}) {
      if (element) gst_element_sync_state_with_parent(element);
    }
    GstPad* sink_pad = gst_element_get_static_pad(before, "sink");
    if (container == Container::mp3) {
      gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, unmark_clipping, nullptr, nullptr);
    }
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, on_first_data, this, nullptr);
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

  // Hands on `count` frames, from frame `from` on, of channels whose frame f of channel c is at
  // at(c)[f * stride] (lock held).
  template <typename At>
  void put(At at, std::size_t from, std::size_t stride, std::size_t count,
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

  GstFlowReturn take_sample(GstSample* sample) {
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
    // Where the sample's first frame lies in the sound: a lane places its frames by it.
    std::optional<std::uint64_t> position;
    if ((placed || in_lanes) && GST_CLOCK_TIME_IS_VALID(pts)) {
      position = gst_util_uint64_scale_round(pts, format.sample_rate, GST_SECOND);
    } else {
      const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, audio.n_samples));
      to_skip -= skipped;
      from += skipped;
    }
    // The stream's end as its segment gives it (an Ogg stream's last granule, an MP4's edit),
    // taken in whole frames: the decoders clip it in nanoseconds and may keep a frame more. An
    // MP3's is the parser's reading of the header, which this decoder does not follow (see hold).
    std::size_t available = audio.n_samples;
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (container != Container::mp3 && segment && segment->format == GST_FORMAT_TIME &&
        GST_CLOCK_TIME_IS_VALID(segment->stop) && GST_CLOCK_TIME_IS_VALID(pts)) {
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
    if (container == Container::mp4 && !placed && !in_lanes) {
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
  bool hold_unsure(std::unique_lock<std::mutex>& lock, std::uint64_t position, bool discont, At at,
                   std::size_t stride, std::size_t& from, std::size_t available) {
    if (from >= available) return false;
    const std::uint64_t expected = next_frame();
    const std::uint64_t first = position + from;
    const std::size_t held_frames = unsure.empty() ? 0 : unsure[0].size();
    const bool seems_on = first + placement_slack >= expected + held_frames &&
                          first <= expected + held_frames + placement_slack;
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
  void let_go_unsure(std::unique_lock<std::mutex>& lock) {
    if (unsure.empty()) return;
    const std::uint64_t room = end_frame - std::min(end_frame, next_frame());
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(unsure[0].size(), room));
    std::vector<std::vector<float>> frames = std::move(unsure);
    unsure.clear();
    put([&](std::size_t c) { return frames[c].data(); }, 0, 1, count, lock);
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
    let_go_unsure(lock);
    if (!lone_first.empty()) {
      put([&](std::size_t c) { return &lone_first[c]; }, 0, 1, 1, lock);
      lone_first.clear();
    }
    if (!held.empty()) {
      // The data ends where the MP3's header says it does, or after: its last frames are the
      // encoder's padding. Short of it (a cut-off file), they are sound.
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
      pipeline->tell_before();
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
// need to hold ahead. The lanes are planned from the length the file states, which a cut-off
// file does not hold: every lane places its frames by their timestamps (see Pipeline::place), a
// lane that reaches the end of the data ends there and the sound with it, and a lane that cannot
// serve its stretch (past the real end, a seek or a decoder that fails) gives way to the lane
// before it, which goes on through that stretch.
constexpr std::size_t lane_count = 3;
// A lane is worth its start-up from this many parts on (about a minute and a half of stereo).
constexpr std::uint64_t parts_per_lane = 8;

bool decodes_in_lanes(const std::string& codec) {
  return codec == "audio/x-flac" || codec == "audio/x-vorbis";
}

// Whether an Ogg file is chained (files joined one after another, each starting its streams and
// its time again): a page that begins a stream after pages that do not. A lane seeking into a
// later chain would find its times from that chain's start, so such a file is decoded in one lane.
bool ogg_chained(ByteSource& source) {
  constexpr std::size_t block = 4 << 20;
  constexpr std::size_t page_head = 27;
  std::string bytes(block + page_head, '\0');
  bool past_first_pages = false;
  for (std::uint64_t offset = 0; offset < source.size(); offset += block) {
    auto got = source.read(offset, bytes);
    if (!got || *got < page_head) return false;
    const std::string_view read(bytes.data(), *got);
    // Pages that start in this block (the next block's first bytes are read too, for a page that
    // starts at this block's end).
    for (std::size_t at = read.find("OggS"); at != std::string_view::npos && at < block;
         at = read.find("OggS", at + 1)) {
      if (at + 6 > read.size() || read[at + 4] != 0) continue;
      const bool begins_stream = (static_cast<unsigned char>(read[at + 5]) & 0x02) != 0;
      if (begins_stream && past_first_pages) return true;
      if (!begins_stream) past_first_pages = true;
    }
  }
  return false;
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
    // The file ends where its header says the frames end, or after them by no more than an ID3v1
    // tag (128 bytes).
    if (pipeline->gapless && pipeline->gapless->coded_bytes) {
      const std::uint64_t end = frame + *pipeline->gapless->coded_bytes;
      pipeline->ends_as_stated = source->size() >= end && source->size() <= end + 128;
    }
  }
  if (pipeline->container == Container::mp4) {
    ByteSource& bytes = *source;
    pipeline->mp4 = mp4_duration(
        [&bytes](std::uint64_t offset, std::size_t length) { return read_bytes(bytes, offset, length); },
        source->size());
    // The movie's duration and its track's edit, each longer by the track's span (see `mp4`).
    const auto longer = [&](const Mp4Field& field) {
      const std::uint64_t value = field.value + pipeline->mp4->track_span;
      if (field.bytes == 4 && value > 0xffffffffu) return false;
      std::string bytes;
      for (std::size_t i = field.bytes; i-- > 0;) bytes += static_cast<char>(value >> (8 * i) & 0xff);
      pipeline->patches.emplace_back(field.offset, std::move(bytes));
      return true;
    };
    if (pipeline->mp4 && (pipeline->mp4->track_span == 0 || !longer(pipeline->mp4->movie) ||
                          (pipeline->mp4->edit && !longer(*pipeline->mp4->edit)))) {
      pipeline->mp4.reset();
      pipeline->patches.clear();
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
    first = make_pipeline(std::move(reader), limits);
  }
  std::unique_lock lock(first->mutex);
  const DecodedFormat format = first->format;
  const std::string codec = first->codec;
  std::vector<PipelinePtr> lanes = {first};
  const std::uint64_t frames_per_part = part_frames(format.channels);
  const std::uint64_t parts = (format.frames + frames_per_part - 1) / frames_per_part;
  if (spare && format.exact && decodes_in_lanes(codec) && parts >= lane_count * parts_per_lane &&
      !(first->container == Container::ogg && ogg_chained(*spare))) {
    // Every lane is made and linked to the next before any of them plays: a lane reaching the end
    // of its stretch finds out from the next whether to go on.
    const std::uint64_t per_lane = (parts + lane_count - 1) / lane_count;
    for (std::size_t k = 1; k < lane_count; ++k) {
      auto reader = k + 1 < lane_count ? spare->another() : std::move(spare);
      if (!reader) break;
      PipelinePtr p = make_pipeline(std::move(reader), limits);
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
      if (k > 0) lanes[k]->before = lanes[k - 1];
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
        std::unique_lock lane_lock(p->mutex);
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
          std::lock_guard lane_lock(p->mutex);
          if (p->failure.empty()) {
            p->gave_way = true;
            p->stopped = true;
            p->changed.notify_all();
            p->tell_before();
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
// last part, the lane's before it.
SoundDecoding::Pipeline& SoundDecoding::lane_of(std::uint64_t index) const {
  std::size_t k = lanes_.size() - 1;
  while (k > 0 && lanes_[k]->first_part > index) --k;
  for (; k > 0; --k) {
    std::lock_guard lock(lanes_[k]->mutex);
    if (!lanes_[k]->gave_way || index < lanes_[k]->next_part) break;
  }
  return *lanes_[k];
}

Result<std::optional<shell::SharedBytes>> SoundDecoding::take_part(std::uint64_t index) {
  for (;;) {
    Pipeline& p = lane_of(index);
    std::unique_lock lock(p.mutex);
    // It gave way since: the lane before it makes the part.
    if (p.gave_way && index >= p.next_part) continue;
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
    if (p.stopped && (!p.gave_way || index < p.next_part)) {
      return fail(p.failure.empty() || p.gave_way ? texts::no_such_decoding : p.failure);
    }
    p.wait_watching(
        lock, [&] { return p.ready.contains(index) || p.stopped || (p.ended && index >= p.next_part); });
  }
}

bool SoundDecoding::drained() const {
  // A lane is done once it has handed out every part it made and ended, gave way, or waits at the
  // end of its stretch for a next lane that is done (it then ends too).
  bool later_done = true;
  bool later_gave_way = false;
  for (std::size_t k = lanes_.size(); k-- > 0;) {
    const Pipeline& lane = *lanes_[k];
    std::lock_guard lock(lanes_[k]->mutex);
    const bool waits = lane.waiting_for_lane && later_done && !later_gave_way;
    const bool done = lane.ready.empty() && (lane.ended || lane.gave_way || waits);
    if (!done) return false;
    later_done = done;
    later_gave_way = lane.gave_way;
  }
  return true;
}

std::uint64_t SoundDecoding::parts_made() const {
  std::uint64_t made = 0;
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    made = std::max(made, lane->next_part);
  }
  return made;
}

bool SoundDecoding::stopped() const {
  for (const auto& lane : lanes_) {
    std::lock_guard lock(lane->mutex);
    if (lane->stopped && !lane->gave_way) return true;
  }
  return false;
}

void SoundDecoding::end() {
  for (const auto& lane : lanes_) Pipeline::tear_down(lane);
}

}  // namespace wug::decoding
