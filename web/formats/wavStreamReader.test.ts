import { describe, expect, it } from "vitest";
import { blockPeaks } from "../engine/blockPeaks";
import type { DecodedAudio } from "./decodedAudio";
import {
  bitsOf,
  chunk,
  extensibleFmt,
  fmt,
  randomSound,
  readInParts,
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
/** Long enough for many blocks, with a last block that is not full. */
const long16 = writeWav(randomSound(random, 48000, 2, 256 * 40 + 77), 16);
const files: Record<string, Uint8Array> = {
  "16-bit stereo": writeWav(randomSound(random, 48000, 2, 1001), 16),
  "24-bit mono, odd data": writeWav(randomSound(random, 44100, 1, 333), 24),
  "32-bit float, 3 channels, fact": writeWav(randomSound(random, 96000, 3, 257), 32),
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

  it.each(Object.entries({ ...files, "16-bit stereo, blocks across parts": long16 }))(
    "makes the block peaks of %s while it decodes, as the engine's cache has them",
    (_, bytes) => {
      const whole = readWav(bytes).sound;
      for (const count of [1, 2]) {
        for (let index = 0; index < count; index++) {
          const reader = new WavStreamReader(undefined, { index, count }, true);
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
    },
  );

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
