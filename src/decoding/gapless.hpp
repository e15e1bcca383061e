// The frames that an encoder adds before and after a sound (encoder delay and padding), read from
// the file's own header, so that a decoded sound has the length it was encoded with.
// Thread: any thread; pure functions over bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wug::decoding {

// What to drop from a decoder's output: `start` frames at the beginning and `end` frames at the
// end; `coded_frames`, when the header counts them, is the number of coded frames (MPEG frames times
// samples per frame), which makes the length exact; `coded_bytes`, when the header counts them,
// the bytes from the first frame to the end of the last (the end is the encoder's only when the
// data ends there).
struct Gapless {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> coded_frames;
  std::optional<std::uint64_t> coded_bytes;
};

// An MP3's Xing/Info header and its LAME tag (encoder delay and padding, 12 bits each), after an
// optional ID3v2 tag at the start of `head`. The MP3 decoders used here output the decoder's own
// delay of 529 frames too, which is dropped with the encoder delay (and comes off the padding).
// Nothing when `head` holds no such header.
std::optional<Gapless> mp3_gapless(std::string_view head);

// The bytes an MPEG audio frame whose 4-byte header starts `bytes` takes; 0 when it is no frame
// header (its sync, a version, layer, bitrate and rate that exist) or its bitrate is free
// (unstated).
std::uint32_t mpeg_frame_bytes(std::string_view bytes);

// The first run of MPEG audio frames in `bytes`, which start at `offset` in the file: at least
// three frames of one version and layer, each starting where the one before ends. A run tells the
// stream from bytes that merely look like a frame header (in a tag, a picture, noise). Where its
// last frame ends: past the end of `bytes` when that frame is cut off (`bytes` reaching the end of
// a file that stops inside it). Nothing when `bytes` hold no run.
std::optional<std::uint64_t> mp3_frame_run_end(std::string_view bytes, std::uint64_t offset);

// Where an MP3's first frame starts: after its ID3v2 tag, if it has one (0 otherwise). A tag
// with pictures may be longer than the head a caller read first.
std::uint64_t mp3_first_frame(std::string_view head);

// A FLAC file's largest block in frames (its STREAMINFO's), after an optional ID3v2 tag at the
// start of `head`; 65,535 (the largest there can be) when `head` does not hold it.
std::uint32_t flac_largest_block(std::string_view head);

// The pre-skip in the Opus head of a Matroska or WebM file (the codec private data of its first Opus
// track: an OpusHead, as Ogg Opus's first packet) within its first bytes `head`; nothing when
// `head` holds none. GStreamer's demuxer hands on that head with the track's codec delay in place
// of its pre-skip, and FFmpeg's libopus encoder, given a rate below 48 kHz, writes a codec delay
// counted at that rate: the packets remuxed to Ogg are decoded with the head's pre-skip.
std::optional<std::uint32_t> matroska_opus_pre_skip(std::string_view head);

// A duration field of an MP4 box: where it is in the file, its width, and its value.
struct Mp4Field {
  std::uint64_t offset = 0;
  std::size_t bytes = 4;
  std::uint64_t value = 0;
};

// An MP4 file's movie duration (its `mvhd` box) in `timescale` units per second; the span of its
// first sound track's media (its `mdhd` box: priming and padding included) in the same units,
// rounded up (0 when it has none); the media's own duration and timescale; and that track's edit
// list, when it is one this decoder follows (`edits_followed`): none, or empty edits (a track that
// starts late, as a film's sound taken with an offset; `empty` is their duration in movie units)
// and then one edit of the media: its duration (movie units) and where in the media it starts
// (`media_time`, in the media's own units). A fragmented file (`fragmented`: its movie box says
// that fragments follow) holds its samples in fragments after the movie box, and its media
// duration is that of the samples in the movie box and in every fragment. An Opus track's head
// (its sample entry's `dOps` box), which GStreamer's demuxer does not hand on whole: its pre-skip
// (frames at 48 kHz) and output gain (Q7.8 dB); without an edit, the media's first frames to its
// pre-skip are the encoder's delay, and `media_time` holds it, as an edit that starts there would.
struct Mp4OpusHead {
  std::uint32_t pre_skip = 0;
  std::int16_t gain = 0;
};
struct Mp4Duration {
  Mp4Field movie;
  std::uint32_t timescale = 0;
  std::uint64_t track_span = 0;
  std::uint64_t media_duration = 0;
  std::uint32_t media_timescale = 0;
  std::optional<Mp4Field> edit;
  Mp4Field media_time;
  std::uint64_t empty = 0;
  bool edits_followed = true;
  bool fragmented = false;
  // The durations of the media's last sample and of the one before it, in the media's units.
  std::uint64_t last_sample = 0;
  std::uint64_t before_last_sample = 0;
  std::optional<Mp4OpusHead> opus;
};

// The length of an MP4 sound in frames at `rate`: the edit's duration (or the movie's after its
// empty edits). Durations in movie units are rounded (FFmpeg writes milliseconds); when the media
// after the edit's start ends within one movie unit of that, the media's end is the sound's. A
// fragmented file's is its media's from the edit's start on: the movie box was written before the
// fragments, and its durations do not count them.
std::uint64_t mp4_frames(const Mp4Duration& mp4, std::uint32_t rate);

// How much shorter, in frames at `rate`, an MP4 file's last sample lasts than the one before it:
// the rest of its last frame, for a codec whose frames are all of one length (AAC), which decodes
// that frame whole, as FFmpeg's decoding keeps it where no edit ends the sound inside it.
std::uint64_t mp4_last_frame_rest(const Mp4Duration& mp4, std::uint32_t rate);

// Where the sound's first frame lies in an MP4 file's media, in frames at `rate`: the edit's
// start (0 without an edit), which holds the encoder's priming.
std::uint64_t mp4_lead_in(const Mp4Duration& mp4, std::uint32_t rate);

// Reads `length` bytes at `offset` (fewer at the end of the file).
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// Finds the movie duration of an MP4 file of `size` bytes by walking its boxes (the movie box may
// stand after the sound data), and a fragmented file's fragments. Nothing when there is none.
std::optional<Mp4Duration> mp4_duration(const ReadAt& read, std::uint64_t size);

// An MP3 of files joined one after another (cat), each with its own Xing header, tags perhaps
// between them (an ID3v1 tag at a file's end, an ID3v2 tag at the next one's start, an APEv2 tag):
// what to drop from the whole. `first` is the first file's, whose first frame starts at
// `first_frame` in a file of `size` bytes. From each file's stated end the next file's header is
// looked for, as long as each counts its frames and bytes and its frames are of the first file's
// version and rate. The result has the first file's delay, the last file found's padding, the
// coded frames of all files found, and the bytes from the first frame to the last file's stated
// end; it is `first` when no file follows (or `first` does not count its frames and bytes).
Gapless mp3_joined(const ReadAt& read, std::uint64_t size, std::uint64_t first_frame, const Gapless& first);

// Whether an MP3's sound ends where the header of its last file says: `stated_end`, the end of
// the bytes that header counts (see mp3_joined), with the first frame at `first_frame` in a file
// of `size` bytes. The file holds those bytes, no frame runs on past them, and no run of frames
// (see mp3_frame_run_end) begins there or right after the tags that stand there (ID3v1, ID3v2,
// APEv2): such a run is sound no header counts (frames a header counted too few of, a file joined
// after without a header of its own). Bytes further on that happen to chain (noise, a picture)
// are no sound.
bool mp3_ends_as_stated(const ReadAt& read, std::uint64_t size, std::uint64_t first_frame,
                        std::uint64_t stated_end);

}  // namespace wug::decoding
