// A pipeline of a SoundDecoding, one for each lane of the sound (one for most files): the file's
// bytes through GStreamer's parsers, the sound's stream through its decoder and the conversion into
// an appsink, and the samples made into parts for the reader. A lane (decoding_lane.hpp) with the
// state its GStreamer elements share. Its methods are in pipeline_source.cpp (the byte source),
// pipeline_chain.cpp (the chain once the parsers have found a stream, the bus, the pipeline's start
// and end) and pipeline_parts.cpp (samples into parts). Private to the decoder engine.
// Thread: GStreamer's streaming threads run the callbacks, SoundDecoding's callers wait on the
// lane's `changed`; the fields from `audio_linked` on are guarded by the lane's lock, as the lane's
// own are (the atomics above them are read without it), and a lane takes its own lock before the
// next lane's, never in the opposite order.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoding/decoder_choice.hpp"
#include "decoding/decoding_lane.hpp"
#include "decoding/gapless.hpp"
#include "decoding/sound_decoding.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {

// Bytes the source hands the parsers at a time.
constexpr guint source_block = 256 * 1024;

struct ElementUnref {
  void operator()(GstElement* element) const { gst_object_unref(element); }
};

struct SoundDecoding::Pipeline : DecodingLane, std::enable_shared_from_this<SoundDecoding::Pipeline> {
  std::unique_ptr<ByteSource> source;
  Container container = Container::other;
  std::optional<Gapless> gapless;
  // An MP4's movie duration, and the same field as the demuxer reads it: longer by the span of
  // its track. The MP4 demuxer of GStreamer 1.22 ends a stream at the movie's duration measured
  // without the encoder's priming, and so drops the last AAC frame; the sound is held to the
  // length the file states (see place_of). (No more than the track's span: the demuxer takes a
  // track shorter than a fifth of the movie for a picture.) A fragmented file is not patched.
  std::optional<Mp4Duration> mp4;
  // The pre-skip of a Matroska file's Opus head, for wugopusdec (see matroska_opus_pre_skip).
  std::optional<std::uint32_t> opus_pre_skip;
  // Bytes put in place of the file's: where, and what.
  std::vector<std::pair<std::uint64_t, std::string>> patches;
  // An MP3 cut off inside a frame: where its bytes end and where that frame would end, both
  // counted from its first frame, as the parser's offsets are. The source completes the frame with
  // zeros for the parser, which hands on whole frames only; the decoder is handed the bytes that
  // came (see hand_on_what_came).
  struct CutFrame {
    std::uint64_t data_end = 0;
    std::uint64_t frame_end = 0;
  };
  std::optional<CutFrame> cut_frame;
  // Where the lane of the sound this pipeline decodes starts (see SoundDecoding::start): a lane
  // after the first seeks there.
  std::uint64_t start_frame = 0;
  // A lane after the first: its format comes from the first lane, and when it cannot serve it
  // gives way to the lane before it.
  bool later() const { return first_part > 0; }
  // The lane whose stretch starts where this one's ends (guarded by `mutex`): this one goes on
  // through that stretch when that lane gives way. A lane takes its own lock before the next
  // lane's, never in the opposite order; it tells the lane before it (`before`) when it ends or
  // gives way.
  std::shared_ptr<Pipeline> next;
  std::unique_ptr<GstElement, ElementUnref> bin;
  GstElement* appsrc = nullptr;  // owned by the bin
  GstElement* appsink = nullptr;
  GstElement* decoded_into = nullptr;  // where a decodebin's output goes
  GstElement* sound_in = nullptr;      // the queue the sound's stream goes into
  GstElement* filter = nullptr;        // the format handed out

  // Where the source reads next: only the source's callbacks touch it, one at a time (need_data on
  // its thread, seek_data under its stream lock).
  std::uint64_t read_offset = 0;
  // The end of the last read, for the parts' progress: the source thread writes it, the appsink's
  // streaming thread reads it (close_part), without the lock.
  std::atomic<std::uint64_t> bytes_read{0};
  // Whether the sound's first stream has handed on data: the parsers find the streams that play
  // together (the tracks of a file) before, and the next chain of an Ogg file after. Set by a pad
  // probe on a streaming thread without the lock, read with it held by the parsers' pad callback.
  std::atomic<bool> streaming{false};
  // A lane after the first hands its decoder nothing between its start and its move to its
  // stretch (see hold_decoder): the sound's packets are dropped before the decoder while it waits
  // and while it moves, and pass from the move's flush on. Set on the streaming threads.
  enum class StartHold { waiting, moving, passing };
  std::atomic<StartHold> start_hold{StartHold::waiting};

