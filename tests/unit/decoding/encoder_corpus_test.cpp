// Files as people make them: short sounds (a sine of its own on each channel, over noise, made with
// sox) encoded by lame, oggenc, opusenc, flac and ffmpeg, alone and joined, some with headers that
// state a length the data does not have. Each is decoded here and by ffmpeg (`-f f32le`), or, for
// Ogg Opus, by libopus as `opusdec --float` gives it, and compared: the length is the source's
// where the encoder states a gapless length and the reference's otherwise, the channels come in
// the file's order (a distinct sine on each tells them apart; WAV's order for 3 to 8 channels of
// Opus, as ffmpeg and opusdec write them), and the samples are the reference's within the codec's
// tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "decoding/sound_decoding.hpp"
#include "unit/decoding/decoding_checks.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug::decoding {
namespace {

using namespace checks;

// Shell functions the recipes use. `src NAME CHANNELS RATE SECONDS` makes a 16-bit WAV with a
// sine of 110·(c+2) Hz on channel c, over pink noise (the same on every run); `ff` is a quiet
// ffmpeg; `poke FILE OFFSET HEX` overwrites bytes of a file; `lame_gap FILE delay|padding` prints
// the encoder delay or padding lame wrote in FILE's LAME tag.
constexpr const char* prelude = R"sh(set -e
src() {
  sines=""
  for i in $(seq 1 "$2"); do sines="$sines sine $((110 * i + 110))"; done
  sox -R -n -r "$3" -c "$2" -b 16 "$1" synth "$4" $sines synth "$4" pinknoise mix vol 0.4
}
ff() { ffmpeg -v error -y "$@"; }
# `loud NAME CHANNELS SECONDS`: a square wave of its own on each channel at 0.95 of full scale,
# which Opus decodes with peaks above 1.0 (1.28 to 1.37 with the rows' bitrates).
loud() {
  squares=""
  for i in $(seq 1 "$2"); do squares="$squares square $((200 * i + 130))"; done
  sox -R -n -r 48000 -c "$2" -b 16 "$1" synth "$3" $squares vol 0.95
}
# The samples libopus decodes from the Ogg Opus file FILE (opusdec --float, in WAV's channel order,
# at Opus's 48 kHz whatever rate the encoder was given), as ffmpeg.f32.
libopus() {
  opusdec --quiet --float --rate 48000 "$1" libopus.wav && ff -i libopus.wav -f f32le ffmpeg.f32
}
# The same for the Opus in FILE (Matroska, WebM, MP4): its packets remuxed to Ogg as they are, to the
# length FFmpeg's decoding of FILE has (FFmpeg's Ogg muxer leaves out Matroska's end trim).
remuxed_libopus() {
  ff -i "$1" -c:a copy -f ogg remuxed.opus && libopus remuxed.opus && mv ffmpeg.f32 remuxed.f32
  ff -i "$1" -f f32le own.f32 && head -c "$(stat -c %s own.f32)" remuxed.f32 > ffmpeg.f32
}
poke() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# An APEv2 tag at the end of FILE (header, items, footer), as a loudness tool writes it.
apetag() {
  python3 - "$1" <<'PY'
import struct, sys
items = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v
                 for k, v in [(b"MP3GAIN_MINMAX", b"120,210"), (b"MP3GAIN_UNDO", b"-004,-004,N"),
                              (b"REPLAYGAIN_TRACK_GAIN", b"-6.20 dB"), (b"REPLAYGAIN_TRACK_PEAK", b"0.98"),
                              (b"REPLAYGAIN_ALBUM_GAIN", b"-5.90 dB"), (b"REPLAYGAIN_ALBUM_PEAK", b"0.99")])
def edge(flags):
    return b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 6, flags) + bytes(8)
with open(sys.argv[1], "ab") as f:
    f.write(edge(0xA0000000) + items + edge(0x80000000))
