// wugopusdec: a GStreamer audio decoder for Opus packets as the demuxers of Matroska, WebM and MP4
// hand them on (and Ogg's, for the Ogg Opus that libopusfile refuses), decoded with libopus in
// floats, as `opusdec --float` decodes the same packets remuxed to Ogg: unclipped (a loud file
// keeps its peaks above 1.0), with the head's output gain and phase inversion, at Opus's 48 kHz,
// 3 to 8 channels in WAV's order (the file holds Vorbis's).
//
// The stream's head comes from its caps: the OpusHead in `streamheader` (Matroska, Ogg), or the
// fields the MP4 demuxer reads from its Opus box (channels, mapping family, stream counts and
// mapping; the output gain, which that demuxer does not hand on, is the "gain" property). Mapping
// families 0 and 1 only (1 to 8 channels); any other stream is refused, for the next decoder to
// take. The stream's first packets lose the head's pre-skip, as the file's own head states it
// (the "pre-skip" property, where the caps carry another); after a flush, only where the demuxer
// marks the stream's start with a clipping meta (Matroska's codec delay); the last packet's meta
// cuts its padding (Matroska's discard padding). An MP4's edit list (or, without one, its head's
// pre-skip) places the sound in the media (see Pipeline::place_of), so its packets come whole. A break in the
// data (a flush, a packet marked discontinuous) starts libopus afresh; a packet libopus refuses is passed
// over. Thread: registered once per process; an element's callbacks run on its streaming thread.
#pragma once

namespace wug::decoding {

// The element's factory name.
inline constexpr const char* opus_packet_decoder_name = "wugopusdec";

// Registers wugopusdec with GStreamer (once GStreamer has started): true when it is registered.
bool register_opus_packet_decoder();

}  // namespace wug::decoding
