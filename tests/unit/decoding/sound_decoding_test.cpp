// The native decoder against FFmpeg: a short sound (3.3 s of a sine on the left and pink noise on
// the right, made with sox) is encoded with FFmpeg in each container family, decoded here and by
// FFmpeg, and compared: the length must be the sound's own (no encoder delay or padding, no
// resampling), and the samples FFmpeg's within the codec's tolerance.
#include "decoding/sound_decoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decoding/byte_source.hpp"
#include "decoding/decoded_part.hpp"
#include "decoding/g711_wav.hpp"
#include "decoding/gapless.hpp"
#include "decoding/sound_decodings.hpp"
#include "decoding/texts.hpp"
#include "lib/os_error.hpp"
#include "unit/decoding/decoding_checks.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug::decoding {
namespace {

using namespace checks;

struct Family {
  const char* name;
  const char* file;
  const char* encode;  // FFmpeg's options between input and output
  int rate;
  double tolerance;  // largest difference from FFmpeg's samples
  bool exact;        // whether the file states its length exactly
  // Whether the sound keeps its own length; a compressed WAV encoding fills its last block, and
  // then the length is FFmpeg's.
  bool own_length = true;
  // Whether the samples are compared with libopus's (opusdec --float), which decodes Opus here,
  // in place of FFmpeg's own decoder's.
  bool libopus = false;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

class DecodeFamily : public ::testing::TestWithParam<Family> {};

TEST_P(DecodeFamily, HasTheSoundsLengthAndFfmpegsSamples) {
  const Family& family = GetParam();
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "source.wav";
  const std::string encoded = folder / family.file;
  const std::string reference = folder / "reference.f32";
  const std::size_t frames = static_cast<std::size_t>(std::lround(3.3 * family.rate));
  ASSERT_TRUE(run("sox -n -r " + std::to_string(family.rate) + " -c 2 -b 16 " + source +
                  " synth 3.3 sine 440 pinknoise vol 0.5"));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + family.encode + " " + encoded));
  const std::string decoded_wav = folder / "libopus.wav";
  // Opus in another container: libopus's decoding of its packets remuxed to Ogg.
  const std::string ogg =
      std::string_view(family.file).ends_with(".opus") ? encoded : folder / "remuxed.opus";
  ASSERT_TRUE(!family.libopus || ogg == encoded ||
              run("ffmpeg -v error -y -i " + encoded + " -c:a copy -f ogg " + ogg));
  ASSERT_TRUE(!family.libopus || run("opusdec --quiet --float --rate 48000 " + ogg + " " + decoded_wav));
  ASSERT_TRUE(
      run("ffmpeg -v error -y -i " + (family.libopus ? decoded_wav : encoded) + " -f f32le " + reference));
  const std::string ffmpeg = file_bytes(reference);
  const auto* expected = reinterpret_cast<const float*>(ffmpeg.data());
  const std::size_t ffmpeg_frames = ffmpeg.size() / 8;

  auto decoded = decode(open_file(encoded));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->format.sample_rate, static_cast<std::uint32_t>(family.rate));
  ASSERT_EQ(decoded->format.channels, 2u);
  EXPECT_EQ(decoded->format.exact, family.exact);
  if (family.exact) {
    EXPECT_EQ(decoded->format.frames, frames);
  }
  ASSERT_EQ(decoded->channels[0].size(), family.own_length ? frames : ffmpeg_frames);
  EXPECT_LE(largest_difference(*decoded, expected, std::min(frames, ffmpeg_frames)), family.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Families, DecodeFamily,
    ::testing::Values(
        // A 44.1 kHz MP3 keeps its rate; LAME's delay and padding come off.
        Family{"Mp3", "a.mp3", "-c:a libmp3lame -b:a 128k", 44100, 1e-5, true},
        // The edit list drops AAC's priming and the padding of its last frame.
        Family{"M4a", "a.m4a", "-c:a aac -b:a 128k", 48000, 1e-5, true},
        // libvorbis's decoder against FFmpeg's own: the same sound to within rounding.
        Family{"OggVorbis", "a.ogg", "-c:a libvorbis -q:a 5", 48000, 2e-3, true},
        // Ogg Opus as libopus decodes it (FFmpeg's own decoder is up to 1.2e-4 from it here).
        Family{"OggOpus", "a.opus", "-c:a libopus -b:a 96k", 48000, 1e-6, true, true, true},
        Family{"Flac", "a.flac", "-c:a flac", 48000, 0, true},
        // Matroska states its length in milliseconds: not exact, yet the sound comes whole. Its Opus
        // is libopus's too.
        Family{"WebmOpus", "a.webm", "-c:a libopus -b:a 96k", 48000, 1e-6, false, true, true},
        // A WAV encoding the page's reader does not take, decoded by whatever GStreamer ranks first.
        Family{"ImaAdpcmWav", "a.wav", "-c:a adpcm_ima_wav", 48000, 1e-5, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDecoding, KeepsEightChannelsOfTenAndTheirExactSamples) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string wav = folder / "ten.wav";
  // Ten channels of 16-bit PCM: the page's WAV reader refuses more than 8, so they come here.
  ASSERT_TRUE(run("sox -n -r 8000 -c 10 -b 16 " + wav + " synth 0.5 sine 100-900"));
  auto decoded = decode(open_file(wav));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->format.channels, 8u);
  ASSERT_EQ(decoded->channels[7].size(), 4000u);
  const std::string bytes = file_bytes(wav);
  const std::size_t data = bytes.find("data") + 8;
  for (std::size_t f = 0; f < 4000; f += 97) {
    for (std::size_t c = 0; c < 8; ++c) {
      std::int16_t sample = 0;
      std::memcpy(&sample, &bytes[data + 2 * (10 * f + c)], 2);
      ASSERT_EQ(decoded->channels[c][f], sample / 32768.0f) << "frame " << f << " channel " << c;
    }
  }
}

