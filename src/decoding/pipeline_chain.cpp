// The pipeline's chain of elements: the byte source into parsebin and, once the parsers have found
// the sound's stream, queue → decoder (the stream's decoders in turn, see decoders_for) → queue →
// conversion → appsink; other streams are taken and dropped, and an Ogg file's later chains go on
// into the same decoder. Also the bus (an error stops the lane) and the pipeline's start (play)
// and end (tear_down).
// Thread: the pad callbacks run on GStreamer's streaming threads and the bus handler on the
// thread that posts; play on the caller's thread; tear_down on any thread, with the pipeline
// stopped on a thread of its own.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

#include <algorithm>
#include <thread>

#include "decoding/opus_packet_decoder.hpp"
#include "decoding/pipeline.hpp"

namespace wug::decoding {

GstElement* SoundDecoding::Pipeline::make(const char* factory) {
  return gst_element_factory_make(factory, nullptr);
}

// A stream that is not the sound: taken and dropped, so that its demuxer is not stopped. A sink
// holds the first data it is given for as long as its pipeline is paused (a later lane waits paused
// for its move to its stretch), and the demuxer's thread with it, so the stream's data (its buffers
// and its gaps) never reaches the sink: it is dropped on its way in.
void SoundDecoding::Pipeline::drop_stream(GstPad* pad) {
  GstElement* sink = make("fakesink");
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(bin.get()), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(
      sink_pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        const bool gap = (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) &&
                         GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_GAP;
        const bool data = (info->type & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) != 0;
        return gap || data ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

void SoundDecoding::Pipeline::on_decoded_pad(GstElement*, GstPad* pad, gpointer self) {
  auto* pipeline = static_cast<Pipeline*>(self);
  GstPad* sink_pad = gst_element_get_static_pad(pipeline->decoded_into, "sink");
  if (gst_pad_is_linked(sink_pad) || gst_pad_link(pad, sink_pad) != GST_PAD_LINK_OK) {
    pipeline->drop_stream(pad);
  }
  gst_object_unref(sink_pad);
}

void SoundDecoding::Pipeline::on_parsed_pad(GstElement*, GstPad* pad, gpointer self) {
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
    if (take) {
      pipeline->codec = gst_structure_get_name(stream);
      gint version = 0;
      pipeline->aac = pipeline->codec == "audio/mpeg" &&
                      gst_structure_get_int(stream, "mpegversion", &version) && version != 1;
    }
  }
  const bool linked = take ? pipeline->link_sound(pad, stream) : next && pipeline->continue_sound(pad);
  gst_caps_unref(caps);
  if (!linked) pipeline->drop_stream(pad);
}

// The sound's stream has handed on data: the streams found from now on are later chains.
GstPadProbeReturn SoundDecoding::Pipeline::on_first_data(GstPad*, GstPadProbeInfo*, gpointer self) {
  static_cast<Pipeline*>(self)->streaming = true;
  return GST_PAD_PROBE_REMOVE;
}

// Links a later stream (the next chain of an Ogg file: the streams of the one before have
// ended) in place of the stream before it.
bool SoundDecoding::Pipeline::continue_sound(GstPad* pad) {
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
// (see take_sample), so the marks are removed before the decoder. The parser also marks a break
// where it finds frames again after bytes that are none (a tag between files joined), on which
// the decoder would start afresh and lose what the frame before hands on to the next (its last
// 529 frames): the stream is decoded as one, as FFmpeg decodes it, so that mark goes too.
GstPadProbeReturn SoundDecoding::Pipeline::unmark_for_decoder(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || (!gst_buffer_get_audio_clipping_meta(buffer) && !GST_BUFFER_IS_DISCONT(buffer))) {
    return GST_PAD_PROBE_OK;
  }
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
  while (GstMeta* meta = reinterpret_cast<GstMeta*>(gst_buffer_get_audio_clipping_meta(buffer))) {
    gst_buffer_remove_meta(buffer, meta);
  }
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// An MP3 cut off inside a frame: of the frame the source completed with zeros (see cut_frame),
// the decoder is handed the bytes that came, as FFmpeg's demuxer hands its decoder what is left of
// the file. The decoder reads on past them into zeros, the rest of the same memory, as FFmpeg's
// reads on into the zeros after its packet: a granule whose data came in part is decoded as FFmpeg
// decodes it, sample for sample.
GstPadProbeReturn SoundDecoding::Pipeline::hand_on_what_came(GstPad*, GstPadProbeInfo* info, gpointer self) {
  const CutFrame& cut = *static_cast<Pipeline*>(self)->cut_frame;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_OFFSET_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  const std::uint64_t at = GST_BUFFER_OFFSET(buffer);
  if (at >= cut.data_end || at + gst_buffer_get_size(buffer) != cut.frame_end) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_resize(buffer, 0, static_cast<gssize>(cut.data_end - at));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// An MP4's segment, opened before the decoder: the decoder clips nothing, and place_of finds each
// frame's place from the media's own times and the edit list as the file states it. (The demuxer's
// segment holds the edit in nanoseconds, and the decoder clipping by it leaves a frame of the
// encoder's priming or cuts one of the sound's; and the segment's time counts the empty edits
// before the media, which FFmpeg's decoding, and so this one, leaves out.)
GstPadProbeReturn SoundDecoding::Pipeline::open_segment(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  GstSegment segment;
  gst_event_copy_segment(event, &segment);
  if (segment.format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  segment.start = 0;
  segment.stop = GST_CLOCK_TIME_NONE;
  segment.time = 0;
  segment.position = 0;
  GstEvent* open = gst_event_new_segment(&segment);
  gst_event_set_seqnum(open, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = open;
  return GST_PAD_PROBE_OK;
}

// A lane after the first is started at the file's start, then moved to its stretch. Whatever its
// decoder decoded before the move would shape what it makes after: an AAC decoder's noise for its
// noise-coded bands (PNS) goes on from where it stood, so the lane's sound would hang on how much
// it decoded while it waited, which is timing. So the decoder is handed none of the sound's
// packets before the move (headers pass: a decoder may need them to start); the first one that
// comes tells that the demuxer streams, so the lane can be moved; the move's flush lets the
// packets through from then on. Every open of a file then gives the same samples.
void SoundDecoding::Pipeline::hold_decoder(GstElement* decoder) {
  GstPad* in = gst_element_get_static_pad(decoder, "sink");
  if (!in) return;
  gst_pad_add_probe(
      in, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto* pipeline = static_cast<Pipeline*>(self);
        if (pipeline->start_hold == StartHold::passing) return GST_PAD_PROBE_REMOVE;
        if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_HEADER)) {
          return GST_PAD_PROBE_OK;
        }
        std::lock_guard lock(pipeline->mutex);
        if (!pipeline->demuxed) {
          pipeline->demuxed = true;
          pipeline->progressed();
          pipeline->changed.notify_all();
        }
        return GST_PAD_PROBE_DROP;
      },
      this, nullptr);
  gst_pad_add_probe(
      in, GST_PAD_PROBE_TYPE_EVENT_FLUSH,
      [](GstPad*, GstPadProbeInfo* info, gpointer self) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_FLUSH_STOP) return GST_PAD_PROBE_OK;
        auto& hold = static_cast<Pipeline*>(self)->start_hold;
        auto moving = StartHold::moving;
        // A flush before the move (the demuxer finding its way) lets nothing through.
        return hold.compare_exchange_strong(moving, StartHold::passing) ? GST_PAD_PROBE_REMOVE
                                                                        : GST_PAD_PROBE_OK;
      },
      this, nullptr);
  gst_object_unref(in);
}

// FFmpeg's Opus decoder (avdec_opus) delays what it decodes from SILK at 8–16 kHz by its
// resampler's 24 frames or so, and hands them out only when drained; GStreamer's audio decoder
// takes what a drain gives only while an input packet is pending, and at the end of a stream (its
// end, the next chain's start or caps, a break in the data) none is: the stream fails on those
// last frames ("Received decoded subframe, but no pending frame") after every packet was decoded.
// So before each such point the decoder is handed a packet that FFmpeg refuses at once (code 3
// with no frame count: nothing of the decoder's state changes), and on a refused packet avdec
// drains while that packet is pending. The drained frames lie after the stream's stated end (the
// last packet's end is cut by its clipping meta, as FFmpeg cuts it): the segment's end is opened
// so that they are kept, as FFmpeg keeps them.
namespace {

struct OpusDrain {
  bool fed = false;  // a packet was decoded since the last drain
};

void drain_opus(GstPad* pad, OpusDrain& drain) {
  if (!drain.fed) return;
  constexpr guint8 refused[] = {0x03};
  gst_pad_chain(pad, gst_buffer_new_memdup(refused, sizeof refused));
  drain.fed = false;
}

GstPadProbeReturn drain_opus_in_turn(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& drain = *static_cast<OpusDrain*>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    if (GST_BUFFER_IS_DISCONT(GST_PAD_PROBE_INFO_BUFFER(info))) drain_opus(pad, drain);
    drain.fed = true;
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
      drain_opus(pad, drain);
      GstSegment segment;
      gst_event_copy_segment(event, &segment);
      if (segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(segment.stop)) break;
      segment.stop = GST_CLOCK_TIME_NONE;
      GstEvent* open = gst_event_new_segment(&segment);
      gst_event_set_seqnum(open, gst_event_get_seqnum(event));
      gst_event_unref(event);
      GST_PAD_PROBE_INFO_DATA(info) = open;
      break;
    }
    case GST_EVENT_EOS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_CAPS:
    case GST_EVENT_GAP:
      drain_opus(pad, drain);
      break;
    case GST_EVENT_FLUSH_STOP:
      drain.fed = false;
      break;
    default:
      break;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// pad → queue → decoder → queue → audioconvert → audioresample → F32 → appsink. The queues
// give the parsing, the decoding and the conversion a thread each. Once the first format is
// known it is held (learn_format): a later part of another rate or channel count is converted to
// it; until then the conversion passes the samples through untouched.
bool SoundDecoding::Pipeline::link_sound(GstPad* pad, const GstStructure* stream) {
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
  if (decoder && made_by(decoder, "opusdec")) g_object_set(decoder, "phase-inversion", TRUE, nullptr);
  // opusdec would hand out the rate the encoder was given (and leave it to the resampler); the
  // sound keeps Opus's coded 48 kHz, decoded at that rate.
  GstElement* coded = decoder && made_by(decoder, "opusdec") ? make("capsfilter") : nullptr;
  if (coded) {
    GstCaps* opus_rate = gst_caps_from_string("audio/x-raw,rate=48000");
    g_object_set(coded, "caps", opus_rate, nullptr);
    gst_caps_unref(opus_rate);
  }
  // The Opus head as the file states it, where the demuxer hands on another (Matroska's pre-skip)
  // or none (an MP4's output gain). An MP4's edit list trims its sound, or its head's pre-skip
  // where it has none (see mp4_duration): the decoder trims nothing.
  if (decoder && made_by(decoder, opus_packet_decoder_name)) {
    const std::optional<std::uint32_t> pre_skip = container == Container::mp4 ? 0 : opus_pre_skip;
    if (pre_skip) g_object_set(decoder, "pre-skip", static_cast<gint>(*pre_skip), nullptr);
    if (mp4 && mp4->opus) g_object_set(decoder, "gain", static_cast<gint>(mp4->opus->gain), nullptr);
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
  if (decoder && made_by(decoder, "avdec_opus")) {
    GstPad* decoder_in = gst_element_get_static_pad(decoder, "sink");
    gst_pad_add_probe(
        decoder_in,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                     GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        drain_opus_in_turn, std::make_unique<OpusDrain>().release(),
        [](gpointer data) { std::unique_ptr<OpusDrain>(static_cast<OpusDrain*>(data)); });
    gst_object_unref(decoder_in);
  }
  if (decoder && !autoplugged && later()) hold_decoder(decoder);
  GstPad* sink_pad = gst_element_get_static_pad(before, "sink");
  if (container == Container::mp3) {
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, unmark_for_decoder, nullptr, nullptr);
    // (mpg123audiodec drops a frame that comes short: it is handed the frame completed.)
    if (cut_frame && decoder && made_by(decoder, "avdec_mp3float")) {
      gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, hand_on_what_came, this, nullptr);
    }
  }
  // An MP4 whose edits place_of follows (see make_pipeline).
  if (mp4 && mp4->edits_followed) {
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, open_segment, nullptr, nullptr);
  }
  gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, on_first_data, this, nullptr);
  linked = linked && gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK;
  gst_object_unref(sink_pad);
  return linked;
}

// Errors fail the decoding at once; the end of every stream without a sound fails it too.
GstBusSyncReply SoundDecoding::Pipeline::on_message(GstBus*, GstMessage* message, gpointer self) {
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

// Stops the streaming threads and frees the pipeline, on a thread of its own.
void SoundDecoding::Pipeline::tear_down(std::shared_ptr<Pipeline> pipeline) {
  {
    std::lock_guard lock(pipeline->mutex);
    pipeline->settle(Phase::stopped);
    if (pipeline->torn_down) return;
    pipeline->torn_down = true;
  }
  std::thread([pipeline = std::move(pipeline)]() mutable {
    if (pipeline->bin) gst_element_set_state(pipeline->bin.get(), GST_STATE_NULL);
    pipeline.reset();
  }).detach();
}

}  // namespace wug::decoding
