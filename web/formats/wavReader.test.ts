import { describe, expect, it } from "vitest";
import { readWav } from "./wavReader";
import { notWavText, wavEncodingUnsupportedText, wavMissingChunkText } from "./texts";
import {
  ascii,
  atOffset,
  bitsOf,
  chunk,
  concat,
  extensibleFmt,
  fmt,
  riff,
  samples,
  u32,
} from "./testFixtures";

const mono16 = fmt({ code: 1, channels: 1, rate: 8000, bits: 16 });
const data16 = (values: number[], declaredSize?: number) =>
  chunk("data", samples("s16", values), declaredSize);

function channelsOf(bytes: Uint8Array): number[][] {
  return readWav(bytes).sound.channels.map((c) => Array.from(c));
}

describe("readWav refusals, in the order they are checked", () => {
  it.each([
    ["11 bytes", ascii("RIFF\0\0\0\0WAV"), notWavText],
    ["no RIFF code", concat([ascii("RIFX"), u32(4), ascii("WAVE")]), notWavText],
    ["no WAVE code", concat([ascii("RIFF"), u32(4), ascii("AVI ")]), notWavText],
    ["a bare 12-byte header", riff([]), wavMissingChunkText],
    ["no data chunk", riff([mono16]), wavMissingChunkText],
    ["no format chunk", riff([data16([1, 2])]), wavMissingChunkText],
    [
      "a format chunk of 14 bytes",
      riff([
        chunk("fmt ", fmt({ code: 1, channels: 1, rate: 8000, bits: 16 }).body.subarray(0, 14)),
        data16([1]),
      ]),
      wavMissingChunkText,
    ],
    [
      "9 channels and no data",
      riff([fmt({ code: 1, channels: 9, rate: 8000, bits: 16 })]),
      wavMissingChunkText,
    ],
    [
      "ADPCM (code 2)",
      riff([fmt({ code: 2, channels: 1, rate: 8000, bits: 4 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "A-law (code 6)",
      riff([fmt({ code: 6, channels: 1, rate: 8000, bits: 8 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "12-bit PCM",
      riff([fmt({ code: 1, channels: 1, rate: 8000, bits: 12, blockAlign: 2 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "16-bit float",
      riff([fmt({ code: 3, channels: 1, rate: 8000, bits: 16 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "64-bit PCM",
      riff([fmt({ code: 1, channels: 1, rate: 8000, bits: 64 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "0 channels",
      riff([fmt({ code: 1, channels: 0, rate: 8000, bits: 16, blockAlign: 2 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "9 channels",
      riff([fmt({ code: 1, channels: 9, rate: 8000, bits: 16 }), data16(new Array(9).fill(1))]),
      wavEncodingUnsupportedText,
    ],
    [
      "a rate of 0",
      riff([fmt({ code: 1, channels: 1, rate: 0, bits: 16 }), data16([1])]),
      wavEncodingUnsupportedText,
    ],
    [
      "an extensible header cut to 24 bytes",
      riff([
        extensibleFmt({ channels: 1, rate: 8000, bits: 32 }, 3, 24),
        chunk("data", samples("f32", [0.5])),
      ]),
      wavEncodingUnsupportedText,
    ],
  ])("%s: %s", (_name, bytes, text) => {
    expect(() => readWav(bytes)).toThrowError(new Error(text));
  });

  it("reads 8 channels and refuses 9", () => {
    const eight = riff([
      fmt({ code: 1, channels: 8, rate: 8000, bits: 16 }),
      data16([0, 1, 2, 3, 4, 5, 6, 7].map((c) => c * 4096)),
    ]);
    expect(channelsOf(eight)).toEqual([0, 1, 2, 3, 4, 5, 6, 7].map((c) => [c / 8]));
  });
});

describe("readWav on truncated and hostile files", () => {
  it("reads every cut of a file up to its last whole frame, or refuses it by how far it got", () => {
    const stereo = fmt({ code: 1, channels: 2, rate: 8000, bits: 16 });
    const whole = riff([chunk("LIST", [1, 2, 3]), stereo, data16([1, 2, 3, 4, 5, 6, 7, 8])]);
    const dataBody = whole.length - 16;
    for (let cut = 0; cut <= whole.length; cut++) {
      const bytes = whole.subarray(0, cut);
      if (cut < 12) {
        expect(() => readWav(bytes)).toThrowError(new Error(notWavText));
      } else if (cut < dataBody) {
        // The "data" chunk's code and size must be there in full.
        expect(() => readWav(bytes)).toThrowError(new Error(wavMissingChunkText));
      } else {
        expect(readWav(bytes).sound.length).toBe(Math.floor((cut - dataBody) / 4));
      }
    }
  });

  it.each([
    [
      "a chunk before the format whose size runs past the end",
      riff([chunk("junk", [0], 0xfffffff0), mono16, data16([1])]),
      wavMissingChunkText,
    ],
    [
      "a format chunk that claims 4 GiB",
      riff([chunk("fmt ", fmt({ code: 1, channels: 1, rate: 8000, bits: 16 }).body, 0xffffffff)]),
      wavMissingChunkText,
    ],
    [
      "a format chunk cut short by the end of the file",
      riff([mono16]).subarray(0, 30),
      wavMissingChunkText,
    ],
  ])("%s", (_name, bytes, text) => {
    expect(() => readWav(bytes)).toThrowError(new Error(text));
  });
});

describe("readWav chunk walking", () => {
  it.each([
    ["size 0", 0],
    ["size 4,294,967,295", 0xffffffff],
    ["a size past the end", 1000],
  ])("a data chunk of %s runs to the end of the file", (_name, size) => {
    expect(channelsOf(riff([mono16, data16([16384, -16384, 8192], size)]))).toEqual([
      [0.5, -0.5, 0.25],
    ]);
  });

  it("a data chunk of size 0 followed by another chunk swallows it as samples", () => {
    const bytes = riff([mono16, data16([], 0), chunk("LIST", [1, 0, 2, 0])]);
    // "LIST", its size 4 and its 4 bytes: 6 samples.
    expect(readWav(bytes).sound.length).toBe(6);
  });

  it("skips the pad byte after an odd chunk before the format", () => {
    const bytes = riff([chunk("junk", [7]), mono16, data16([16384])]);
    expect(bytes.length).toBe(12 + 10 + 24 + 10);
    expect(channelsOf(bytes)).toEqual([[0.5]]);
  });

  it("reads an odd-sized data chunk and its pad byte before a later chunk", () => {
    const u8 = fmt({ code: 1, channels: 1, rate: 8000, bits: 8 });
    const bytes = riff([chunk("data", [0, 255, 128]), u8]);
    expect(channelsOf(bytes)).toEqual([[-1, 127 / 128, 0]]);
  });

  it("finds the format after the data, and the last of repeated chunks wins", () => {
    const first = fmt({ code: 1, channels: 1, rate: 8000, bits: 16 });
    const last = fmt({ code: 1, channels: 2, rate: 22050, bits: 16 });
    const bytes = riff([data16([1]), first, data16([16384, -16384, 0, 8192]), last]);
    const { sound } = readWav(bytes);
    expect(sound.sampleRate).toBe(22050);
    expect(sound.channels.map((c) => Array.from(c))).toEqual([
      [0.5, 0],
      [-0.5, 0.25],
    ]);
  });

  it("skips a short format chunk and keeps the earlier one", () => {
    const bytes = riff([mono16, chunk("fmt ", new Uint8Array(12)), data16([16384])]);
    expect(channelsOf(bytes)).toEqual([[0.5]]);
  });

  it("reads a file whose chunk after the data claims to run past the end", () => {
    const bytes = riff([mono16, data16([16384, 8192]), chunk("LIST", [1, 2, 3], 0xfffffff0)]);
    expect(channelsOf(bytes)).toEqual([[0.5, 0.25]]);
  });

  it("ignores the RIFF size field", () => {
    expect(channelsOf(riff([mono16, data16([16384])], 0))).toEqual([[0.5]]);
    expect(channelsOf(riff([mono16, data16([16384])], 0xffffffff))).toEqual([[0.5]]);
  });

  it("ignores a trailing part frame", () => {
    const stereo = fmt({ code: 1, channels: 2, rate: 8000, bits: 16 });
    expect(readWav(riff([stereo, data16([1, 2, 3, 4, 5])])).sound.length).toBe(2);
  });

  it("skips the extra bytes of a frame wider than its samples", () => {
    const wide = fmt({ code: 1, channels: 1, rate: 8000, bits: 16, blockAlign: 8 });
    const values = [16384, 1, 2, 3, -16384, 4, 5, 6, 8192, 7];
    expect(channelsOf(riff([wide, data16(values)]))).toEqual([[0.5, -0.5]]);
  });

  it("uses the samples' size when the block alignment is smaller", () => {
    const narrow = fmt({ code: 1, channels: 2, rate: 8000, bits: 16, blockAlign: 1 });
    expect(channelsOf(riff([narrow, data16([16384, -16384, 8192, 0])]))).toEqual([
      [0.5, 0.25],
      [-0.5, 0],
    ]);
  });

  it("reads 0 frames as an empty sound with the file's rate and channels", () => {
    const { sound } = readWav(
      riff([fmt({ code: 3, channels: 3, rate: 96000, bits: 32 }), chunk("data", [1, 2, 3])]),
    );
    expect([sound.length, sound.channelCount, sound.sampleRate]).toEqual([0, 3, 96000]);
  });

  it("reads an extensible float header and one with a fact chunk", () => {
    const floats = chunk("data", samples("f32", [0.5, -2]));
    const extensible = riff([
      extensibleFmt({ channels: 1, rate: 44100, bits: 32 }, 3),
      chunk("fact", u32(2)),
      floats,
    ]);
    expect(readWav(extensible)).toMatchObject({ bitDepth: 32 });
    expect(channelsOf(extensible)).toEqual([[0.5, -2]]);
    const pcm = riff([
      extensibleFmt({ channels: 2, rate: 44100, bits: 24 }, 1),
      chunk("data", samples("s24", [0x400000, -0x400000])),
    ]);
    expect(channelsOf(pcm)).toEqual([[0.5], [-0.5]]);
  });
});

describe("readWav sample values", () => {
  it.each([
    ["u8", 8, 1, [0, 255, 128, 1], [-1, 127 / 128, 0, -127 / 128]],
    ["s16", 16, 1, [-32768, 32767, 0, -1], [-1, 32767 / 32768, 0, -1 / 32768]],
    [
      "s24",
      24,
      1,
      [-0x800000, 0x7fffff, 1, -1],
      [-1, Math.fround(0x7fffff / 0x800000), 1 / 0x800000, -1 / 0x800000],
    ],
    [
      "s32",
      32,
      1,
      [-0x80000000, 0x7fffffff, 0x40000000, -1],
      [-1, 1, 0.5, Math.fround(-1 / 0x80000000)],
    ],
    ["f32", 32, 3, [1.5, -Infinity, -0, 1e-40], [1.5, -Infinity, -0, Math.fround(1e-40)]],
    ["f64", 64, 3, [0.1, 1e300, -1e-300, 2.5], [Math.fround(0.1), Infinity, -0, 2.5]],
  ] as const)("%s", (kind, bits, code, raw, expected) => {
    const bytes = riff([
      fmt({ code, channels: 1, rate: 8000, bits }),
      chunk("data", samples(kind, raw)),
    ]);
    expect(Array.from(readWav(bytes).sound.channels[0])).toEqual(expected);
  });

  it("keeps the bit patterns of float NaNs", () => {
    const patterns = [0x7fc00001, 0xffc12345, 0x7f800001, 0x80000000];
    const body = new Uint8Array(Uint32Array.from(patterns).buffer);
    for (const channels of [1, 2]) {
      const bytes = riff([fmt({ code: 3, channels, rate: 8000, bits: 32 }), chunk("data", body)]);
      const read = readWav(bytes).sound.channels;
      const interleaved =
        channels === 1
          ? Array.from(bitsOf(read[0]))
          : [0, 1].flatMap((f) => read.map((c) => bitsOf(c)[f]));
      expect(interleaved).toEqual(patterns);
    }
  });

  it.each([
    ["u8", 1, 8, 16],
    ["s16", 1, 16, 16],
    ["s24", 1, 24, 24],
    ["s32", 1, 32, 24],
    ["f32", 3, 32, 32],
    ["f64", 3, 64, 32],
  ] as const)("a %s file is saved again at %i bits", (kind, code, bits, depth) => {
    const bytes = riff([
      fmt({ code, channels: 1, rate: 8000, bits }),
      chunk("data", samples(kind, [0])),
    ]);
    expect(readWav(bytes)).toMatchObject({ bitDepth: depth, wav: true });
  });

  it.each([
    ["u8", 1, 8],
    ["s16", 1, 16],
    ["s24", 1, 24],
    ["s32", 1, 32],
    ["f32", 3, 32],
    ["f64", 3, 64],
  ] as const)(
    "deinterleaves %s the same at every memory alignment and frame stride",
    (kind, code, bits) => {
      const channels = 3;
      const frames = 37;
      const raw = Array.from({ length: frames * channels }, (_, i) =>
        kind[0] === "f" ? (i - 50) / 64 : kind === "u8" ? i + 20 : (i - 50) * 1000,
      );
      const size = bits / 8;
      for (const extra of [0, 1, 2, 8]) {
        // Widen every frame by `extra` bytes to give it another stride.
        const packed = samples(kind, raw);
        const frameBytes = size * channels;
        const wide = new Uint8Array(frames * (frameBytes + extra));
        for (let f = 0; f < frames; f++)
          wide.set(packed.subarray(f * frameBytes, (f + 1) * frameBytes), f * (frameBytes + extra));
        const bytes = riff([
          fmt({ code, channels, rate: 8000, bits, blockAlign: frameBytes + extra }),
          chunk("data", wide),
        ]);
        const reference = channelsOf(bytes);
        expect(reference[1][0]).toBe(
          channelsOf(
            riff([
              fmt({ code, channels: 1, rate: 8000, bits }),
              chunk("data", samples(kind, [raw[1]])),
            ]),
          )[0][0],
        );
        for (const offset of [1, 2, 3, 4, 5, 7])
          expect(channelsOf(atOffset(bytes, offset))).toEqual(reference);
      }
    },
  );
});
