// wugopusdec: a GstAudioDecoder over libopus's multistream decoder. The only code that includes
// libopus's own headers (libopusfile's include them for Ogg Opus).
#include "decoding/opus_packet_decoder.hpp"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <opus_multistream.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "decoding/opus_channel_order.hpp"

namespace wug::decoding {
namespace {

constexpr int opus_rate = 48000;
// The longest Opus packet: 120 ms.
constexpr int longest_packet = opus_rate * 120 / 1000;
// The "gain" property's value when the caps' gain holds.
constexpr int no_gain = INT16_MIN - 1;

// A stream's head: what libopus's decoder is made with, and the output gain.
struct Head {
  int channels = 0;
  int family = 0;
  int streams = 0;
  int coupled = 0;
  std::array<unsigned char, 255> mapping{};
  int gain = 0;  // Q7.8 dB, as OPUS_SET_GAIN takes it
  // The frames to drop at the stream's start, where the head is known (an MP4's edit drops them).
  std::optional<std::size_t> pre_skip;
};

// `head` of mapping family 0: one stream, coupled when stereo, the channels in their order.
Head plain(Head head) {
  head.streams = 1;
  head.coupled = head.channels == 2 ? 1 : 0;
  head.mapping[0] = 0;
  head.mapping[1] = 1;
  return head;
}

// The head in an OpusHead packet (the Ogg Opus mapping's first packet, which Matroska's codec
// private data holds): none when it is not one.
std::optional<Head> head_in(std::string_view packet) {
  constexpr std::size_t plain_size = 19;
  if (packet.size() < plain_size || packet.substr(0, 8) != "OpusHead") return std::nullopt;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(packet[at]); };
  // Versions 0 to 15 share the layout; a later major version is another format.
  if (byte(8) > 15) return std::nullopt;
  Head head;
  head.channels = byte(9);
  head.pre_skip = static_cast<std::size_t>(byte(10) | byte(11) << 8);
  head.gain = static_cast<std::int16_t>(byte(16) | byte(17) << 8);
  head.family = byte(18);
  if (head.family == 0) return plain(head);
  if (packet.size() < plain_size + 2 + static_cast<std::size_t>(head.channels)) return std::nullopt;
  head.streams = byte(19);
  head.coupled = byte(20);
  for (int c = 0; c < head.channels; ++c) head.mapping[c] = byte(21 + static_cast<std::size_t>(c));
  return head;
}

// The stream's head from its caps: the OpusHead in `streamheader`, else the fields the demuxer
// read from its own box (MP4's), without an output gain.
std::optional<Head> head_of(const GstStructure* stream) {
  if (const GValue* headers = gst_structure_get_value(stream, "streamheader");
      headers && GST_VALUE_HOLDS_ARRAY(headers) && gst_value_array_get_size(headers) > 0) {
    const GValue* first = gst_value_array_get_value(headers, 0);
    GstBuffer* buffer = G_VALUE_HOLDS(first, GST_TYPE_BUFFER) ? gst_value_get_buffer(first) : nullptr;
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    auto head = head_in({reinterpret_cast<const char*>(map.data), map.size});
    gst_buffer_unmap(buffer, &map);
    return head;
  }
  Head head;
  if (!gst_structure_get_int(stream, "channels", &head.channels) ||
      !gst_structure_get_int(stream, "channel-mapping-family", &head.family)) {
    return std::nullopt;
  }
  if (head.family == 0) return plain(head);
  const GValue* mapping = gst_structure_get_value(stream, "channel-mapping");
  if (!gst_structure_get_int(stream, "stream-count", &head.streams) ||
      !gst_structure_get_int(stream, "coupled-count", &head.coupled) || !mapping ||
      !GST_VALUE_HOLDS_ARRAY(mapping) ||
      gst_value_array_get_size(mapping) != static_cast<guint>(head.channels) || head.channels < 1 ||
      head.channels > static_cast<int>(head.mapping.size())) {
    return std::nullopt;
  }
  for (int c = 0; c < head.channels; ++c) {
    const GValue* value = gst_value_array_get_value(mapping, static_cast<guint>(c));
    if (!G_VALUE_HOLDS_INT(value)) return std::nullopt;
    head.mapping[static_cast<std::size_t>(c)] = static_cast<unsigned char>(g_value_get_int(value));
  }
  return head;
}

// The positions of the channels handed out (WAV's order), by channel count.
std::vector<GstAudioChannelPosition> positions_of(int channels) {
  constexpr auto fl = GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT;
  constexpr auto fr = GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
  constexpr auto fc = GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER;
  constexpr auto lfe = GST_AUDIO_CHANNEL_POSITION_LFE1;
  constexpr auto rl = GST_AUDIO_CHANNEL_POSITION_REAR_LEFT;
  constexpr auto rr = GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT;
  constexpr auto rc = GST_AUDIO_CHANNEL_POSITION_REAR_CENTER;
  constexpr auto sl = GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT;
  constexpr auto sr = GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT;
  switch (channels) {
    case 1:
      return {GST_AUDIO_CHANNEL_POSITION_MONO};
    case 2:
      return {fl, fr};
    case 3:
      return {fl, fr, fc};
    case 4:
      return {fl, fr, rl, rr};
    case 5:
      return {fl, fr, fc, rl, rr};
    case 6:
      return {fl, fr, fc, lfe, rl, rr};
    case 7:
      return {fl, fr, fc, lfe, rc, sl, sr};
    default:
      return {fl, fr, fc, lfe, rl, rr, sl, sr};
  }
}

struct DecoderFree {
  void operator()(OpusMSDecoder* decoder) const { opus_multistream_decoder_destroy(decoder); }
};

struct State {
  std::unique_ptr<OpusMSDecoder, DecoderFree> decoder;
  int channels = 0;
  const std::uint8_t* order = nullptr;  // see opus_wav_order
  std::vector<float> decoded;           // a packet's samples, in libopus's order
  std::optional<std::size_t> pre_skip;  // see Head
  std::size_t to_skip = 0;              // of the pre-skip, the frames still to drop
  bool fresh = true;                    // nothing decoded since the stream's start or a flush
  // The pre-skip and output gain the container's own head states, where the caps carry others
  // or none (the "pre-skip" and "gain" properties).
  std::optional<std::size_t> stated_pre_skip;
  std::optional<int> stated_gain;
};

struct WugOpusDec {
  GstAudioDecoder parent;
  State* state;  // owned: made in init, freed in finalize
};

struct WugOpusDecClass {
  GstAudioDecoderClass parent_class;
};

G_DEFINE_TYPE(WugOpusDec, wug_opus_dec, GST_TYPE_AUDIO_DECODER)

State& state_of(GstAudioDecoder* element) { return *reinterpret_cast<WugOpusDec*>(element)->state; }

gboolean set_format(GstAudioDecoder* element, GstCaps* caps) {
  State& state = state_of(element);
  const std::optional<Head> head =
      gst_caps_get_size(caps) > 0 ? head_of(gst_caps_get_structure(caps, 0)) : std::nullopt;
  if (!head || (head->family != 0 && head->family != 1) || head->channels < 1 ||
      head->channels > static_cast<int>(opus_most_channels) || (head->family == 0 && head->channels > 2)) {
    return FALSE;
  }
  const int gain = state.stated_gain.value_or(head->gain);
  int error = OPUS_OK;
  state.decoder.reset(opus_multistream_decoder_create(opus_rate, head->channels, head->streams, head->coupled,
                                                      head->mapping.data(), &error));
  if (error != OPUS_OK || !state.decoder) {
    state.decoder.reset();
    return FALSE;
  }
  if (gain != 0 && opus_multistream_decoder_ctl(state.decoder.get(), OPUS_SET_GAIN(gain)) != OPUS_OK) {
    state.decoder.reset();
    return FALSE;
  }
  state.channels = head->channels;
  state.pre_skip = state.stated_pre_skip ? state.stated_pre_skip : head->pre_skip;
  state.to_skip = state.pre_skip.value_or(0);
  state.fresh = true;
  state.order = opus_wav_order[static_cast<std::size_t>(head->channels)].data();
  state.decoded.assign(static_cast<std::size_t>(longest_packet * head->channels), 0.0f);
  const std::vector<GstAudioChannelPosition> positions = positions_of(head->channels);
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_F32LE, opus_rate, head->channels, positions.data());
  return gst_audio_decoder_set_output_format(element, &info);
}

