import { describe, expect, it } from "vitest";
import { Sound } from "../engine/sound";
import { unsupportedBitDepthText, wavTooLongText } from "./texts";
import {
  bitsOf,
  channelFromBits,
  chunk,
  fmt,
  randomSound,
  riff,
  seededRandom,
} from "./testFixtures";
import { readWav } from "./wavReader";
import { startWav, writeWav } from "./wavWriter";

function mono(values: readonly number[], rate = 8000): Sound {
  return new Sound(rate, [Float32Array.from(values)]);
}

function hex(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString("hex");
}

/** The samples of a written file as raw integers (PCM) or bit patterns (float). */
function writtenSamples(bytes: Uint8Array, depth: 16 | 24 | 32): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const start = depth === 32 ? 58 : 44;
  const size = view.getUint32(start - 4, true);
  const out: number[] = [];
  for (let p = start; p < start + size; p += depth / 8) {
    if (depth === 16) out.push(view.getInt16(p, true));
    else if (depth === 24)
      out.push(view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16));
    else out.push(view.getUint32(p, true));
  }
  return out;
}

describe("writeWav sample encoding", () => {
  it.each([
    [16, 1.5, 32767],
    [16, -1.5, -32768],
    [16, 1, 32767],
    [16, -1, -32768],
    [16, Infinity, 32767],
    [16, -Infinity, -32768],
    [16, NaN, 0],
    [16, -0, 0],
    [16, 0.5, 16384],
    [16, -0.5, -16384],
    [16, 1 / 65536, 1], // 0.5 rounds up
    [16, -1 / 65536, 0], // −0.5 rounds toward positive infinity
    [16, -3 / 65536, -1], // −1.5 too
    [16, 32767 / 32768, 32767],
    [16, 65535 / 65536, 32767], // 32,767.5 would round to 32,768; the top code holds it
    [16, 1e-30, 0],
    [24, 1.5, 8388607],
    [24, -1.5, -8388608],
    [24, 1, 8388607],
    [24, NaN, 0],
    [24, 0.5, 4194304],
    [24, -1 / 16777216, 0],
    [24, -3 / 16777216, -1],
    [24, -1 / 8388608, -1],
    [24, 8388607 / 8388608, 8388607],
  ] as const)("at %i bits %d is written as %i", (depth, value, code) => {
    expect(writtenSamples(writeWav(mono([value]), depth), depth)).toEqual([code]);
  });

  it.each([16, 24] as const)(
    "rounds every kind of float in −1..1 like the direct formula at %i bits",
    (depth) => {
      // Bit patterns spread over every exponent of both signs, and the neighbours of every half step
      // near zero, where the rounding of sums is most delicate.
      const patterns: number[] = [];
      for (let bits = 0; bits <= 0x3f800000; bits += 1999)
        patterns.push(bits, (bits | 0x80000000) >>> 0);
      for (const half of [
        0.5 / 32768,
        1.5 / 32768,
        32767.5 / 32768,
        0.5 / 8388608,
        1.5 / 8388608,
        8388606.5 / 8388608,
        2 ** -25,
      ]) {
        const base = new Uint32Array(Float32Array.of(half).buffer)[0];
        for (let d = -4; d <= 4; d++) patterns.push(base + d, ((base + d) | 0x80000000) >>> 0);
      }
      const channel = channelFromBits(patterns);
      const full = 2 ** (depth - 1);
      const expected = Array.from(
        channel,
        (x) => Math.max(-full, Math.min(full - 1, Math.round(x * full))) + 0,
      );
      const written = writtenSamples(writeWav(new Sound(8000, [channel]), depth), depth);
      const wrong = expected.flatMap((code, i) =>
        written[i] === code ? [] : [[channel[i], written[i], code]],
      );
      expect(wrong).toEqual([]);
    },
  );

  it("writes 24-bit codes as three two's complement bytes, least significant first", () => {
    const bytes = writeWav(mono([-1, 1, -1 / 8388608]), 24);
    expect(hex(bytes.subarray(44, 53))).toBe("000080" + "ffff7f" + "ffffff");
  });

  it("writes 32-bit floats unchanged, bit for bit", () => {
    const patterns = [0x3fc00000, 0x7fc00001, 0xffc12345, 0x7f800000, 0x80000000, 0x00000001];
    const channel = channelFromBits(patterns);
    for (const count of [1, 2, 3]) {
      const sound = new Sound(8000, new Array(count).fill(channel));
      const expected = patterns.flatMap((p) => new Array(count).fill(p));
      expect(writtenSamples(writeWav(sound, 32), 32)).toEqual(expected);
    }
  });

  it("interleaves frames channel by channel", () => {
    const sound = new Sound(8000, [
      Float32Array.of(0.5, -0.5),
      Float32Array.of(0.25, 0),
      Float32Array.of(-1, 1),
    ]);
    expect(writtenSamples(writeWav(sound, 16), 16)).toEqual([
      16384, 8192, -32768, -16384, 0, 32767,
    ]);
  });

  it.each([8, 0, 20, 64, 16.5, NaN])("refuses depth %d", (depth) => {
    expect(() => writeWav(mono([0]), depth)).toThrowError(new Error(unsupportedBitDepthText));
  });
});