// G.711 WAV files of any channel count (GStreamer's own decoders take one or two): every code's
// value is the one FFmpeg gives, and an 8-channel mu-law and a 3-channel A-law file decode to
// FFmpeg's samples exactly.
TEST(SoundDecoding, G711WavOfAnyChannelCountIsFfmpegsSamples) {
  testing::TemporaryFolder folder("wug-decoding");
  struct Case {
    const char* name;
    const char* make;  // the command that makes the file, given its path
  };
  const Case cases[] = {
      {"mulaw8.wav", "sox -n -r 8000 -c 8 -e mu-law {} synth 0.7 sine 100-900 pinknoise"},
      {"alaw3.wav",
       "ffmpeg -v error -y -f lavfi -i sine=f=330:d=0.7 -f lavfi -i anoisesrc=d=0.7 -f lavfi -i "
       "sine=f=990:d=0.7 -filter_complex amerge=inputs=3 -c:a pcm_alaw {}"},
      {"mulaw2.wav", "sox -n -r 16000 -c 2 -e mu-law {} synth 0.3 sine 440 pinknoise"},
  };
  for (const Case& c : cases) {
    const std::string wav = folder / c.name;
    std::string make = c.make;
    make.replace(make.find("{}"), 2, wav);
    ASSERT_TRUE(run(make)) << make;
    const std::string reference = folder / "reference.f32";
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + wav + " -f f32le " + reference));
    const std::string ffmpeg = file_bytes(reference);
    auto decoded = decode(open_file(wav));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    const std::size_t channels = decoded->format.channels;
    ASSERT_EQ(ffmpeg.size(), 4 * channels * decoded->channels[0].size()) << c.name;
    const auto* expected = reinterpret_cast<const float*>(ffmpeg.data());
    for (std::size_t f = 0; f < decoded->channels[0].size(); ++f) {
      for (std::size_t ch = 0; ch < channels; ++ch) {
        ASSERT_EQ(decoded->channels[ch][f], expected[f * channels + ch]) << c.name << " frame " << f;
      }
    }
  }
  for (const bool a_law : {false, true}) {
    // Every code, read back by FFmpeg as 16-bit.
    std::string codes(256, '\0');
    for (int code = 0; code < 256; ++code) codes[code] = static_cast<char>(code);
    const std::string raw = folder / "codes.raw";
    const std::string pcm = folder / "codes.s16";
    std::ofstream(raw, std::ios::binary) << codes;
    ASSERT_TRUE(run(std::string("ffmpeg -v error -y -f ") + (a_law ? "alaw" : "mulaw") +
                    " -ar 8000 -ac 1 -i " + raw + " -f s16le " + pcm));
    const std::string values = file_bytes(pcm);
    ASSERT_EQ(values.size(), 512u);
    for (int code = 0; code < 256; ++code) {
      std::int16_t value = 0;
      std::memcpy(&value, &values[2 * code], 2);
      ASSERT_EQ(g711_value(static_cast<unsigned char>(code), a_law), value)
          << (a_law ? "A-law " : "mu-law ") << code;
    }
  }
}

// The widened bytes are the same however they are read: from an odd offset, a byte at a time
// across the header's end and the sound data, and past what follows it.
TEST(SoundDecoding, AWidenedG711FileReadsTheSameInAnyPieces) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string wav = folder / "mulaw.wav";
  ASSERT_TRUE(run("sox -n -r 8000 -c 3 -e mu-law " + wav + " synth 0.05 sine 440"));
  // Something after the sound data, which moves along with it.
  std::ofstream(wav, std::ios::binary | std::ios::app) << std::string("LIST\x04\0\0\0abcd", 12);
  auto widened = widen_g711_wav(open_file(wav));
  ASSERT_NE(widened->size(), std::filesystem::file_size(wav));
  std::string whole(widened->size(), '\0');
  ASSERT_EQ(*widened->read(0, whole), whole.size());
  EXPECT_EQ(whole.substr(whole.size() - 12), std::string("LIST\x04\0\0\0abcd", 12));
  EXPECT_EQ(whole.substr(0, widened->head().size()), std::string(widened->head()));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    std::string pieces;
    for (std::uint64_t at = 0; at < whole.size(); at += piece) {
      std::string part(piece, '\0');
      auto got = widened->read(at, part);
      ASSERT_TRUE(got);
      pieces += part.substr(0, *got);
    }
    ASSERT_EQ(pieces, whole) << "pieces of " << piece;
  }
}

TEST(SoundDecoding, ALongSoundComesInManyPartsWhileOnlyAFewWaitAhead) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "long.flac";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 120 sine 440 pinknoise"));
  auto decoded = decode(open_file(flac));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->channels[1].size(), 120u * 48000u);
  EXPECT_EQ(decoded->parts, (120u * 48000u + part_frames(2) - 1) / part_frames(2));
}