// The frames of a packet of `frames` that are sound: [from, to). The stream's first frames lose
// the head's pre-skip, as the same packets in Ogg do: from its start, and after a flush (a seek)
// where the demuxer marks the packet it lands on as the stream's start with a clipping meta.
// (Matroska's demuxer counts the track's codec delay there, which FFmpeg's libopus encoder,
// given a rate below 48 kHz, writes counted at that rate; a file may have none.) The last
// packet's meta cuts its end (Matroska's discard padding, in Opus's frames).
std::pair<std::size_t, std::size_t> kept_of(State& state, GstBuffer* packet, std::size_t frames) {
  const GstAudioClippingMeta* clip = gst_buffer_get_audio_clipping_meta(packet);
  if (clip && clip->format != GST_FORMAT_DEFAULT && clip->format != GST_FORMAT_TIME) clip = nullptr;
  const auto in_frames = [&](guint64 amount) {
    return clip->format == GST_FORMAT_TIME ? gst_util_uint64_scale_round(amount, opus_rate, GST_SECOND)
                                           : amount;
  };
  if (clip && clip->start > 0 && state.fresh) {
    state.to_skip = state.pre_skip.value_or(static_cast<std::size_t>(in_frames(clip->start)));
  }
  state.fresh = false;
  const std::size_t from = std::min(frames, state.to_skip);
  state.to_skip -= from;
  const std::size_t to =
      clip ? frames - static_cast<std::size_t>(std::min<guint64>(in_frames(clip->end), frames - from))
           : frames;
  return {from, to};
}

