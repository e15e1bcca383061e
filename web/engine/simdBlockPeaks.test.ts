import { describe, expect, it } from "vitest";
import { simdWholeBlockPeaks } from "./simdBlockPeaks";

/** The script answer for every whole block: a scan from +∞ and −∞ in which NaN never wins. */
function scriptPeaks(samples: Float32Array) {
  const count = Math.floor(samples.length / 256);
  const min = new Float32Array(count);
  const max = new Float32Array(count);
  for (let k = 0; k < count; k++) {
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = k * 256; i < (k + 1) * 256; i++) {
      const v = samples[i];
      lo = v < lo ? v : lo;
      hi = hi < v ? v : hi;
    }
    min[k] = lo;
    max[k] = hi;
  }
  return { min, max };
}

describe("block peaks with SIMD", () => {
  it.each([
    ["one block", 256],
    ["blocks and a partial one", 256 * 37 + 100],
    ["more than one 4 MiB chunk", 256 * 4096 * 2 + 256 * 5 + 3],
  ])("equals the script answer: %s", (_name, frames) => {
    const samples = new Float32Array(frames);
    let seed = 12345;
    for (let i = 0; i < frames; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      samples[i] = seed / 1073741824 - 1;
    }
    // Extremes in every lane position of a block; NaN first in a block and in its lanes.
    samples[5] = 3;
    samples[256 + 7] = -4;
    if (frames >= 256 * 3) samples.fill(NaN, 512, 512 + 6);
    const count = Math.floor(frames / 256);
    const min = new Float32Array(count + 1).fill(99);
    const max = new Float32Array(count + 1).fill(99);
    expect(simdWholeBlockPeaks(samples, min, max)).toBe(true);
    const expected = scriptPeaks(samples);
    expect(min.subarray(0, count)).toEqual(expected.min);
    expect(max.subarray(0, count)).toEqual(expected.max);
    // The partial block is left to the caller.
    expect(min[count]).toBe(99);
  });
});