TEST(SoundDecoding, WhatIsNoSoundFailsAtOnceWithTheOneText) {
  const std::vector<std::string> inputs = {
      std::string("This is a text file, not a sound.\n"),
      std::string(4096, '\0'),
      // A WAV header whose format chunk names no encoding anyone knows.
      std::string("RIFF\x24\x10\0\0WAVEfmt "
                  "\x10\0\0\0\x34\x12\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\x10\0\0",
                  44) +
          std::string(4096, '\x55'),
  };
  // "At once" is told from "when the decoder was given up": the stall limit is made long, and
  // each refusal must come well before it, on a loaded machine and under the sanitizers too.
  DecodingLimits limits;
  limits.stall = std::chrono::seconds(60);
  for (const auto& input : inputs) {
    auto owner = std::make_shared<const std::string>(input);
    const auto began = std::chrono::steady_clock::now();
    auto started = SoundDecoding::start(memory_source(owner, *owner), limits);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), texts::not_a_sound);
    EXPECT_LT(took, limits.stall / 3);
  }
}

TEST(Mp3Gapless, ReadsTheLameTagAfterAnId3Tag) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string mp3 = folder / "tagged.mp3";
  ASSERT_TRUE(run("sox -n -r 44100 -c 1 " + folder / "s.wav" + " synth 1 sine 440"));
  ASSERT_TRUE(
      run("ffmpeg -v error -y -i " + folder / "s.wav" + " -c:a libmp3lame -metadata title=Tune " + mp3));
  const std::string bytes = file_bytes(mp3);
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  auto gapless = mp3_gapless(bytes);
  ASSERT_TRUE(gapless);
  ASSERT_TRUE(gapless->coded_frames);
  // 44,100 frames of sound between the delay and the padding.
  EXPECT_EQ(*gapless->coded_frames - gapless->start - gapless->end, 44100u);
  EXPECT_FALSE(mp3_gapless(bytes.substr(0, 20)));
  EXPECT_FALSE(mp3_gapless("ID3"));
}

// Music files carry cover pictures in their ID3 tag, often longer than the head read first: the
// encoder's delay and padding still come off.
TEST(Mp3Gapless, AnMp3WithALongPictureTagKeepsItsLength) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string picture = folder / "cover.png";
  const std::string mp3 = folder / "pictured.mp3";
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 " + folder / "s.wav" + " synth 2 sine 440"));
  ASSERT_TRUE(
      run("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=640x640,geq=random(1)*255:128:128\" -frames:v 1 " +
          picture));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + folder / "s.wav" + " -i " + picture +
                  " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -id3v2_version 3 " + mp3));
  const std::string bytes = file_bytes(mp3);
  ASSERT_GT(mp3_first_frame(bytes), 256u * 1024u);
  auto decoded = decode(open_file(mp3));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->format.exact);
  EXPECT_EQ(decoded->channels[0].size(), 88200u);
}

// An MP3's sound ends where its header says unless a run of frames begins right there, or right
// after a tag there: bytes further on that happen to chain are no sound. Neither a file cut short
// nor a header whose count of bytes ends inside a frame tells where the sound ends; one that
// counts a tag after the frames still does.
TEST(Mp3Gapless, TheSoundEndsAsStatedUnlessFramesGoOnFromThere) {
  testing::TemporaryFolder folder("wug-decoding");
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 " + folder / "s.wav" + " synth 2 sine 440"));
  ASSERT_TRUE(run("lame --quiet -b 128 " + folder / "s.wav" + " " + folder / "a.mp3"));
  ASSERT_TRUE(run("lame --quiet -b 128 -t " + folder / "s.wav" + " " + folder / "bare.mp3"));
  const std::string mp3 = file_bytes(folder / "a.mp3");
  const std::string bare = file_bytes(folder / "bare.mp3");
  auto gapless = mp3_gapless(mp3);
  ASSERT_TRUE(gapless && gapless->coded_bytes);
  const std::uint64_t end = *gapless->coded_bytes;
  ASSERT_EQ(end, mp3.size());
  // Three made-up frames of 417 bytes, each one's header where the one before ends.
  std::string chained;
  for (int k = 0; k < 3; ++k) chained += std::string("\xff\xfb\x90\x64") + std::string(413, 'U');
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t stated_end;
    bool as_stated;
  };
  const Case cases[] = {
      {"alone", mp3, end, true},
      {"then noise that chains further on", mp3 + std::string(300, 'U') + chained, end, true},
      {"then frames that chain from its end", mp3 + chained, end, false},
      {"then a file without a header after an ID3v1 tag", mp3 + id3v1 + bare, end, false},
      {"cut short", mp3.substr(0, mp3.size() - 100), end, false},
      {"stated to end inside a frame", mp3, end - 100, false},
      {"stated to end after a tag that follows its frames", mp3 + id3v1, end + id3v1.size(), true},
  };
  for (const Case& c : cases) {
    const ReadAt read = [&](std::uint64_t offset, std::size_t length) {
      return offset < c.bytes.size() ? c.bytes.substr(offset, length) : std::string();
    };
    EXPECT_EQ(mp3_ends_as_stated(read, c.bytes.size(), 0, c.stated_end), c.as_stated) << c.name;
  }
}