GstFlowReturn handle_frame(GstAudioDecoder* element, GstBuffer* packet) {
  State& state = state_of(element);
  // libopus holds nothing back: a drain has nothing to hand out.
  if (!packet) return GST_FLOW_OK;
  if (!state.decoder) return GST_FLOW_NOT_NEGOTIATED;
  if (GST_BUFFER_IS_DISCONT(packet)) opus_multistream_decoder_ctl(state.decoder.get(), OPUS_RESET_STATE);
  GstMapInfo map;
  if (!gst_buffer_map(packet, &map, GST_MAP_READ)) return gst_audio_decoder_finish_frame(element, nullptr, 1);
  const std::string_view bytes(reinterpret_cast<const char*>(map.data), map.size);
  // The headers, where a demuxer hands them on as packets, and empty packets are no sound.
  int frames = 0;
  if (!bytes.empty() && bytes.substr(0, 8) != "OpusHead" && bytes.substr(0, 8) != "OpusTags") {
    frames = opus_multistream_decode_float(state.decoder.get(), map.data, static_cast<opus_int32>(map.size),
                                           state.decoded.data(), longest_packet, 0);
  }
  gst_buffer_unmap(packet, &map);
  if (frames <= 0) return gst_audio_decoder_finish_frame(element, nullptr, 1);
  const auto [from, to] = kept_of(state, packet, static_cast<std::size_t>(frames));
  if (from >= to) return gst_audio_decoder_finish_frame(element, nullptr, 1);
  const auto channels = static_cast<std::size_t>(state.channels);
  GstBuffer* out = gst_audio_decoder_allocate_output_buffer(element, (to - from) * channels * sizeof(float));
  if (!out) return GST_FLOW_ERROR;
  GstMapInfo written;
  if (!gst_buffer_map(out, &written, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  auto* samples = reinterpret_cast<float*>(written.data);
  const float* decoded = state.decoded.data();
  for (std::size_t f = from; f < to; ++f) {
    for (std::size_t c = 0; c < channels; ++c) *samples++ = decoded[f * channels + state.order[c]];
  }
  gst_buffer_unmap(out, &written);
  return gst_audio_decoder_finish_frame(element, out, 1);
}

// The packets taken: those of the template, whatever rate the encoder was given (a stream's caps
// carry that rate, and the base class would ask for the output's 48 kHz).
GstCaps* sink_caps(GstAudioDecoder* element, GstCaps* filter) {
  GstCaps* caps = gst_pad_get_pad_template_caps(GST_AUDIO_DECODER_SINK_PAD(element));
  if (!filter) return caps;
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

void flush(GstAudioDecoder* element, gboolean) {
  State& state = state_of(element);
  if (state.decoder) opus_multistream_decoder_ctl(state.decoder.get(), OPUS_RESET_STATE);
  state.to_skip = 0;
  state.fresh = true;
}

gboolean stop(GstAudioDecoder* element) {
  state_of(element).decoder.reset();
  return TRUE;
}

enum Property : guint { property_pre_skip = 1, property_gain };

// -1 for the pre-skip, and anything outside a 16-bit gain, leave the caps' own.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  State& state = state_of(GST_AUDIO_DECODER(object));
  const int set = g_value_get_int(value);
  if (id == property_pre_skip) {
    state.stated_pre_skip =
        set >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(set)) : std::nullopt;
  } else if (id == property_gain) {
    state.stated_gain = set >= INT16_MIN && set <= INT16_MAX ? std::optional<int>(set) : std::nullopt;
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  const State& state = state_of(GST_AUDIO_DECODER(object));
  if (id == property_pre_skip) {
    g_value_set_int(value, state.stated_pre_skip ? static_cast<int>(*state.stated_pre_skip) : -1);
  } else if (id == property_gain) {
    g_value_set_int(value, state.stated_gain.value_or(no_gain));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  auto* self = reinterpret_cast<WugOpusDec*>(object);
  std::unique_ptr<State>(self->state);
  self->state = nullptr;
  G_OBJECT_CLASS(wug_opus_dec_parent_class)->finalize(object);
}

void wug_opus_dec_class_init(WugOpusDecClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = finalize;
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  g_object_class_install_property(
      object_class, property_pre_skip,
      g_param_spec_int("pre-skip", "Pre-skip",
                       "Frames to drop at the stream's start, as the container's own Opus head states them "
                       "(-1: as the caps state them)",
                       -1, 65535, -1, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, property_gain,
      g_param_spec_int("gain", "Output gain",
                       "The output gain in Q7.8 dB, as the container's own Opus head states it "
                       "(outside 16 bits: as the caps state it)",
                       no_gain, INT16_MAX, no_gain,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  auto* element_class = GST_ELEMENT_CLASS(klass);
  static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("audio/x-opus, channel-mapping-family = (int) 0, channels = (int) [ 1, 2 ]; "
                      "audio/x-opus, channel-mapping-family = (int) 1, channels = (int) [ 1, 8 ]"));
  static GstStaticPadTemplate src =
      GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                              GST_STATIC_CAPS("audio/x-raw, format = (string) F32LE, rate = (int) 48000, "
                                              "channels = (int) [ 1, 8 ], layout = (string) interleaved"));
  gst_element_class_add_static_pad_template(element_class, &sink);
  gst_element_class_add_static_pad_template(element_class, &src);
  gst_element_class_set_static_metadata(element_class, "Opus packet decoder", "Codec/Decoder/Audio",
                                        "Decodes Opus packets with libopus, in floats", "Wug Sound");
  auto* decoder_class = GST_AUDIO_DECODER_CLASS(klass);
  decoder_class->set_format = set_format;
  decoder_class->handle_frame = handle_frame;
  decoder_class->getcaps = sink_caps;
  decoder_class->flush = flush;
  decoder_class->stop = stop;
}

void wug_opus_dec_init(WugOpusDec* self) {
  self->state = std::make_unique<State>().release();
  auto* element = GST_AUDIO_DECODER(self);
  gst_audio_decoder_set_use_default_pad_acceptcaps(element, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(element));
}

}  // namespace

bool register_opus_packet_decoder() {
  static const bool registered =
      gst_element_register(nullptr, opus_packet_decoder_name, GST_RANK_NONE, wug_opus_dec_get_type());
  return registered;
}

}  // namespace wug::decoding