describe("writeWav layout", () => {
  it("writes a 16-bit stereo header", () => {
    const bytes = writeWav(new Sound(44100, [new Float32Array(0), new Float32Array(0)]));
    expect(hex(bytes)).toBe(
      "52494646" +
        "24000000" +
        "57415645" +
        "666d7420" +
        "10000000" +
        "0100" +
        "0200" +
        "44ac0000" +
        "10b10200" +
        "0400" +
        "1000" +
        "64617461" +
        "00000000",
    );
  });

  it("writes a 32-bit float header with an 18-byte format and a fact chunk", () => {
    const bytes = writeWav(new Sound(48000, [new Float32Array(5)]), 32);
    expect(bytes.length).toBe(58 + 20);
    expect(hex(bytes.subarray(0, 58))).toBe(
      "52494646" +
        "46000000" +
        "57415645" +
        "666d7420" +
        "12000000" +
        "0300" +
        "0100" +
        "80bb0000" +
        "00ee0200" +
        "0400" +
        "2000" +
        "0000" +
        "66616374" +
        "04000000" +
        "05000000" +
        "64617461" +
        "14000000",
    );
  });

  it("writes a 32-bit float file of 0 frames with 0 in its fact chunk", () => {
    const bytes = writeWav(Sound.empty(44100, 2), 32);
    expect(bytes.length).toBe(58);
    expect(hex(bytes.subarray(46, 58))).toBe("00000000" + "64617461" + "00000000");
  });

  it("pads an odd 24-bit data chunk with a zero byte that only the RIFF size counts", () => {
    const bytes = writeWav(mono([-1, -1, -1]), 24);
    const view = new DataView(bytes.buffer);
    expect([bytes.length, view.getUint32(4, true), view.getUint32(40, true), bytes[53]]).toEqual([
      54, 46, 9, 0,
    ]);
    expect(readWav(bytes).sound.length).toBe(3);
  });

  it("refuses a sound whose file would pass 4,294,967,295 bytes", () => {
    // 134,217,727 frames of 8 float channels need 4,294,967,322 bytes; one buffer stands in all 8.
    const shared = new Float32Array(134_217_727);
    const sound = new Sound(48000, new Array(8).fill(shared));
    expect(() => writeWav(sound, 32)).toThrowError(new Error(wavTooLongText));
  });
});

describe("startWav", () => {
  const random = seededRandom(11);
  it.each([
    [16, 2, 1001],
    [24, 1, 333], // an odd data size: the pad byte comes last, in a part of its own or not
    [24, 3, 100],
    [32, 2, 257],
    [32, 1, 64],
    [16, 5, 0],
  ] as const)(
    "writes %i-bit, %i channels, %i frames a part at a time as writeWav does",
    (depth, channels, frames) => {
      const sound = randomSound(random, 44100, channels, frames);
      const whole = writeWav(sound, depth);
      const frameBytes = (depth / 8) * channels;
      const header = depth === 32 ? 58 : 44;
      for (const room of [
        header + frameBytes,
        header + 7 * frameBytes + 1,
        100,
        whole.length + 5,
      ]) {
        const writing = startWav(sound, depth);
        expect(writing.size).toBe(whole.length);
        const target = new Uint8Array(room);
        const parts: number[][] = [];
        for (let n = writing.writeInto(target); n > 0; n = writing.writeInto(target)) {
          parts.push(Array.from(target.subarray(0, n)));
          expect(writing.done).toBeLessThanOrEqual(frames);
        }
        expect(writing.done).toBe(frames);
        expect(hex(new Uint8Array(parts.flat()))).toBe(hex(whole));
      }
    },
  );

  it("refuses what writeWav refuses before it writes anything, and parts too small to go on", () => {
    expect(() => startWav(mono([0]), 8)).toThrow(unsupportedBitDepthText);
    expect(() => startWav(mono([0, 0]), 16).writeInto(new Uint8Array(45))).toThrow(RangeError);
    const writing = startWav(mono([0, 0]), 16);
    writing.writeInto(new Uint8Array(46));
    expect(() => writing.writeInto(new Uint8Array(1))).toThrow(RangeError);
  });
});