// What follows an ID3 tag tells the container: a tag is free text, and one that holds FLAC's
// four-byte mark does not make the MP3 after it a FLAC file (whose encoder delay would stay),
// while a FLAC file after a tag is still FLAC.
TEST(Mp3Gapless, WhatFollowsAnId3TagTellsTheContainer) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string mp3 = folder / "marked.mp3";
  const std::string flac = folder / "s.flac";
  ASSERT_TRUE(run("sox -n -r 44100 -c 1 " + folder / "s.wav" + " synth 1 sine 440"));
  ASSERT_TRUE(
      run("ffmpeg -v error -y -i " + folder / "s.wav" + " -c:a libmp3lame -metadata title=fLaC " + mp3));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + folder / "s.wav" + " " + flac));
  const std::string tagged_mp3 = file_bytes(mp3);
  ASSERT_NE(tagged_mp3.find("fLaC"), std::string::npos);
  const std::string tagged_flac = tagged_mp3.substr(0, mp3_first_frame(tagged_mp3)) + file_bytes(flac);
  for (const auto& [name, bytes] : {std::pair{"mp3", tagged_mp3}, std::pair{"flac", tagged_flac}}) {
    auto owner = std::make_shared<const std::string>(bytes);
    auto decoded = decode(memory_source(owner, *owner));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(decoded->format.exact);
    EXPECT_EQ(decoded->channels[0].size(), 44100u) << name;
  }
}

// The page asks for a few parts at once; the answers may be served in any order, and every
// request gets its own part, or the end once the sound has ended.
TEST(SoundDecodings, AnswersPartsAskedAheadInAnyOrder) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "ahead.flac";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 30 sine 440 pinknoise"));
  const std::string bytes = file_bytes(flac);
  for (int round = 0; round < 20; ++round) {
    SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
    auto started = decode_sound_bytes_blocking(decodings, bytes);
    ASSERT_TRUE(started) << started.error();
    const auto id = nlohmann::json::parse(*started)["id"].get<std::uint64_t>();
    const std::uint64_t parts = (30u * 48000u + part_frames(2) - 1) / part_frames(2);
    std::vector<std::future<Result<std::optional<shell::SharedBytes>>>> asked;
    for (std::uint64_t index = parts + 2; index-- > 0;) {
      asked.push_back(std::async(std::launch::async,
                                 [&, index] { return read_decoded_part_blocking(decodings, id, index); }));
    }
    std::size_t frames = 0;
    std::size_t ends = 0;
    for (auto& answer : asked) {
      auto part = answer.get();
      ASSERT_TRUE(part) << part.error();
      if (!*part) {
        ++ends;
        continue;
      }
      std::uint32_t count = 0;
      std::memcpy(&count, (*part)->view()->data(), 4);
      frames += count;
    }
    EXPECT_EQ(frames, 30u * 48000u);
    EXPECT_EQ(ends, 2u);
  }
}

// A file that stops handing out bytes once it has handed out `stop` of them (reads of its last
// 64 KiB apart), until it is let go, as a hung device or a
// decoder that no longer asks would.
class StallingSource final : public ByteSource {
 public:
  StallingSource(std::string bytes, std::size_t stop) : bytes_(std::move(bytes)), stop_(stop) {
    head_ = std::string_view(bytes_).substr(0, 4096);
  }
  std::uint64_t size() const override { return bytes_.size(); }
  std::unique_ptr<ByteSource> another() const override { return nullptr; }
  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    // The parsers look at the file's end (for tags) before they start: that part reads.
    if (served_ + into.size() > stop_ && offset + 65536 < bytes_.size()) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return go_; });
    }
    const std::size_t count =
        std::min<std::size_t>(into.size(), bytes_.size() - std::min<std::size_t>(offset, bytes_.size()));
    std::memcpy(into.data(), bytes_.data() + offset, count);
    served_ += count;
    return count;
  }
  static void release() {
    std::lock_guard lock(mutex_);
    go_ = true;
    released_.notify_all();
  }

 private:
  std::string bytes_;
  std::size_t stop_;
  std::size_t served_ = 0;
  static inline std::mutex mutex_;
  static inline std::condition_variable released_;
  static inline bool go_ = false;
};

// A read that hangs (a device that stopped answering) is no verdict on the file: the decoding
// waits for it past the stall limit, and ending the decoding does not wait for the stuck read.
// The read hangs after the first parts (the start waits for the first).
TEST(SoundDecoding, AHungReadIsNoVerdictAndEndingDoesNotWaitForIt) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "stalls.flac";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 120 sine 440 pinknoise"));
  DecodingLimits limits;
  limits.stall = std::chrono::milliseconds(500);
  auto started = SoundDecoding::start(std::make_unique<StallingSource>(file_bytes(flac), 4 << 20), limits);
  ASSERT_TRUE(started) << started.error();
  SoundDecoding& decoding = **started;
  auto taken = std::async(std::launch::async, [&] {
    for (std::uint64_t index = 0;; ++index) {
      auto part = decoding.take_part(index);
      if (!part || !*part) return part;
    }
  });
  EXPECT_EQ(taken.wait_for(limits.stall * 3), std::future_status::timeout) << "the hung read was a verdict";
  // The read stays hung until it is let go: an end that waited for it would not come back before
  // then (it is let go after a long wait, so that such a fault fails here instead of hanging).
  auto ended = std::async(std::launch::async, [&] { decoding.end(); });
  const bool ended_while_hung = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended_while_hung) StallingSource::release();
  ended.get();
  EXPECT_TRUE(ended_while_hung) << "ending waited for the hung read";
  auto part = taken.get();
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error(), texts::no_such_decoding);
  started->reset();
  StallingSource::release();
}

