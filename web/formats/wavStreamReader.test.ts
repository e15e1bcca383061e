import { describe, expect, it } from "vitest";
import { blockPeaks } from "../engine/blockPeaks";
import { Sound } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";
import {
  bitsOf,
  chunk,
  extensibleFmt,
  fmt,
  randomSound,
  readInParts,
  rf64,
  riff,
  samples,
  seededRandom,
  u32,
} from "./testFixtures";
import { readWav } from "./wavReader";
import { WavStreamReader } from "./wavStreamReader";
import { writeWav } from "./wavWriter";

/** Whether a streamed result is exactly what readWav gives, bit for bit. */
function expectSameAsReadWav(streamed: DecodedAudio, bytes: Uint8Array): void {
  const whole = readWav(bytes);
  expect([streamed.sound.sampleRate, streamed.bitDepth, streamed.wav]).toEqual([
    whole.sound.sampleRate,
    whole.bitDepth,
    true,
  ]);
  expect(streamed.sound.channels.map(bitsOf)).toEqual(whole.sound.channels.map(bitsOf));
}

const random = seededRandom(7);

/**
 * Stereo float samples with what a scan of floats must get right: NaN payloads (quiet and
 * signalling), a block of NaN only, signed zeros, infinities and subnormals, among random values.
 */
function awkwardFloats(): Sound {
  const sound = randomSound(random, 48000, 2, 256 * 3 + 5);
  const specials = [0x7fc00001, 0x7f800001, 0xffbfffff, 0x80000000, 0x7f800000, 0xff800000, 1];
  for (const channel of sound.channels) {
    const bits = bitsOf(channel);
    for (let f = 0; f < channel.length; f += 37) bits[f] = specials[f % specials.length];
    bits.fill(0x7fc00000, 256, 512);
  }
  return sound;
}

/** Long enough for many blocks, with a last block that is not full. */
const longFrames = 256 * 40 + 77;
const files: Record<string, Uint8Array> = {
  "16-bit stereo": writeWav(randomSound(random, 48000, 2, 1001), 16),
  "24-bit mono, odd data": writeWav(randomSound(random, 44100, 1, 333), 24),
  "24-bit stereo": writeWav(randomSound(random, 48000, 2, 1001), 24),
  "32-bit float, 3 channels, fact": writeWav(randomSound(random, 96000, 3, 257), 32),
  "32-bit float stereo, NaN payloads and infinities": writeWav(awkwardFloats(), 32),
  "8-bit with a pad byte before fmt": riff([
    chunk("junk", [1, 2, 3]),
    fmt({ code: 1, channels: 2, rate: 8000, bits: 8 }),
    chunk("data", new Array(41).fill(200)),
  ]),
  "32-bit PCM and a chunk after the data": riff([
    fmt({ code: 1, channels: 1, rate: 22050, bits: 32 }),
    chunk("data", samples("s32", [1, -1, 1 << 30, 7])),
    chunk("LIST", [1, 2, 3, 4, 5]),
  ]),
  "64-bit float": riff([
    fmt({ code: 3, channels: 2, rate: 11025, bits: 64 }),
    chunk("fact", u32(2)),
    chunk("data", samples("f64", [0.5, -0.5, 1e300, NaN])),
  ]),
  "extensible 24-bit, 8 channels": riff([
    extensibleFmt({ channels: 8, rate: 44100, bits: 24 }, 1),
    chunk("data", samples("s24", new Array(24).fill(-5))),
  ]),
  "wide block alignment": riff([
    fmt({ code: 1, channels: 1, rate: 8000, bits: 16, blockAlign: 8 }),
    chunk("data", samples("s16", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])),
  ]),
};

