// What the decoder makes of a file before it decodes a sample of it: whether GStreamer starts in
// this process, the container the file's first bytes tell, the most frames a byte of it can hold
// (a bound for the length it states), and the decoders to try, in turn, for the stream the
// parsers find in it.
// Thread: any thread; GStreamer is started once per process (gstreamer_failure), the rest are
// pure functions of bytes and caps.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wug::decoding {

// GStreamer is started once per process; a failure is kept and reported to every caller.
const std::string& gstreamer_failure();

// The containers told apart by their first bytes: those whose stated length is exact, and MP3,
// whose header may state it.
enum class Container { mp3, ogg, flac, mp4, other };

Container container_of(std::string_view head);

// The most frames a byte of a file can hold: a bound for a length the file states. MP3: MPEG
// frames of 1,152 samples take 24 bytes at least; FLAC: a frame of its largest block takes 10
// bytes at least; Ogg: a 1-byte packet may stand for 8,192 frames (Vorbis's longest block); MP4:
// kept as loose.
std::uint64_t most_frames_per_byte(Container container, std::string_view head);

// The decoders to try for a parsed stream, in turn: the fastest first (measured on the hour of
// stereo, each against the others), then those that serve where it cannot (see
// SoundDecoding::start), then decodebin; none for raw samples. Only the decoders installed that
// take the stream's caps are offered.
std::vector<std::string> decoders_for(const GstStructure* stream);

// Whether `element` was made by the factory named `factory`.
bool made_by(GstElement* element, std::string_view factory);

}  // namespace wug::decoding
