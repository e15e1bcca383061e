#include "decoding/decoder_choice.hpp"

#include <algorithm>

#include "decoding/gapless.hpp"
#include "decoding/opus_packet_decoder.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {

const std::string& gstreamer_failure() {
  static const std::string failure = [] {
    GError* error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error)) {
      // The decoder's own element, registered as a plugin's are (were it not, decoders_for offers
      // the others).
      register_opus_packet_decoder();
      return std::string();
    }
    std::string text =
        std::string(texts::decoder_unavailable) + (error ? error->message : "GStreamer did not start");
    if (error) g_error_free(error);
    return text;
  }();
  return failure;
}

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

std::vector<std::string> decoders_for(const GstStructure* stream) {
  const std::string_view name = gst_structure_get_name(stream);
  if (name == "audio/x-raw") return {};
  std::vector<const char*> named;
  if (name == "audio/mpeg") {
    gint version = 0;
    gint layer = 0;
    gst_structure_get_int(stream, "mpegversion", &version);
    // Behind a tag (an ID3v2 tag, as FFmpeg and tag editors write), the parser's stream is found
    // before its first frame, its layer still open ([1, 3]): it goes to avdec_mp3float first, as
    // layer III does (FFmpeg's decoder takes the other layers too), then to mpg123audiodec.
    const bool layer_known = gst_structure_get_int(stream, "layer", &layer);
    if (version == 1 && (layer == 3 || !layer_known)) named = {"avdec_mp3float", "mpg123audiodec"};
    if (version == 1 && layer != 3 && layer_known) named = {"mpg123audiodec"};
    if (version != 1) named = {"avdec_aac", "faad"};
  } else if (name == "audio/x-opus") {
    // libopus's floats, as Ogg Opus is decoded (see opus_packet_decoder.hpp), for mapping families 0
    // and 1; avdec_opus takes only the plain mappings, opusdec the others (in 16 bits).
    named = {opus_packet_decoder_name, "avdec_opus", "opusdec"};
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

bool made_by(GstElement* element, std::string_view factory) {
  GstElementFactory* made = gst_element_get_factory(element);
  return made && std::string_view(GST_OBJECT_NAME(made)) == factory;
}

}  // namespace wug::decoding