describe("WavStreamReader", () => {
  it.each(Object.entries(files))(
    "reads %s exactly as readWav, in parts of any size",
    (_, bytes) => {
      for (const sizes of [[1], [2], [3], [7], [13, 5], [bytes.length], [45, 4096]]) {
        const streamed = readInParts(bytes, sizes);
        expect(streamed, `parts of ${sizes}`).not.toBeNull();
        expectSameAsReadWav(streamed!, bytes);
      }
    },
  );

  it.each(Object.entries(files))(
    "reads %s in shares that together are readWav's channels",
    (_, bytes) => {
      const whole = readWav(bytes);
      for (const count of [2, 3]) {
        const shares = Array.from({ length: count }, (_, index) => {
          const reader = new WavStreamReader(undefined, { index, count });
          for (let at = 0; at < bytes.length; at += 7) reader.push(bytes.slice(at, at + 7));
          return reader.finishShare()!;
        });
        const channels = whole.sound.channels.map((_, c) => shares[c % count].channels[c]);
        expect(channels.map(bitsOf)).toEqual(whole.sound.channels.map(bitsOf));
        // Each share holds only its own channels.
        shares.forEach((share, index) =>
          share.channels.forEach((channel, c) =>
            expect(channel.length).toBe(c % count === index ? whole.sound.length : 0),
          ),
        );
      }
    },
  );

  it.each(
    Object.entries({
      ...files,
      "16-bit stereo, blocks across parts": writeWav(randomSound(random, 48000, 2, longFrames), 16),
      "24-bit stereo, blocks across parts": writeWav(randomSound(random, 48000, 2, longFrames), 24),
      "float stereo, blocks across parts": writeWav(randomSound(random, 48000, 2, longFrames), 32),
    }),
  )("makes the block peaks of %s while it decodes, as the engine's cache has them", (_, bytes) => {
    const whole = readWav(bytes).sound;
    for (const count of [1, 2]) {
      for (let index = 0; index < count; index++) {
        const reader = new WavStreamReader(undefined, { index, count });
        for (let at = 0; at < bytes.length; at += 1001) reader.push(bytes.slice(at, at + 1001));
        const share = reader.finishShare()!;
        share.peaks.forEach((peaks, c) => {
          if (c % count !== index || whole.length === 0) return expect(peaks).toBeNull();
          const expected = blockPeaks(whole.channels[c]);
          expect(Array.from(peaks!.min)).toEqual(Array.from(expected.min));
          expect(Array.from(peaks!.max)).toEqual(Array.from(expected.max));
        });
      }
    }
  });

  it("leaves to the whole-file reader what depends on bytes it has not seen or what readWav refuses", () => {
    const format = fmt({ code: 1, channels: 1, rate: 8000, bits: 16 });
    const data = chunk("data", samples("s16", [1, 2, 3, 4]));
    const cases: Record<string, Uint8Array> = {
      "format after the data": riff([data, format]),
      "a second data chunk": riff([format, data, chunk("data", samples("s16", [9]))]),
      "a second format chunk after the data": riff([format, data, format]),
      "data running to an unknown end": riff([format, chunk("data", samples("s16", [1, 2]), 0)]),
      "a file that ends inside the data": riff([format, data]).subarray(0, 50),
      "not a WAV file": new Uint8Array(100),
      "an encoding it does not read": riff([
        fmt({ code: 2, channels: 1, rate: 8000, bits: 4 }),
        data,
      ]),
      "nine channels": riff([fmt({ code: 1, channels: 9, rate: 8000, bits: 16 }), data]),
      "no data chunk": riff([format]),
      "eleven bytes": riff([format, data]).subarray(0, 11),
    };
    for (const [name, bytes] of Object.entries(cases)) {
      expect(readInParts(bytes, [5]), name).toBeNull();
    }
    // Told the file's length, it reads sound data that runs to the end, as readWav does.
    const toEnd = riff([format, chunk("data", samples("s16", [1, 2, 3]), 0xffffffff)]);
    expectSameAsReadWav(readInParts(toEnd, [3], toEnd.length)!, toEnd);
    const empty = writeWav(randomSound(random, 8000, 2, 0), 16); // its data size 0 means "to the end"
    expect(readInParts(empty, [5])).toBeNull();
    expectSameAsReadWav(readInParts(empty, [5], empty.length)!, empty);
    const overlong = riff([format, chunk("data", samples("s16", [1, 2, 3]), 1000)]);
    expectSameAsReadWav(readInParts(overlong, [3], overlong.length)!, overlong);
    // A file that ends after its last whole frame still reads, as it does whole.
    const cutPad = riff([format, chunk("data", samples("s16", [1, 2, 3, 4]).subarray(0, 7))]);
    expectSameAsReadWav(
      readInParts(cutPad.subarray(0, cutPad.length - 2), [4])!,
      cutPad.subarray(0, cutPad.length - 2),
    );
  });

  it("stops accepting as soon as it knows, and reports its progress through the samples", () => {
    const refused = new WavStreamReader();
    refused.push(new Uint8Array(12));
    expect(refused.accepting).toBe(false);

    const bytes = files["16-bit stereo"];
    const reader = new WavStreamReader();
    const seen: number[] = [];
    for (let at = 0; at < bytes.length; at += 1000) {
      reader.push(bytes.slice(at, at + 1000));
      seen.push(reader.progress);
    }
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(seen[0]).toBeGreaterThan(0);
    expect(seen.at(-1)).toBe(1);
    expect(reader.finish()).not.toBeNull();
  });
});