  // Everything below is guarded by the lane's `mutex`.
  bool audio_linked = false;
  // How many of the stream's decoders (decoders_for) are passed over, as they failed on the file,
  // and whether another is left to try.
  std::size_t decoders_passed = 0;
  bool more_decoders = false;
  std::string codec;  // the stream's caps name
  bool aac = false;   // the stream is AAC (MPEG-2 or MPEG-4 audio)
  bool prerolled = false;
  // A lane after the first whose decoder is held (hold_decoder): the demuxer hands on the sound's
  // packets, so the lane can be moved to its stretch.
  bool demuxed = false;
  std::uint64_t end_frame = UINT64_MAX;  // frames from here on are not this lane's
  bool format_known = false;
  DecodedFormat format;
  std::uint32_t source_channels = 0;
  bool planar = false;
  // How the lane finds where a sample's frames lie in the sound (see place_of): by their
  // timestamps, less the frames of the media before the sound (an MP4's edit), or, when not
  // `timed`, on from the frames before, less `to_skip` frames still to drop at the start.
  bool timed = false;
  std::uint64_t lead_in = 0;
  std::uint64_t to_skip = 0;
  // Frames the decoder gave, before any was dropped.
  std::uint64_t decoded = 0;
  // An MP3's last frames, held back until the end shows whether they are the encoder's padding
  // (the data ends where its header says) or sound (more data follows). Per channel.
  std::size_t hold = 0;
  std::vector<std::vector<float>> held;
  // An MP3 whose header counts its bytes: whether its frames end there, or where the header of the
  // last file joined after it says (see mp3_ends_as_stated); the source then ends there too.
  bool ends_as_stated = true;
  // Frames held after a break in the decoding, until their place is known (see hold_unsure).
  std::vector<std::vector<float>> unsure;
  bool torn_down = false;

  // The decoder failed, stalled or found nothing of the lane's stretch: a lane after the first
  // gives way (the parts it made are still taken from it), any other fails the decoding (lock
  // held).
  void cannot_serve_locked() override {
    if (!running()) return;
    if (!later()) {
      fail_locked(texts::not_a_sound);
      return;
    }
    current.reset();
    settle(Phase::gave_way);
  }

  void stop() override { tear_down(shared_from_this()); }

  // --- The source (pipeline_source.cpp): the file's bytes on request, at any offset --------------

  static void need_data(GstAppSrc* src, guint length, gpointer self);
  void patch(std::uint64_t offset, char* bytes, std::size_t count) const;
  static gboolean seek_data(GstAppSrc*, guint64 offset, gpointer self);

  // --- Building the chain once the parsers have found a stream (pipeline_chain.cpp) --------------

  static GstElement* make(const char* factory);
  void drop_stream(GstPad* pad);
  static void on_decoded_pad(GstElement*, GstPad* pad, gpointer self);
  static void on_parsed_pad(GstElement*, GstPad* pad, gpointer self);
  static GstPadProbeReturn on_first_data(GstPad*, GstPadProbeInfo*, gpointer self);
  bool continue_sound(GstPad* pad);
  static GstPadProbeReturn unmark_for_decoder(GstPad*, GstPadProbeInfo* info, gpointer);
  static GstPadProbeReturn hand_on_what_came(GstPad*, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn open_segment(GstPad*, GstPadProbeInfo* info, gpointer);
  void hold_decoder(GstElement* decoder);
  bool link_sound(GstPad* pad, const GstStructure* stream);
  static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer self);
  Status play(const std::shared_ptr<Pipeline>& self, bool paused);
  static void tear_down(std::shared_ptr<Pipeline> pipeline);

  // --- Samples into parts (pipeline_parts.cpp) ---------------------------------------------------

  void learn_format(GstCaps* caps);
  bool open_part();
  void close_part(std::unique_lock<std::mutex>& lock);
  static GstFlowReturn on_sample(GstAppSink* sink, gpointer self);
  template <typename At>
  void put(At at, std::size_t from, std::size_t stride, std::size_t count,
           std::unique_lock<std::mutex>& lock);
  std::int64_t place_of(GstBuffer* buffer, std::size_t frames);
  GstFlowReturn take_sample(GstSample* sample);
  template <typename At>
  bool hold_unsure(std::unique_lock<std::mutex>& lock, std::int64_t position, bool discont, At at,
                   std::size_t stride, std::size_t& from, std::size_t available);
  void let_go_unsure(std::unique_lock<std::mutex>& lock);
  bool place(std::unique_lock<std::mutex>& lock, std::int64_t position, std::size_t frames,
             std::size_t& from);
  void put_silence(std::unique_lock<std::mutex>& lock, std::uint64_t count);
  bool go_on_through_next(std::unique_lock<std::mutex>& lock);
  static GstFlowReturn on_preroll(GstAppSink*, gpointer self);
  static void on_eos(GstAppSink*, gpointer self);
  void finish_locked(std::unique_lock<std::mutex>& lock);
};

}  // namespace wug::decoding