PY
}
# An MPEG-1 stereo MP3 as lame writes it: the LAME tag's delay and padding (12 bits each) are the
# 3 bytes at 177 in its first frame, after an ID3v2 tag if one stands first.
lame_gap() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = 10 + sum((b & 0x7f) << (21 - 7 * i) for i, b in enumerate(data[6:10])) if data[:3] == b"ID3" else 0
packed = int.from_bytes(data[start + 177:start + 180], "big")
print(packed >> 12 if sys.argv[2] == "delay" else packed & 0xfff)
PY
}
# An ID3v2.4 tag with a title, appended as that version allows (with its footer).
id3v2_appended() { printf 'ID3\4\0\20\0\0\0\20TIT2\0\0\0\6\0\0\3Tunes3DI\4\0\20\0\0\0\20'; }
# Bytes that look like an MPEG frame header (MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes),
# then 300 bytes of the noise in FILE.
header_like() { printf '\377\373\220\144'; tail -c 300 "$1"; }
# `header_like_noise SEED`: 40 such headers, each followed by 20 to 299 random bytes (the same for
# a seed). Where pieces add up to a frame's 417 bytes, headers chain by chance.
header_like_noise() {
  python3 -c 'import random, sys
random.seed(int(sys.argv[1]))
for _ in range(40):
    sys.stdout.buffer.write(b"\xff\xfb\x90\x64" + bytes(random.randrange(256) for _ in range(random.randrange(20, 300))))' "$1"
}
# `cut_in_second_granule FILE OUT`: FILE (MPEG-1 stereo layer III at 44.1 kHz, after an ID3v2 tag
# if one stands first) cut, past nine tenths of it, inside a frame whose second granule's data ends
# in that frame itself (its main data starts in the frames before, the bit reservoir): halfway
# through that granule's bytes there, so that its data comes in part.
cut_in_second_granule() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = 10 + sum((b & 0x7f) << (21 - 7 * i) for i, b in enumerate(data[6:10])) if data[:3] == b"ID3" else 0
kbits = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
while True:
    # The side information: main_data_begin (9 bits), 11 bits more, then 59 bits for each
    # granule of each channel, the first 12 its part2_3_length.
    side = int.from_bytes(data[at + 4:at + 36], "big")
    begin = side >> 247
    lengths = [side >> (236 - 59 * k - 12) & 0xfff for k in range(4)]
    first = max((lengths[0] + lengths[1]) // 8 - begin, 0)
    last = sum(lengths) // 8 - begin
    if at > len(data) * 9 // 10 and last - first >= 16:
        break
    at += 144000 * kbits[data[at + 2] >> 4] // 44100 + (data[at + 2] >> 1 & 1)
open(sys.argv[2], "wb").write(data[:at + 36 + (first + last) // 2])
PY
}
)sh";

struct Row {
  const char* name;
  // Shell steps (after the prelude) that make `file` in the test's folder, and source.wav where
  // the length is the source's.
  const char* make;
  const char* file;
  // The length: `sources` times source.wav's frames (the encoder states it), or with 0,
  // ffmpeg's to within `slack` frames.
  int sources;
  std::uint32_t channels;
  std::uint32_t rate;
  // The largest difference from ffmpeg's samples.
  double tolerance;
  // How far this decoder's samples may lie from ffmpeg's at the same place (ffmpeg adds frames
  // where Ogg chains meet, and a resampler's delay differs from another's).
  std::size_t shift = 0;
  std::size_t slack = 0;
  // What is not built yet, for a row that still fails.
  const char* not_built = nullptr;
  // Shell steps that make ffmpeg.f32, the samples to compare with, in the row's channels, where
  // ffmpeg's decoding of the file itself is not the sound (ffmpeg keeps decoding a chained Ogg's
  // next stream with the state of the one before, and cuts an MP3 where a wrong header says).
  const char* reference = nullptr;
  // Shell steps that print the length in frames, the length the file states, where neither
  // `sources` nor ffmpeg's gives it (files joined: their sources and what lies between them).
  const char* length = nullptr;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Runs a command and returns its output.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  return text;
}

// The largest difference of `ours` from `theirs` over frames of both, each stretch of frames
// taken at the lag (up to `shift` either way) where it matches best: the lag found for one
// stretch is tried first for the next, and a stretch that matches at no lag within `tolerance`
// (one where the lag changes) is halved and each half matched on its own.
class Difference {
 public:
  Difference(const std::vector<std::vector<float>>& ours, const std::vector<float>& theirs,
             std::size_t their_channels, std::size_t shift, double tolerance)
      : ours_(ours),
        theirs_(theirs),
        their_channels_(their_channels),
        shift_(static_cast<long>(shift)),
        tolerance_(tolerance) {}

  double largest() {
    const std::size_t frames = ours_.empty() ? 0 : ours_[0].size();
    double largest = 0;
    // Past the first stretch that does not match, the sound is wrong anyway.
    for (std::size_t from = 0; from < frames && largest <= tolerance_; from += 4096) {
      largest = std::max(largest, stretch(from, std::min(frames, from + 4096)));
    }
    return largest;
  }

 private:
  double stretch(std::size_t from, std::size_t to) {
    double best = at(lag_, from, to, INFINITY);
    long best_lag = lag_;
    for (long lag = -shift_; lag <= shift_ && best > tolerance_; ++lag) {
      const double tried = lag == lag_ ? best : at(lag, from, to, best);
      if (tried < best) {
        best = tried;
        best_lag = lag;
      }
    }
    if (best > tolerance_ && shift_ > 0 && to - from > 1) {
      const std::size_t middle = from + (to - from) / 2;
      const double first = stretch(from, middle);
      return first > tolerance_ ? first : stretch(middle, to);
    }
    lag_ = best_lag;
    return best;
  }

  // The difference over frames [from, to) at `lag`, given up once it passes `bound`.
  double at(long lag, std::size_t from, std::size_t to, double bound) const {
    const long their_frames = static_cast<long>(theirs_.size() / their_channels_);
    double worst = 0;
    for (std::size_t f = from; f < to; ++f) {
      const long their = static_cast<long>(f) + lag;
      if (their < 0 || their >= their_frames) continue;
      for (std::size_t c = 0; c < ours_.size(); ++c) {
        const double d = std::abs(double(ours_[c][f]) - theirs_[their * their_channels_ + c]);
        if (!(d <= worst)) worst = std::isfinite(d) ? d : INFINITY;
      }
      if (worst > bound) return worst;
    }
    return worst;
  }

  const std::vector<std::vector<float>>& ours_;
  const std::vector<float>& theirs_;
  const std::size_t their_channels_;
  const long shift_;
  const double tolerance_;
  long lag_ = 0;
};

class EncoderCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(EncoderCorpus, ComesWholeInTheFilesOrderWithFfmpegsSamples) {
  const Row& row = GetParam();
  if (row.not_built) GTEST_SKIP() << row.not_built;
  wug::testing::TemporaryFolder folder("wug-corpus");
  {
    std::ofstream script(folder / "make.sh");
    script << prelude << row.make << "\n";
  }
  ASSERT_TRUE(run("cd " + folder.path() + " && bash make.sh")) << row.make;
  const std::string file = folder / row.file;
  for (const auto& [name, steps] :
       {std::pair{"reference.sh", row.reference}, std::pair{"length.sh", row.length}}) {
    if (!steps) continue;
    std::ofstream script(folder / name);
    script << prelude << steps << "\n";
  }
  ASSERT_TRUE(run("cd " + folder.path() + " && " +
                  (row.reference ? std::string("bash reference.sh")
                                 : "ffmpeg -v error -y -i " + file + " -f f32le ffmpeg.f32")));
  const std::string ffmpeg_bytes = file_bytes(folder / "ffmpeg.f32");
  const std::vector<float> ffmpeg(
      reinterpret_cast<const float*>(ffmpeg_bytes.data()),
      reinterpret_cast<const float*>(ffmpeg_bytes.data()) + ffmpeg_bytes.size() / 4);
  const std::size_t ffmpeg_channels =
      row.reference
          ? row.channels
          : std::stoul(output_of("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + file));
  const std::size_t ffmpeg_frames = ffmpeg.size() / ffmpeg_channels;

  auto decoded = decode(open_file(file));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->format.sample_rate, row.rate);
  ASSERT_EQ(decoded->format.channels, row.channels);
  const std::size_t frames = decoded->channels[0].size();
  for (const auto& channel : decoded->channels) ASSERT_EQ(channel.size(), frames);
  if (row.length) {
    const std::size_t length = std::stoul(output_of("cd " + folder.path() + " && bash length.sh"));
    EXPECT_EQ(frames, length);
    EXPECT_TRUE(decoded->format.exact);
    EXPECT_EQ(decoded->format.frames, length);
  } else if (row.sources > 0) {
    const std::size_t source = std::stoul(output_of("soxi -s " + folder / "source.wav"));
    EXPECT_EQ(frames, row.sources * source);
    // The length the file states is announced.
    if (row.sources == 1) {
      EXPECT_TRUE(decoded->format.exact);
      EXPECT_EQ(decoded->format.frames, source);
    }
  } else {
    EXPECT_LE(std::max(frames, ffmpeg_frames) - std::min(frames, ffmpeg_frames), row.slack)
        << frames << " frames, ffmpeg's " << ffmpeg_frames;
  }
  // What the start announces is never more than the data can hold (a cut-off file may hold half).
  EXPECT_LE(decoded->format.frames, 2 * frames + row.rate);
  EXPECT_LE(Difference(decoded->channels, ffmpeg, ffmpeg_channels, row.shift, row.tolerance).largest(),
            row.tolerance);
}

// A LAME MP3 (as lame writes it by default): its Xing header counts the MPEG frames, its LAME tag
// the encoder's delay and padding.
#define LAME(seconds, rate, options) \
  "src source.wav 2 " #rate " " #seconds " && lame --quiet " options " source.wav f.mp3"

// Five minutes of AAC in MP4 (long enough for lanes): a film's sound taken out of the film as it is,
// the sound having started `offset` seconds after the picture; and a file in fragments of
// `microseconds` each, written with the MP4 `flags` given.
#define FILM_SOUND(offset)                                                              \
  "src s.wav 2 44100 300 && ff -f lavfi -i color=s=64x64:r=5:d=300 -itsoffset " #offset \
  " -i s.wav -c:v mpeg4 -c:a aac -aac_pns 0 -shortest film.mp4 && ff -i film.mp4 -vn -c:a copy f.m4a"
#define FRAGMENTED(flags, microseconds) \
  "src s.wav 2 44100 300 && ff -i s.wav -c:a aac -movflags " flags " -frag_duration " #microseconds " f.m4a"

INSTANTIATE_TEST_SUITE_P(
    Files, EncoderCorpus,
    ::testing::Values(
        // MP3 by lame and by ffmpeg: the encoder's delay and padding come off, once.
        Row{"LameCbr44k", LAME(2, 44100, "-b 128"), "f.mp3", 1, 2, 44100, 1e-5, 0, 0},
        Row{"LameVbr44k", LAME(2, 44100, "-V 2"), "f.mp3", 1, 2, 44100, 1e-5, 0, 0},
        Row{"LameCbr22k", LAME(2, 22050, "-b 64"), "f.mp3", 1, 2, 22050, 1e-5, 0, 0},
        Row{"LameVbr22k", LAME(2, 22050, "-V 4"), "f.mp3", 1, 2, 22050, 1e-5, 0, 0},
        Row{"Lame1ms", LAME(0.001, 44100, "-b 128"), "f.mp3", 1, 2, 44100, 1e-5, 0, 0},
        Row{"Lame20ms", LAME(0.02, 44100, "-b 128"), "f.mp3", 1, 2, 44100, 1e-5, 0, 0},
        Row{"FfmpegMp3", "src source.wav 2 44100 2 && ff -i source.wav -c:a libmp3lame -b:a 128k f.mp3",
            "f.mp3", 1, 2, 44100, 1e-5},
        // Ogg Vorbis and Opus: the last page's granule position states the length. libvorbis's
        // decoder against ffmpeg's own: the same sound to within rounding.
        Row{"OggVorbis", "src source.wav 2 44100 2 && oggenc -Q -q 4 source.wav -o f.ogg", "f.ogg", 1, 2,
            44100, 2e-3},
        // Ogg Opus is libopus's floats, as opusdec gives them: in WAV's order, unclipped (the loud
        // files peak above 1.0), off the 16-bit grid (1/32768 apart).
        Row{"OpusStereo", "src source.wav 2 48000 2 && opusenc --quiet source.wav f.opus", "f.opus", 1, 2,
            48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"Opus51", "src source.wav 6 48000 1 && opusenc --quiet source.wav f.opus", "f.opus", 1, 6, 48000,
            1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud3", "loud source.wav 3 2 && opusenc --quiet --bitrate 192 source.wav f.opus", "f.opus",
            1, 3, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud4", "loud source.wav 4 2 && opusenc --quiet --bitrate 256 source.wav f.opus", "f.opus",
            1, 4, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud5", "loud source.wav 5 2 && opusenc --quiet --bitrate 320 source.wav f.opus", "f.opus",
            1, 5, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud6", "loud source.wav 6 2 && opusenc --quiet --bitrate 384 source.wav f.opus", "f.opus",
            1, 6, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud7", "loud source.wav 7 2 && opusenc --quiet --bitrate 448 source.wav f.opus", "f.opus",
            1, 7, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OpusLoud8", "loud source.wav 8 2 && opusenc --quiet --bitrate 512 source.wav f.opus", "f.opus",
            1, 8, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        // Opus in Matroska, WebM and MP4 (as video files, browsers' recordings and ffmpeg hold it) is
        // libopus's too: the codec delay or edit and the end's padding trimmed as the Ogg file
        // states them, loud files unclipped, 3 to 8 channels in WAV's order, speech mode at the
        // lowest bitrates.
        Row{"WebmOpusLoud6",
            "loud source.wav 6 2 && opusenc --quiet --bitrate 384 source.wav o.opus && ff -i o.opus -c:a "
            "copy "
            "f.webm",
            "f.webm", 0, 6, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        Row{"MkvFfmpegOpusLoud8", "loud source.wav 8 2 && ff -i source.wav -c:a libopus -b:a 512k f.mkv",
            "f.mkv", 0, 8, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.mkv"},
        Row{"Mp4OpusLoud6",
            "loud source.wav 6 2 && opusenc --quiet --bitrate 384 source.wav o.opus && ff -i o.opus -c:a "
            "copy "
            "f.mp4",
            "f.mp4", 1, 6, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.mp4"},
        Row{"Mp4FfmpegOpusLoud8", "loud source.wav 8 2 && ff -i source.wav -c:a libopus -b:a 512k f.mp4",
            "f.mp4", 1, 8, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.mp4"},
        // Written as it is recorded (a browser's recording, a stream saved): a WebM with neither
        // length nor index, and an MP4 in fragments.
        Row{"WebmOpusAsRecorded",
            "src source.wav 2 48000 3 && opusenc --quiet source.wav o.opus && "
            "ff -i o.opus -c:a copy -f webm - > f.webm",
            "f.webm", 0, 2, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        // (FFmpeg's Ogg muxer writes these packets with negative granule positions, which opusdec
        // refuses: the reference is the Ogg file they came from. No edit states the end: the last
        // packet's padding is kept, as FFmpeg keeps it.)
        Row{"Mp4OpusFragmented",
            "src source.wav 2 48000 3 && opusenc --quiet source.wav o.opus && ff -i o.opus -c:a copy "
            "-movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 f.mp4",
            "f.mp4", 0, 2, 48000, 1e-6, 0, 648, nullptr, "libopus o.opus"},
        // A WebM without a codec delay (its element's ID poked into one no reader knows): the head's
        // pre-skip still comes off, as the Ogg file's does.
        Row{"WebmOpusWithoutCodecDelay",
            "src source.wav 2 48000 2 && opusenc --quiet source.wav o.opus && ff -i o.opus -c:a copy f.webm "
            "&& "
            "poke f.webm $(( $(LC_ALL=C grep -obUaP 'V\\xaa\\x83' f.webm | head -1 | cut -d: -f1) + 1 )) "
            "\"\\\\253\"",
            "f.webm", 0, 2, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        // A head with an output gain (3 dB, poked into the WebM's head and the MP4's) is decoded
        // with it.
        Row{"WebmOpusWithOutputGain",
            "src source.wav 2 48000 2 && opusenc --quiet source.wav o.opus && ff -i o.opus -c:a copy f.webm "
            "&& "
            "poke f.webm $(( $(grep -obUa OpusHead f.webm | head -1 | cut -d: -f1) + 16 )) \"\\\\0\\\\3\"",
            "f.webm", 0, 2, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        Row{"Mp4OpusWithOutputGain",
            "src source.wav 2 48000 2 && opusenc --quiet source.wav o.opus && ff -i o.opus -c:a copy f.mp4 "
            "&& "
            "poke f.mp4 $(( $(grep -obUa dOps f.mp4 | head -1 | cut -d: -f1) + 12 )) \"\\\\3\\\\0\"",
            "f.mp4", 1, 2, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.mp4"},
        Row{"WebmOpus6kbps",
            "src source.wav 2 48000 10 && opusenc --quiet --bitrate 6 source.wav o.opus && ff -i o.opus -c:a "
            "copy "
            "f.webm",
            "f.webm", 0, 2, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        Row{"WebmFfmpegOpus8kMono16k", "src s.wav 1 16000 10 && ff -i s.wav -c:a libopus -b:a 8k f.webm",
            "f.webm", 0, 1, 48000, 1e-6, 0, 0, nullptr, "remuxed_libopus f.webm"},
        // Ten channels: opusenc writes mapping family 255; the first 8 are kept.
        Row{"OpusDiscreteTen", "src source.wav 10 48000 1 && opusenc --quiet source.wav f.opus", "f.opus", 1,
            8, 48000, 1e-3, 0, 0,
            "not built yet: Opus of more than 8 channels (opusdec hands out at most 8, avdec_opus takes "
            "only mapping family 0, libopusfile none of family 255)"},
        // The lowest bitrates (speech mode), mono and stereo, short and long, by opusenc and by
        // ffmpeg's libopus (mono, downmixed, from 16 kHz).
        Row{"Opus6kbps", "src source.wav 2 48000 2 && opusenc --quiet --bitrate 6 source.wav f.opus",
            "f.opus", 1, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"Opus6kbps40s", "src source.wav 2 48000 40 && opusenc --quiet --bitrate 6 source.wav f.opus",
            "f.opus", 1, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"Opus6kbpsMono", "src source.wav 1 48000 10 && opusenc --quiet --bitrate 6 source.wav f.opus",
            "f.opus", 1, 1, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"Opus8kbps", "src source.wav 2 48000 10 && opusenc --quiet --bitrate 8 source.wav f.opus",
            "f.opus", 1, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"Opus8kbpsMono16k", "src s.wav 1 16000 40 && opusenc --quiet --bitrate 8 s.wav f.opus", "f.opus",
            0, 1, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"FfmpegOpus6kMono16k", "src s.wav 1 16000 40 && ff -i s.wav -c:a libopus -b:a 6k f.opus",
            "f.opus", 0, 1, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"FfmpegOpus6kDownmixed", "src s.wav 2 48000 40 && ff -i s.wav -ac 1 -c:a libopus -b:a 6k f.opus",
            "f.opus", 0, 1, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        // FLAC: lossless, so the samples are the same; 7 and 8 channels in the file's own order.
        Row{"Flac", "src source.wav 2 44100 2 && flac -s source.wav -o f.flac", "f.flac", 1, 2, 44100, 0},
        Row{"FlacSeven", "src source.wav 7 44100 1 && flac -s --channel-map=none source.wav -o f.flac",
            "f.flac", 1, 7, 44100, 0, 0, 0},
        Row{"FlacEight", "src source.wav 8 44100 1 && flac -s --channel-map=none source.wav -o f.flac",
            "f.flac", 1, 8, 44100, 0, 0, 0},
        // A 300 s FLAC cut at half (a download that stopped): as far as its data goes.
        Row{"FlacCutAtHalf",
            "src s.wav 2 44100 300 && flac -s s.wav -o whole.flac && "
            "head -c $(( $(stat -c %s whole.flac) / 2 )) whole.flac > f.flac",
            "f.flac", 0, 2, 44100, 0, 0, 4608},
        // A 300 s FLAC whose STREAMINFO states 290 s (long enough to be decoded in lanes): the
        // last lane goes on to the end of the data.
        Row{"FlacStatesLessThanItHolds",
            "src s.wav 2 48000 300 && flac -s s.wav -o f.flac && "
            "poke f.flac 21 \"\\\\360\\\\0\\\\324\\\\147\\\\200\"",
            "f.flac", 0, 2, 48000, 0, 0, 0},
        // Damage inside the first of a long FLAC's stretches is not compared with ffmpeg here: the
        // lanes keep every frame in its place and the frames the damage took become silence, where
        // ffmpeg's decoding is shorter (SoundDecoding.DamageInALaneLeavesSilenceAndRepeatsNothing
        // compares it with the source).
        // AAC in MP4 as ffmpeg writes it: the edit list states the length in milliseconds, the
        // media's end to the frame (ffmpeg's own decoder keeps the padding of the last frame, which
        // the length leaves out). 1.2345 s is no whole number of milliseconds.
        Row{"M4a44k", "src source.wav 2 44100 2 && ff -i source.wav -c:a aac f.m4a", "f.m4a", 1, 2, 44100,
            1e-5, 0, 0},
        Row{"M4a22k", "src source.wav 2 22050 1.2345 && ff -i source.wav -c:a aac f.m4a", "f.m4a", 1, 2,
            22050, 1e-5},
        Row{"M4a1ms", "src source.wav 2 44100 0.001 && ff -i source.wav -c:a aac f.m4a", "f.m4a", 1, 2, 44100,
            1e-5, 0, 0},
        Row{"M4a20ms", "src source.wav 2 44100 0.02 && ff -i source.wav -c:a aac f.m4a", "f.m4a", 1, 2, 44100,
            1e-5, 0, 0},
        // A film's sound: the length is the sound track's, not the film's.
        Row{"Mp4FilmSound",
            "src source.wav 2 44100 1.2345 && ff -f lavfi -i color=c=red:s=64x64:d=1.5 -i source.wav -c:v "
            "mpeg4 "
            "-c:a aac -shortest f.mp4",
            "f.mp4", 1, 2, 44100, 1e-5},
        // A film's sound taken out of it as it is, the film's sound having started later than its
        // picture: an empty edit, then the media from its very start (the encoder's priming is sound
        // here, as the edit says). The empty edit adds no silence, as in ffmpeg's decoding, and the
        // lanes of so long a file meet as one lane.
        Row{"M4aFromAFilmWithAnOffset", FILM_SOUND(0.05), "f.m4a", 0, 2, 44100, 1e-5, 0, 0},
        Row{"M4aFromAFilmWithAHalfSecondOffset", FILM_SOUND(0.5), "f.m4a", 0, 2, 44100, 1e-5, 0, 0},
        // An edit that starts the sound 2,112 frames into the media, as Apple's encoders write it
        // (here ffmpeg's file, its edit moved on by 1,088 frames and shortened as much): the first
        // frames are whole, and no frame is lost or repeated at a seam. ffmpeg keeps the 80 frames
        // of its last frame's padding that the edit leaves out.
        Row{"M4aEditAt2112",
            "src s.wav 2 44100 300 && ff -i s.wav -c:a aac -aac_pns 0 f.m4a && "
            "at=$(grep -obUa elst f.m4a | tail -1 | cut -d: -f1) && "
            "poke f.m4a $((at + 12)) \"\\\\0\\\\04\\\\223\\\\307\\\\0\\\\0\\\\010\\\\100\"",
            "f.m4a", 0, 2, 44100, 1e-5, 0, 80},
        // Fragmented MP4, as screen and browser recorders write it and DASH audio comes: a short movie
        // box, with the first fragment's samples or with none, then fragments of one or two seconds.
        // Every fragment is the sound's; with no edit to end it, it is ffmpeg's to the frame.
        Row{"M4aFragmented", FRAGMENTED("+frag_keyframe", 2000000), "f.m4a", 0, 2, 44100, 1e-5, 0, 0},
        Row{"M4aFragmentedFromAnEmptyMovieBox",
            FRAGMENTED("+frag_keyframe+empty_moov+default_base_moof", 1000000), "f.m4a", 0, 2, 44100, 1e-5, 0,
            0},
        // ADTS states no length: the priming frame stays, as in ffmpeg's.
        Row{"Adts", "src s.wav 2 44100 2 && ff -i s.wav -c:a aac f.aac", "f.aac", 0, 2, 44100, 1e-5},
        // Joined files: every part, in order. Between two LAME files' sounds lie the first one's
        // padding and the next one's delay, decoded as ffmpeg decodes them; the last file's padding
        // comes off, whatever tags stand between the files or after the last. ffmpeg decodes a
        // file's first frame, which holds its header and no sound, as 1,152 frames of silence (not
        // after an ID3v1 tag); this decoder skips it.
        Row{"Mp3Twice", "src s.wav 2 44100 2 && lame --quiet s.wav a.mp3 && cat a.mp3 a.mp3 > f.mp3", "f.mp3",
            0, 2, 44100, 1e-5, 1152, 0, nullptr, nullptr,
            "echo $(( 2 * $(soxi -s s.wav) + $(lame_gap a.mp3 padding) + $(lame_gap a.mp3 delay) ))"},
        // The first file's last frame is mostly sound, which the next frame's output overlaps.
        Row{"Mp3JoinedAfterAnId3v1Tag",
            "src a.wav 2 44100 2.0113 && src b.wav 2 44100 3 && "
            "lame --quiet -V 4 --id3v1-only --tt first a.wav a.mp3 && lame --quiet -V 4 b.wav b.mp3 && "
            "cat a.mp3 b.mp3 > f.mp3",
            "f.mp3", 0, 2, 44100, 1e-5, 0, 0, nullptr, nullptr,
            "echo $(( $(soxi -s a.wav) + $(lame_gap a.mp3 padding) + $(lame_gap b.mp3 delay) + "
            "$(soxi -s b.wav) ))"},
        Row{"Mp3ThreeJoinedWithTags",
            "src a.wav 2 44100 3 && src b.wav 2 44100 2 && "
            "lame --quiet --id3v1-only --tt first a.wav a.mp3 && lame --quiet --id3v2-only --tt second b.wav "
            "b.mp3 && cat a.mp3 b.mp3 a.mp3 > f.mp3 && apetag f.mp3",
            "f.mp3", 0, 2, 44100, 1e-5, 1152, 0, nullptr, nullptr,
            "echo $(( 2 * $(soxi -s a.wav) + $(soxi -s b.wav) + $(lame_gap a.mp3 padding) + "
            "$(lame_gap b.mp3 delay) + $(lame_gap b.mp3 padding) + $(lame_gap a.mp3 delay) ))"},
        // A mono part after a stereo one is on both channels (ffmpeg spreads it at -3 dB, this
        // decoder at its own level: up to 0.3 of the peak of 0.4 apart).
        Row{"Mp3StereoThenMono",
            "src a.wav 2 44100 2 && src b.wav 1 44100 2 && lame --quiet -t a.wav a.mp3 && "
            "lame --quiet -t b.wav b.mp3 && cat a.mp3 b.mp3 > f.mp3",
            "f.mp3", 0, 2, 44100, 0.13, 0, 0},
        // A part at half the rate comes at the first part's rate (resamplers differ a little; the
        // second file's header frame is 576 frames of silence in ffmpeg's, as above).
        Row{"Mp3ThenHalfRate",
            "src a.wav 2 44100 2 && src b.wav 2 22050 2 && lame --quiet a.wav a.mp3 && "
            "lame --quiet b.wav b.mp3 && cat a.mp3 b.mp3 > f.mp3",
            "f.mp3", 0, 2, 44100, 0.05, 1216, 1216},
        // Chained Ogg: every chain, each of its stated length.
        Row{"OggVorbisChained",
            "src source.wav 2 44100 2 && oggenc -Q -s 1 source.wav -o a.ogg && oggenc -Q -s 2 source.wav -o "
            "b.ogg "
            "&& cat a.ogg b.ogg > f.ogg",
            "f.ogg", 2, 2, 44100, 2e-3, 0, 0, nullptr,
            "ff -i a.ogg -f f32le a.f32 && ff -i b.ogg -f f32le b.f32 && cat a.f32 b.f32 > ffmpeg.f32"},
        // Chains of Opus of other channel counts after a stereo one: each mixed to stereo by libopus
        // (a mono one on both channels at its own level), as opusdec does.
        Row{"OggOpusStereoThenMono",
            "src source.wav 2 48000 2 && src m.wav 1 48000 2 && opusenc --quiet --serial 1 source.wav a.opus "
            "&& "
            "opusenc --quiet --serial 2 m.wav b.opus && cat a.opus b.opus > f.opus",
            "f.opus", 2, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OggOpusStereoThen51",
            "src source.wav 2 48000 2 && src six.wav 6 48000 2 && "
            "opusenc --quiet --serial 1 source.wav a.opus && opusenc --quiet --serial 2 six.wav b.opus && "
            "cat a.opus b.opus > f.opus",
            "f.opus", 2, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        // A file long enough for lanes joined to itself: both chains of one serial number.
        Row{"OggOpusLongTwice",
            "src source.wav 2 48000 300 && opusenc --quiet source.wav a.opus && cat a.opus a.opus > f.opus",
            "f.opus", 2, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        Row{"OggOpus6kbpsChained",
            "src source.wav 2 48000 20 && opusenc --quiet --bitrate 6 --serial 1 source.wav a.opus && "
            "opusenc --quiet --bitrate 6 --serial 2 source.wav b.opus && cat a.opus b.opus > f.opus",
            "f.opus", 2, 2, 48000, 1e-6, 0, 0, nullptr, "libopus f.opus"},
        // Six-channel AAC joined to mono AAC: the mono part comes in the six channels.
        Row{"AdtsSixThenMono",
            "src a.wav 6 48000 1 && src b.wav 1 48000 1 && ff -i a.wav -c:a aac a.aac && ff -i b.wav -c:a "
            "aac b.aac "
            "&& cat a.aac b.aac > f.aac",
            "f.aac", 0, 6, 48000, 0.45, 0, 0},
        // What follows an MP3's last frame is no sound: an APEv2 tag (as tag editors and loudness
        // tools write them), 2 KB of text, 20 KB of zeros. The length is the source's.
        Row{"Mp3ThenApeTag", LAME(3, 44100, "-b 128") " && apetag f.mp3", "f.mp3", 1, 2, 44100, 1e-5},
        Row{"Mp3ThenText", LAME(3, 44100, "-b 128") " && yes 'words of a song' | head -c 2048 >> f.mp3",
            "f.mp3", 1, 2, 44100, 1e-5},
        Row{"Mp3ThenZeros", LAME(3, 44100, "-b 128") " && head -c 20480 /dev/zero >> f.mp3", "f.mp3", 1, 2,
            44100, 1e-5},
        // An ID3v2 tag appended; bytes that look like a frame header but start no run of frames,
        // also after a picture tag at the start.
        Row{"Mp3ThenId3v2Tag", LAME(5, 44100, "-b 128") " && id3v2_appended >> f.mp3", "f.mp3", 1, 2, 44100,
            1e-5},
        Row{"Mp3ThenHeaderLikeBytes", LAME(2, 44100, "-V 4") " && header_like source.wav >> f.mp3", "f.mp3",
            1, 2, 44100, 1e-5},
        // Noise after the last frame, a header at the start of each piece: GStreamer's parser finds a
        // frame in it (seed 7), and three of its headers chain 1,165 bytes in (seed 476). Nothing
        // after the stated end is decoded, and the padding comes off.
        Row{"Mp3ThenHeaderLikeNoise", LAME(7, 44100, "-b 128") " && header_like_noise 7 >> f.mp3", "f.mp3", 1,
            2, 44100, 1e-5},
        Row{"Mp3ThenHeaderLikeNoiseThatChains", LAME(7, 44100, "-b 128") " && header_like_noise 476 >> f.mp3",
            "f.mp3", 1, 2, 44100, 1e-5},
        Row{"Mp3PicturedThenHeaderLikeBytes",
            "src source.wav 2 44100 2 && ff -f lavfi -i testsrc=s=320x320 -frames:v 1 cover.png && "
            "ff -i source.wav -i cover.png -map 0:a -map 1:v -c:a libmp3lame -c:v copy -id3v2_version 3 "
            "f.mp3 && "
            "header_like source.wav >> f.mp3",
            "f.mp3", 1, 2, 44100, 1e-5},
        // An MP3 cut off: as far as its whole frames go.
        Row{"Mp3CutAt90",
            LAME(6, 44100, "-b 128") " && mv f.mp3 whole.mp3 && head -c $(( $(stat -c %s whole.mp3) * 9 / 10 "
                                     ")) whole.mp3 > f.mp3",
            "f.mp3", 0, 2, 44100, 1e-5, 0, 0},
        Row{"Mp3CutAt90Half",
            LAME(6, 22050, "-b 64") " && mv f.mp3 whole.mp3 && head -c $(( $(stat -c %s whole.mp3) * 9 / 10 "
                                    ")) whole.mp3 > f.mp3",
            "f.mp3", 0, 2, 22050, 1e-5, 0, 0},
        // FFmpeg's MP3 (an ID3v2 tag first) cut inside a frame's second granule: that granule
        // decoded as far as its data came, as ffmpeg decodes it.
        Row{"FfmpegMp3CutInASecondGranule",
            "src s.wav 2 44100 6 && ff -i s.wav -c:a libmp3lame -b:a 192k whole.mp3 && "
            "cut_in_second_granule whole.mp3 f.mp3",
            "f.mp3", 0, 2, 44100, 1e-5, 0, 0},
        // G.711 WAV of every channel count and of odd lengths (a RIFF chunk of odd size is followed
        // by a pad byte), by sox and ffmpeg: the codes' own values, as ffmpeg's.
        Row{"MuLawMonoOdd", "src s.wav 1 8000 2.617125 && sox s.wav -e u-law -t wav f.wav", "f.wav", 0, 1,
            8000, 0, 0, 0},
        Row{"ALawThree", "src s.wav 3 8000 2 && sox s.wav -e a-law -t wav f.wav", "f.wav", 0, 3, 8000, 0, 0,
            0},
        Row{"FfmpegMuLawFiveOdd", "src s.wav 5 8000 1.000125 && ff -i s.wav -c:a pcm_mulaw f.wav", "f.wav", 0,
            5, 8000, 0, 0, 0},
        Row{"FfmpegALawSeven", "src s.wav 7 16000 1 && ff -i s.wav -c:a pcm_alaw f.wav", "f.wav", 0, 7, 16000,
            0, 0, 0},
        Row{"ALawSevenOdd", "src s.wav 7 8000 1.000125 && sox s.wav -e a-law -t wav f.wav", "f.wav", 0, 7,
            8000, 0, 0, 0},
        // Headers that state a length the data does not have: a Xing header that counts 100 MPEG
        // frames of 231 keeps all 231; one that claims a million is not believed.
        Row{"Mp3XingCountsFewer",
            LAME(6, 44100, "-b 128") " && cp f.mp3 whole.mp3 && poke f.mp3 44 \"\\\\0\\\\0\\\\0\\\\144\"",
            "f.mp3", 0, 2, 44100, 1e-5, 0, 0, nullptr, "ff -i whole.mp3 -f f32le ffmpeg.f32"},
        Row{"Mp3XingClaimsAMillion",
            LAME(5, 44100, "-b 128") " && poke f.mp3 44 \"\\\\0\\\\017\\\\102\\\\100\"", "f.mp3", 0, 2, 44100,
            1e-5, 0, 0},
        // STREAMINFO's 36-bit length set to its largest, 2^36 - 1 samples.
        Row{"FlacClaimsTwoToThe36",
            "src s.wav 2 44100 2 && flac -s s.wav -o f.flac && poke f.flac 21 "
            "\"\\\\377\\\\377\\\\377\\\\377\\\\377\"",
            "f.flac", 0, 2, 44100, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wug::decoding