describe("WavStreamReader and the longest sound", () => {
  /** The 44-byte header of a PCM file whose "data" chunk declares `dataSize`. */
  const header = (channels: number, bits: number, dataSize: number) =>
    riff([fmt({ code: 1, channels, rate: 48000, bits }), chunk("data", [], dataSize)]).subarray(
      0,
      44,
    );
  const sevenHours = 7 * 3600 * 48000;
  const tooLong = "This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.";
  /** A reader that decodes none of a mono file's channels, so that nothing is made for them. */
  const noChannels = (total?: number) => new WavStreamReader(total, { index: 1, count: 2 });

  it.each([
    ["mono 16-bit claiming 7 hours", header(1, 16, sevenHours * 2), 44 + sevenHours * 2],
    // 7 hours of stereo 16-bit is more than a 32-bit size can say: some writers leave all ones,
    // others the size modulo 2^32; the file's length tells the real size.
    ["stereo 16-bit, size all ones", header(2, 16, 0xffffffff), 44 + sevenHours * 4],
    [
      "stereo 16-bit, size modulo 2^32",
      header(2, 16, (sevenHours * 4) % 2 ** 32),
      44 + sevenHours * 4,
    ],
    ["8-bit, one frame more than a channel holds", header(1, 8, 2 ** 30 + 1), 44 + 2 ** 30 + 1],
  ])("fails on the header of %s, with the longest sound there can be", (_, bytes, total) => {
    const reader = new WavStreamReader(total);
    reader.push(bytes);
    expect(reader.failure).toBe(tooLong);
    expect(reader.accepting).toBe(false);
    expect(reader.finish()).toBeNull();
  });

  it("fails on the header of a 64-bit file whose ds64 chunk states 7 hours", () => {
    const format = fmt({ code: 1, channels: 2, rate: 48000, bits: 16 });
    const head = rf64([format, chunk("data", [], 0xffffffff)], sevenHours * 4);
    const reader = new WavStreamReader(head.length + sevenHours * 4);
    reader.push(head);
    expect(reader.failure).toBe(tooLong);
  });

  it("takes a sound exactly as long as a channel holds, and leaves a longer claim to the whole reader when the file's length is not known", () => {
    const exact = noChannels(44 + 2 ** 30);
    exact.push(header(1, 8, 2 ** 30));
    expect([exact.failure, exact.accepting]).toEqual([null, true]);
    // The file may end long before the declared size; read whole, it is what there is.
    const unknown = noChannels();
    unknown.push(header(1, 16, sevenHours * 2));
    expect([unknown.failure, unknown.accepting]).toEqual([null, false]);
  });

  it.each([
    ["mono 16-bit, too long to hold", 1, 16, tooLong],
    ["8 channels of 32-bit, left to the whole reader", 8, 32, null],
  ])(
    "finds at its end a file whose size overflowed when its length was not known: %s",
    (_, channels, bits, failure) => {
      const declared = 1000 * channels * (bits / 8);
      const reader = channels === 1 ? noChannels() : new WavStreamReader();
      reader.push(header(channels, bits, declared));
      // The declared frames, then a chunk that reaches the end of a file 2^32 bytes longer (the
      // reader walks over it as over any chunk after the sound data).
      reader.push(new Uint8Array(declared));
      reader.push(riff([chunk("pad ", [], 2 ** 32 - 8)]).subarray(12, 20));
      const zeros = new Uint8Array(8 * 1024 * 1024);
      for (let left = 2 ** 32 - 8; left > 0; left -= zeros.length) {
        reader.push(zeros.subarray(0, Math.min(left, zeros.length)));
      }
      expect(reader.finish()).toBeNull();
      expect(reader.failure).toBe(failure);
    },
  );
});

describe("64-bit WAVE files", () => {
  // Two frames of stereo 16-bit, then a chunk after the sound data that must not be read as
  // samples: the "data" size is all ones, and only the ds64 chunk tells where the data ends.
  const format = fmt({ code: 1, channels: 2, rate: 44100, bits: 16 });
  const data = samples("s16", [16384, -16384, 8192, -8192]);
  it.each(["RF64", "BW64"] as const)(
    "%s reads its ds64 size, whole and in parts, to the same samples",
    (magic) => {
      const bytes = rf64(
        [format, chunk("data", data, 0xffffffff), chunk("axml", [1, 2, 3, 4, 5, 6, 7, 8])],
        data.length,
        magic,
      );
      const whole = readWav(bytes);
      expect(whole.sound.channels.map((c) => Array.from(c))).toEqual([
        [0.5, 0.25],
        [-0.5, -0.25],
      ]);
      expect([whole.sound.sampleRate, whole.bitDepth, whole.wav]).toEqual([44100, 16, true]);
      for (const sizes of [[bytes.length], [13, 7, 3]]) {
        expectSameAsReadWav(readInParts(bytes, sizes, bytes.length)!, bytes);
        expectSameAsReadWav(readInParts(bytes, sizes)!, bytes);
      }
    },
  );
});