describe("readWav → writeWav", () => {
  /** A PCM file laid out as the writer lays it out, holding the given codes interleaved. */
  function pcmFile(depth: 16 | 24, channels: number, codes: Int32Array): Uint8Array {
    const size = depth / 8;
    const data = new Uint8Array(codes.length * size);
    codes.forEach((code, i) => {
      for (let b = 0; b < size; b++) data[i * size + b] = code >> (8 * b);
    });
    return riff([fmt({ code: 1, channels, rate: 44100, bits: depth }), chunk("data", data)]);
  }

  /** How many bytes differ, and where the first difference is (−1 when none). */
  function difference(a: Uint8Array, b: Uint8Array): { count: number; first: number } {
    if (a.length !== b.length) return { count: Math.abs(a.length - b.length), first: -1 };
    let count = 0;
    let first = -1;
    for (let i = 0; i < a.length; i++) {
      if (a[i] !== b[i]) {
        count += 1;
        if (first < 0) first = i;
      }
    }
    return { count, first };
  }

  it.each([
    // Every 16-bit code, ascending in one channel and descending in the other.
    [16, 2, 131072, (i: number) => (i % 2 ? 32767 - (i >> 1) : (i >> 1) - 32768)],
    // Every 24-bit code, mono, the top one twice: an odd count of 3-byte samples, so a pad byte too.
    [24, 1, 16777217, (i: number) => Math.min(i, 16777215) - 8388608],
  ] as const)(
    "gives back an unedited %i-bit file byte for byte",
    (depth, channels, count, code) => {
      const codes = new Int32Array(count);
      for (let i = 0; i < count; i++) codes[i] = code(i);
      const file = pcmFile(depth, channels, codes);
      const decoded = readWav(file);
      expect(decoded.bitDepth).toBe(depth);
      expect(difference(writeWav(decoded.sound, decoded.bitDepth), file)).toEqual({
        count: 0,
        first: -1,
      });
    },
  );
});

describe("writeWav → readWav", () => {
  const random = seededRandom(7);
  const shapes = [
    [1, 1],
    [2, 1001],
    [3, 17],
    [8, 250],
  ] as const;

  it.each(shapes)("keeps %i-channel float sounds of %i frames bit for bit", (channels, frames) => {
    const sound = randomSound(random, 44100, channels, frames);
    const back = readWav(writeWav(sound, 32));
    expect(back.bitDepth).toBe(32);
    expect(back.sound.sampleRate).toBe(44100);
    back.sound.channels.forEach((c, k) => expect(bitsOf(c)).toEqual(bitsOf(sound.channels[k])));
  });

  it.each([16, 24] as const)(
    "keeps every %i-bit step exactly and other values within half a step",
    (depth) => {
      const full = 2 ** (depth - 1);
      const steps = Float32Array.from(
        [-full, -full + 1, -2, -1, 0, 1, 2, full - 1],
        (k) => k / full,
      );
      // Kept below the top code's upper half step, where the top code holds values up to a step off.
      const noise = randomSound(random, 96000, 2, 999).channels.map((c) => c.map((v) => v * 0.999));
      const stepsBack = readWav(writeWav(new Sound(96000, [steps, steps]), depth));
      expect(stepsBack.bitDepth).toBe(depth);
      stepsBack.sound.channels.forEach((c) => expect(Array.from(c)).toEqual(Array.from(steps)));
      const noiseBack = readWav(writeWav(new Sound(96000, noise), depth)).sound.channels;
      const error = Math.max(
        ...noiseBack.flatMap((c, k) => Array.from(c, (v, i) => Math.abs(v - noise[k][i]))),
      );
      expect(error).toBeLessThanOrEqual(0.5 / full);
    },
  );

  it.each([16, 24, 32] as const)("writes and reads back 0 frames at %i bits", (depth) => {
    const { sound } = readWav(writeWav(Sound.empty(22050, 5), depth));
    expect([sound.length, sound.channelCount, sound.sampleRate]).toEqual([0, 5, 22050]);
  });

  it("reads its own files from every memory alignment", () => {
    const sound = randomSound(random, 8000, 2, 64);
    for (const depth of [16, 24, 32] as const) {
      const bytes = writeWav(sound, depth);
      const host = new Uint8Array(bytes.length + 3);
      host.set(bytes, 3);
      expect(readWav(host.subarray(3)).sound.channels).toEqual(readWav(bytes).sound.channels);
    }
  });
});