// A real file whose reads go wrong at byte `at`: every read that covers it fails as a failing
// disk's does, or (with `slow`) the first such read takes that long, as a network mount or a
// disk waking up may.
class TroubledFile final : public ByteSource {
 public:
  TroubledFile(const std::string& path, std::uint64_t at, std::chrono::milliseconds slow = {})
      : file_(open_file(path)), at_(at), slow_(slow) {
    head_ = file_->head();
  }
  std::uint64_t size() const override { return file_->size(); }
  std::unique_ptr<ByteSource> another() const override { return nullptr; }
  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    if (offset <= at_ && at_ < offset + into.size()) {
      if (slow_.count() == 0) return fail(os_error_text(EIO));
      if (!slept_) std::this_thread::sleep_for(slow_);
      slept_ = true;
    }
    return file_->read(offset, into);
  }

 private:
  std::unique_ptr<ByteSource> file_;
  std::uint64_t at_;
  std::chrono::milliseconds slow_;
  bool slept_ = false;
};

// FLAC through GStreamer, Ogg Opus through libopusfile.
TEST(SoundDecoding, AReadErrorFailsWithTheSystemsReasonNotAShorterSound) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "source.wav";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + source + " synth 30 sine 440 pinknoise"));
  for (const char* name : {"failing.flac", "failing.opus"}) {
    const std::string file = folder / name;
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + file));
    const std::uint64_t size = file_bytes(file).size();
    // Early (before the sound's format is known) and midway (after parts were handed out).
    for (const std::uint64_t at : {std::uint64_t{8192}, size / 2}) {
      auto decoded = decode(std::make_unique<TroubledFile>(file, at));
      ASSERT_FALSE(decoded) << "a sound of " << decoded->channels[0].size() << " frames, failing at " << at
                            << " of " << name;
      EXPECT_EQ(decoded.error(), os_error_text(EIO)) << name;
    }
  }
}

TEST(SoundDecoding, AReadSlowerThanTheStallLimitIsNoVerdict) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "slow.flac";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 30 sine 440 pinknoise"));
  const DecodingLimits limits;
  auto decoded = decode(std::make_unique<TroubledFile>(flac, file_bytes(flac).size() / 2,
                                                       limits.stall + std::chrono::seconds(1)));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->channels[1].size(), 30u * 48000u);
}

// A long FLAC, Ogg Vorbis or AAC in MP4 file is decoded in lanes, three stretches at once: put
// together, the stretches are the sound, sample for sample, across every boundary. (FFmpeg's AAC
// encoder codes noise-like bands as noise for the decoder to make by default; a lane makes other
// noise of the same band than a decoding from the start does, so this file has none.)
TEST(SoundDecoding, LanesOfALongFileMeetWithoutAGapOrAnOverlap) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "long.wav";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + source + " synth 300 sine 440 pinknoise vol 0.5"));
  const std::size_t frames = 300 * 48000;
  struct Case {
    const char* file;
    const char* encode;
    double tolerance;
  };
  for (const Case& c : {Case{"long.flac", "-c:a flac", 0}, Case{"long.ogg", "-c:a libvorbis -q:a 5", 2e-3},
                        Case{"long.m4a", "-c:a aac -b:a 128k -aac_pns 0", 1e-5}}) {
    const std::string encoded = folder / c.file;
    const std::string reference = folder / "reference.f32";
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + c.encode + " " + encoded));
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + encoded + " -f f32le " + reference));
    const std::string ffmpeg = file_bytes(reference);
    const auto* expected = reinterpret_cast<const float*>(ffmpeg.data());
    auto started = SoundDecoding::start(open_file(encoded));
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)->lanes().size(), 3u) << c.file;
    auto decoded = decode(**started);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->channels[1].size(), frames) << c.file;
    EXPECT_LE(largest_difference(*decoded, expected, frames), c.tolerance) << c.file;
  }
}

// Takes a decoding's parts as the page does: each lane from its own thread, from its first part
// until its end (the next lane's first part, or the empty answer). The sound is the parts up to
// the first one missing; every lane after the first that ended early must have ended with no
// parts past that point.
Result<Decoded> decode_lane_by_lane(SoundDecoding& decoding) {
  const std::vector<std::uint64_t> lanes = decoding.lanes();
  std::vector<std::future<Result<std::vector<shell::SharedBytes>>>> taken;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    const std::uint64_t end = k + 1 < lanes.size() ? lanes[k + 1] : UINT64_MAX;
    taken.push_back(std::async(std::launch::async, [&decoding, first = lanes[k], end] {
      std::vector<shell::SharedBytes> parts;
      for (std::uint64_t index = first; index < end; ++index) {
        auto part = decoding.take_part(index);
        if (!part) return Result<std::vector<shell::SharedBytes>>(fail(part.error()));
        if (!*part) break;
        parts.push_back(std::move(**part));
      }
      return Result<std::vector<shell::SharedBytes>>(std::move(parts));
    }));
  }
  Decoded decoded;
  decoded.format = decoding.format();
  decoded.channels.resize(decoded.format.channels);
  bool ended = false;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    auto parts = taken[k].get();
    if (!parts) return fail(parts.error());
    if (ended && !parts->empty()) return fail("a lane handed out parts after the sound had ended");
    for (auto& part : *parts) {
      auto bytes = part.view();
      std::uint32_t frames = 0;
      std::memcpy(&frames, bytes->data(), 4);
      const auto* samples = reinterpret_cast<const float*>(bytes->data() + part_header_bytes);
      for (std::size_t c = 0; c < decoded.channels.size(); ++c) {
        decoded.channels[c].insert(decoded.channels[c].end(), samples + c * frames,
                                   samples + (c + 1) * frames);
      }
      ++decoded.parts;
    }
    const std::uint64_t end = k + 1 < lanes.size() ? lanes[k + 1] : UINT64_MAX;
    if (k + 1 < lanes.size() && lanes[k] + parts->size() < end) ended = true;
  }
  return decoded;
}

