import { describe, expect, it } from "vitest";
import { mapChannels, resampleLinear } from "./conversions";
import { round } from "./rounding";
import { Sound } from "./sound";

const f32 = (...values: number[]) => Float32Array.from(values);

describe("round", () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-0.5, 0],
    [-0.2, 0],
    [-0, 0],
    [0.49999999999999994, 0],
    [1.5, 2],
    [-1.5, -1],
    [4503599627370495.5, 4503599627370496],
  ])("round(%s) is %s, never −0", (x, expected) => {
    expect(Object.is(round(x), expected)).toBe(true);
  });
});

describe("resampleLinear", () => {
  it.each([
    ["441 samples from 44,100 to 48,000 Hz", 441, 44100, 48000, 480],
    ["one sample from 8,000 to 16,000 Hz", 1, 8000, 16000, 2],
    ["three samples from 48,000 to 32,000 Hz", 3, 48000, 32000, 2],
    ["an empty buffer", 0, 8000, 16000, 0],
    ["five samples at a fractional ratio", 5, 3, 2, 3],
  ])("gives the rounded length for %s", (_, length, from, to, expected) => {
    expect(resampleLinear(new Float32Array(length), from, to).length).toBe(expected);
  });

  it("holds one sample", () => {
    expect(Array.from(resampleLinear(f32(0.25), 8000, 16000))).toEqual([0.25, 0.25]);
  });

  it("interpolates between neighbours and holds the last sample", () => {
    expect(Array.from(resampleLinear(f32(0, 1, 0), 1, 2))).toEqual([0, 0.5, 1, 0.5, 0, 0]);
  });

  it("rounds interpolated values to 32-bit float", () => {
    const out = resampleLinear(f32(0, 1), 1, 3);
    expect(out[1]).toBe(Math.fround(1 / 3));
  });

  it("takes every other sample when halving the rate", () => {
    expect(Array.from(resampleLinear(f32(1, 2, 3, 4, 5), 2, 1))).toEqual([1, 3, 5]);
  });
});

describe("mapChannels", () => {
  const a = f32(1, 0.25);
  const b = f32(0, -0.25);
  const c = f32(0.5, 1);

  it("averages to one channel, storing each partial sum as 32-bit float", () => {
    expect(Array.from(mapChannels([a, b], 1)[0])).toEqual([0.5, 0]);
    const sums = mapChannels([f32(0.1), f32(0.2), f32(0.3)], 1)[0][0];
    let expected = Math.fround(0 + Math.fround(0.1) / 3);
    expected = Math.fround(expected + Math.fround(0.2) / 3);
    expected = Math.fround(expected + Math.fround(0.3) / 3);
    expect(sums).toBe(expected);
  });

  it("makes a new buffer even for one channel to one", () => {
    const [out] = mapChannels([a], 1);
    expect(out).not.toBe(a);
    expect(Array.from(out)).toEqual(Array.from(a));
  });

  it.each([
    ["one to two", [a], 2, [a, a]],
    ["one to eight", [a], 8, [a, a, a, a, a, a, a, a]],
    ["three to two", [a, b, c], 2, [a, b]],
    ["two to three", [a, b], 3, [a, b, a]],
    ["two to two", [a, b], 2, [a, b]],
  ])("reuses the buffers themselves from %s", (_, buffers, count, expected) => {
    const out = mapChannels(buffers, count);
    expect(out).toHaveLength(expected.length);
    out.forEach((buffer, k) => expect(buffer).toBe(expected[k]));
  });

  it("turns six channels into eight as 1st to 6th, then 1st and 2nd", () => {
    const six: Float32Array[] = Array.from({ length: 6 }, () => f32(0));
    const out = mapChannels(six, 8);
    expect(out.map((buffer) => six.indexOf(buffer))).toEqual([0, 1, 2, 3, 4, 5, 0, 1]);
  });

  it.each([0, 9, 1.5, NaN])("rejects a count of %s", (count) => {
    expect(() => mapChannels([a], count)).toThrow(new Error("Invalid sound"));
  });

  it("rejects an empty list", () => {
    expect(() => mapChannels([], 2)).toThrow(new Error("Invalid sound"));
  });
});

describe("mapChannels arithmetic", () => {
  it.each([2, 3, 4, 5, 8])(
    "averages %s channels exactly as a plain sum of sample ÷ count",
    (count) => {
      let state = count;
      const random = () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return (state / 4294967296) * 2 - 1;
      };
      const buffers = Array.from({ length: count }, () =>
        Float32Array.from({ length: 5000 }, random),
      );
      const expected = new Float32Array(5000);
      for (const x of buffers)
        for (let i = 0; i < 5000; i++) expected[i] = expected[i] + x[i] / count;
      const [out] = mapChannels(buffers, 1);
      expect(out.every((v, i) => Object.is(v, expected[i]))).toBe(true);
    },
  );
});

describe("mapping to the present count", () => {
  it.each([2, 3, 4, 5, 6, 7, 8])("passes %s channels on as the very same buffers", (count) => {
    const buffers = Array.from({ length: count }, () => new Float32Array(3));
    const out = mapChannels(buffers, count);
    out.forEach((buffer, k) => expect(buffer).toBe(buffers[k]));
    const sound = new Sound(44100, buffers);
    expect(sound.conform(44100, count)).toBe(sound);
  });
});
