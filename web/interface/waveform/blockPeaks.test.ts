import { describe, expect, it } from "vitest";
import { blockFrames, blockPeaks, hasBlockPeaks, rangeExtremes } from "./blockPeaks";

function scan(samples: Float32Array, start: number, end: number) {
  let min = Infinity;
  let max = -Infinity;
  for (let i = start; i < end; i++) {
    min = Math.min(min, samples[i]);
    max = Math.max(max, samples[i]);
  }
  return { min, max };
}

describe("block peaks", () => {
  const samples = new Float32Array(256 * 200 + 77);
  let seed = 7;
  for (let i = 0; i < samples.length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    samples[i] = seed / 1073741824 - 1;
  }

  it("covers every 256-frame block, the last one shorter", () => {
    const peaks = blockPeaks(samples);
    expect(peaks.min.length).toBe(201);
    const last = scan(samples, 200 * blockFrames, samples.length);
    expect(peaks.min[200]).toBe(Math.fround(last.min));
    expect(peaks.max[200]).toBe(Math.fround(last.max));
    expect(peaks.groupMin.length).toBe(4);
    const group = scan(samples, 64 * blockFrames, 128 * blockFrames);
    expect(peaks.groupMin[1]).toBe(Math.fround(group.min));
    expect(peaks.groupMax[1]).toBe(Math.fround(group.max));
    expect(blockPeaks(samples)).toBe(peaks);
    expect(hasBlockPeaks(samples)).toBe(true);
    expect(hasBlockPeaks(new Float32Array(10))).toBe(false);
  });

  it.each([
    ["inside one block", 10, 200],
    ["across block edges", 100, 3000],
    ["exactly whole blocks", 512, 2048],
    ["up to the short last block", 5000, 256 * 200 + 77],
    ["from frame 0", 0, 9999],
    ["over whole groups and partial ones", 300, 256 * 190 + 5],
    ["exactly one group", 256 * 64, 256 * 128],
    ["the whole sound", 0, 256 * 200 + 77],
  ])("the range answer equals a scan: %s", (_name, start, end) => {
    const out = { min: 0, max: 0 };
    expect(rangeExtremes(samples, start, end, true, out)).toEqual(scan(samples, start, end));
    expect(rangeExtremes(samples, start, end, false, out)).toEqual(scan(samples, start, end));
  });
});