// A partial download: a long FLAC, Ogg Vorbis or MP4 (its index first, as for streaming, or in
// fragments, as a recording that stopped) file cut at half opens with what its data holds
// (FFmpeg's decoding of the same bytes), though its header states the whole length and its lanes
// were planned for it; the lanes past the real end end with no parts.
TEST(SoundDecoding, ALongFileCutShortOpensAsFarAsItsDataGoes) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "long.wav";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + source + " synth 300 sine 440 pinknoise vol 0.5"));
  struct Case {
    const char* file;
    const char* encode;
    double tolerance;
  };
  for (const Case& c :
       {Case{"long.flac", "-c:a flac", 0}, Case{"long.ogg", "-c:a libvorbis -q:a 5", 2e-3},
        Case{"long.m4a", "-c:a aac -b:a 128k -aac_pns 0 -movflags +faststart", 1e-5},
        Case{"fragments.m4a", "-c:a aac -b:a 128k -aac_pns 0 -movflags +frag_keyframe -frag_duration 2000000",
             1e-5}}) {
    const std::string encoded = folder / c.file;
    const std::string cut = folder / (std::string("cut-") + c.file);
    const std::string reference = folder / "reference.f32";
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + c.encode + " " + encoded));
    const std::string whole = file_bytes(encoded);
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    ASSERT_TRUE(run("ffmpeg -v quiet -y -i " + cut + " -f f32le " + reference));
    const std::string ffmpeg = file_bytes(reference);
    const auto* expected = reinterpret_cast<const float*>(ffmpeg.data());
    const std::size_t frames = ffmpeg.size() / 8;
    ASSERT_GT(frames, 140u * 48000u) << c.file;
    auto started = SoundDecoding::start(open_file(cut));
    ASSERT_TRUE(started) << started.error() << " " << c.file;
    auto decoded = decode_lane_by_lane(**started);
    ASSERT_TRUE(decoded) << decoded.error() << " " << c.file;
    ASSERT_EQ(decoded->channels[1].size(), frames) << c.file;
    EXPECT_LE(largest_difference(*decoded, expected, frames), c.tolerance) << c.file;
  }
}

// FFmpeg's AAC encoder codes noise-like bands as noise for the decoder to make (PNS), and a
// decoder's noise goes on from the noise it made before. A long file full of them, decoded in lanes
// side by side, gives the same samples on every open: what a later lane's decoder made before it
// was moved to its stretch does not hang on how long the move took.
TEST(SoundDecoding, ALongAacFileWithNoiseCodedBandsGivesTheSameSamplesOnEveryOpen) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "noise.wav";
  const std::string m4a = folder / "noise.m4a";
  // Ten minutes of mono, long enough for lanes; white noise at a low bitrate is coded as noise.
  ASSERT_TRUE(run("sox -R -n -r 44100 -c 1 -b 16 " + source + " synth 600 whitenoise vol 0.3"));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " -c:a aac -b:a 32k " + m4a));
  std::optional<std::vector<float>> first;
  for (int open = 0, again = 0; open < 3; ++open) {
    auto started = SoundDecoding::start(open_file(m4a));
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)->lanes().size(), 3u);
    auto decoded = decode_lane_by_lane(**started);
    ASSERT_TRUE(decoded) << decoded.error();
    // A lane that could not start (a loaded machine may keep it from its stretch) gives way, and
    // the lane before makes its stretch with noise of its own: such an open tells nothing of how
    // the lanes' noise starts, and is made again.
    if ((*started)->gave_way() && ++again < 5) {
      --open;
      continue;
    }
    std::vector<float>& samples = decoded->channels[0];
    ASSERT_EQ(samples.size(), 600u * 44100u);
    if (!first) {
      first = std::move(samples);
      continue;
    }
    const auto same = static_cast<std::size_t>(
        std::mismatch(samples.begin(), samples.end(), first->begin()).first - samples.begin());
    EXPECT_EQ(same, samples.size()) << "open " << open << " differs from the first from frame " << same;
  }
}

// A film whose sound starts later than its picture: its file holds the picture's first frames
// before any of the sound's. The later lanes, which wait paused for their move to their stretch,
// start at once (a paused sink would hold the demuxer at the picture's first frame, and the lanes
// would wait out the stall limit and give way), and the lanes meet as one lane.
TEST(SoundDecoding, AFilmsLaterLanesStartThoughItsPictureComesFirst) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "source.wav";
  const std::string film = folder / "film.mp4";
  const std::string reference = folder / "reference.f32";
  ASSERT_TRUE(run("sox -R -n -r 44100 -c 2 -b 16 " + source + " synth 300 pinknoise sine mix 440 vol 0.5"));
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i color=s=64x64:r=5:d=300 -itsoffset 0.5 -i " + source +
                  " -c:v mpeg4 -c:a aac -aac_pns 0 -shortest " + film));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + film + " -map 0:a -f f32le " + reference));
  const std::string ffmpeg = file_bytes(reference);
  const std::size_t frames = ffmpeg.size() / 8;
  // A stall limit far beyond the start's time: a lane that waits it out shows in the time taken.
  DecodingLimits limits;
  limits.stall = std::chrono::seconds(100);
  const auto begun = std::chrono::steady_clock::now();
  auto started = SoundDecoding::start(open_file(film), limits);
  const auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ((*started)->lanes().size(), 3u);
  EXPECT_LT(took, limits.stall / 2);
  auto decoded = decode_lane_by_lane(**started);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->channels[1].size(), frames);
  EXPECT_LE(largest_difference(*decoded, reinterpret_cast<const float*>(ffmpeg.data()), frames), 1e-5);
}

// Bytes damaged inside the first lane's stretch of a long FLAC or Ogg Vorbis file: the frames the
// damage took become silence, and every other frame is the sound's own, in its place (Vorbis
// stamps the frames it decodes after the damage as if none were lost, until the next page's time);
// nothing is handed out twice and the sound is no longer than the file states.
TEST(SoundDecoding, DamageInALaneLeavesSilenceAndRepeatsNothing) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string source = folder / "long.wav";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + source + " synth 300 sine 440 pinknoise vol 0.5"));
  struct Case {
    const char* file;
    const char* encode;
    double tolerance;  // from FFmpeg's decoding of the undamaged file
    std::size_t damaged;
    std::size_t silence;  // the most silence the damage may leave
  };
  for (const Case& c : {Case{"damaged.flac", "-c:a flac", 0, 16384, 48000},
                        Case{"damaged.ogg", "-c:a libvorbis -q:a 5", 2e-3, 65536, 6 * 48000}}) {
    const std::string encoded = folder / c.file;
    const std::string reference = folder / "reference.f32";
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + source + " " + c.encode + " " + encoded));
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + encoded + " -f f32le " + reference));
    std::string bytes = file_bytes(encoded);
    for (std::size_t i = bytes.size() / 5; i < bytes.size() / 5 + c.damaged; ++i)
      bytes[i] = static_cast<char>(i * 37);
    std::ofstream(encoded, std::ios::binary) << bytes;
    const std::string samples = file_bytes(reference);
    const auto* expected = reinterpret_cast<const float*>(samples.data());
    auto started = SoundDecoding::start(open_file(encoded));
    ASSERT_TRUE(started) << started.error() << " " << c.file;
    ASSERT_EQ((*started)->lanes().size(), 3u) << c.file;
    auto decoded = decode(**started);
    ASSERT_TRUE(decoded) << decoded.error() << " " << c.file;
    const std::size_t frames = decoded->channels[0].size();
    EXPECT_LE(frames, 300u * 48000u) << c.file;
    std::size_t silent = 0;
    std::size_t misplaced = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      const float left = decoded->channels[0][f];
      const float right = decoded->channels[1][f];
      if (std::abs(left - expected[2 * f]) <= c.tolerance &&
          std::abs(right - expected[2 * f + 1]) <= c.tolerance)
        continue;
      if (left == 0 && right == 0) {
        ++silent;
      } else {
        ++misplaced;
      }
    }
    EXPECT_EQ(misplaced, 0u) << c.file;
    EXPECT_GT(silent, 0u) << c.file << ": the damage took nothing";
    EXPECT_LT(silent, c.silence) << c.file << ": more silence than the damage took";
  }
}

// A real file whose other readers (the later lanes') see only its first MiB and zeros after it:
// those lanes find nothing of their stretches, and the first lane decodes the whole sound.
class FirstLaneOnly final : public ByteSource {
 public:
  FirstLaneOnly(std::unique_ptr<ByteSource> file, bool blind) : file_(std::move(file)), blind_(blind) {
    head_ = file_->head();
  }
  std::uint64_t size() const override { return file_->size(); }
  std::unique_ptr<ByteSource> another() const override {
    return std::make_unique<FirstLaneOnly>(file_->another(), true);
  }
  Result<std::size_t> read(std::uint64_t offset, std::span<char> into) override {
    auto got = file_->read(offset, into);
    constexpr std::uint64_t seen = 1 << 20;
    if (got && blind_ && offset + *got > seen) {
      const std::uint64_t from = std::max(offset, seen) - offset;
      std::memset(into.data() + from, 0, *got - from);
    }
    return got;
  }

 private:
  std::unique_ptr<ByteSource> file_;
  bool blind_;
};

TEST(SoundDecoding, ALaneThatCannotServeGivesWayToTheLaneBefore) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "lanes.flac";
  const std::string reference = folder / "reference.f32";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 300 sine 440 pinknoise vol 0.5"));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + flac + " -f f32le " + reference));
  const std::string samples = file_bytes(reference);
  const auto* expected = reinterpret_cast<const float*>(samples.data());
  auto started = SoundDecoding::start(std::make_unique<FirstLaneOnly>(open_file(flac), false));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->lanes().size(), 3u);
  auto decoded = decode_lane_by_lane(**started);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->channels[0].size(), 300u * 48000u);
  for (std::size_t f = 0; f < 300u * 48000u; ++f) {
    ASSERT_EQ(decoded->channels[0][f], expected[2 * f]) << "frame " << f;
    ASSERT_EQ(decoded->channels[1][f], expected[2 * f + 1]) << "frame " << f;
  }
}

// A long chained Ogg file (two long Vorbis files joined): each chain starts its time again, so no
// lane could find its stretch by time; the file is decoded whole, one chain after the other.
TEST(SoundDecoding, ALongChainedOggFileComesWhole) {
  testing::TemporaryFolder folder("wug-decoding");
  std::vector<std::string> references;
  std::string joined;
  for (const char* tone : {"440", "660"}) {
    const std::string wav = folder / (std::string(tone) + ".wav");
    const std::string ogg = folder / (std::string(tone) + ".ogg");
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 150 sine " + tone + " pinknoise vol 0.5"));
    ASSERT_TRUE(run("oggenc -Q -o " + ogg + " " + wav));
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + ogg + " -f f32le " + ogg + ".f32"));
    references.push_back(file_bytes(ogg + ".f32"));
    joined += file_bytes(ogg);
  }
  const std::string chained = folder / "chained.ogg";
  std::ofstream(chained, std::ios::binary) << joined;
  auto started = SoundDecoding::start(open_file(chained));
  ASSERT_TRUE(started) << started.error();
  auto decoded = decode_lane_by_lane(**started);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->channels[0].size(), 2u * 150u * 48000u);
  for (std::size_t chain = 0; chain < 2; ++chain) {
    const auto* expected = reinterpret_cast<const float*>(references[chain].data());
    EXPECT_LE(largest_difference(*decoded, expected, 150u * 48000u, chain * 150u * 48000u), 2e-3) << chain;
  }
}

// Starts decoding `file` as the page does, by its path; the decoding's id and the first part of
// each of its lanes, which must be three.
struct InLanes {
  std::uint64_t id;
  std::vector<std::uint64_t> lanes;
};
Result<InLanes> start_in_lanes(SoundDecodings& decodings, const std::string& file) {
  sounds::SoundFiles allowed;
  auto started = decode_sound_file_blocking(decodings, allowed, file);
  if (!started) return fail(started.error());
  const auto answer = nlohmann::json::parse(*started);
  InLanes in_lanes{answer["id"].get<std::uint64_t>(), answer["lanes"].get<std::vector<std::uint64_t>>()};
  if (in_lanes.lanes.size() != 3) return fail("not decoded in three lanes: " + *started);
  return in_lanes;
}

// Every lane stops once it has handed out its stretch, the first as well as the later ones: when
// the reader has taken every part, in whatever order, the decoding is done and goes. (Ogg Opus has
// lanes of its own, with libopusfile.)
TEST(SoundDecodings, ALongFileDecodedInLanesGoesOnceEveryPartIsTaken) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string flac = folder / "lanes.flac";
  const std::string opus = folder / "lanes.opus";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + flac + " synth 300 sine 440 pinknoise vol 0.5"));
  ASSERT_TRUE(run("sox " + flac + " -t wav - | opusenc --quiet --bitrate 64 - " + opus));
  for (const std::string& file : {flac, opus}) {
    SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
    auto started = start_in_lanes(decodings, file);
    ASSERT_TRUE(started) << started.error();
    const auto [id, lanes] = *started;
    const std::uint64_t parts = (300u * 48000u + part_frames(2) - 1) / part_frames(2);
    // The last lane first (to its end), the first lane last: the first lane's final part is the
    // last one taken.
    for (std::size_t k = lanes.size(); k-- > 0;) {
      const std::uint64_t end = k + 1 < lanes.size() ? lanes[k + 1] : parts + 1;
      for (std::uint64_t index = lanes[k]; index < end; ++index) {
        auto part = read_decoded_part_blocking(decodings, id, index);
        ASSERT_TRUE(part) << part.error() << " " << file;
        EXPECT_EQ(part->has_value(), index < parts) << "part " << index << " of " << file;
      }
    }
    EXPECT_FALSE(decodings.find(id)) << "the decoding of " << file << " is still kept";
    auto after = read_decoded_part_blocking(decodings, id, parts);
    ASSERT_TRUE(after) << after.error() << " " << file;
    EXPECT_FALSE(*after) << file;
  }
}

// The page takes the lanes side by side; a cut-off file's decoding goes too once the reader has
// every part and the end of each lane, though the lanes after the real end made no part.
TEST(SoundDecodings, ACutOffFileDecodedInLanesGoesOnceItsLanesAreRead) {
  testing::TemporaryFolder folder("wug-decoding");
  const std::string whole = folder / "whole.flac";
  const std::string cut = folder / "cut.flac";
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + whole + " synth 300 sine 440 pinknoise vol 0.5"));
  const std::string bytes = file_bytes(whole);
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  for (const std::string& file : {whole, cut}) {
    SoundDecodings decodings({}, WUG_DECODER_PROGRAM);
    auto started = start_in_lanes(decodings, file);
    ASSERT_TRUE(started) << started.error();
    const auto [id, lanes] = *started;
    std::vector<std::future<Result<std::size_t>>> read;
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const std::uint64_t end = k + 1 < lanes.size() ? lanes[k + 1] : UINT64_MAX;
      read.push_back(std::async(std::launch::async, [&decodings, id, first = lanes[k], end] {
        std::size_t frames = 0;
        for (std::uint64_t index = first; index < end; ++index) {
          auto part = read_decoded_part_blocking(decodings, id, index);
          if (!part) return Result<std::size_t>(fail(part.error()));
          if (!*part) break;
          std::uint32_t count = 0;
          std::memcpy(&count, (*part)->view()->data(), 4);
          frames += count;
        }
        return Result<std::size_t>(frames);
      }));
    }
    std::size_t frames = 0;
    for (auto& lane : read) {
      auto got = lane.get();
      ASSERT_TRUE(got) << got.error() << " " << file;
      frames += *got;
    }
    EXPECT_EQ(frames == 300u * 48000u, file == whole) << frames << " frames of " << file;
    EXPECT_FALSE(decodings.find(id)) << "the decoding of " << file << " is still kept";
  }
}

}  // namespace
}  // namespace wug::decoding
