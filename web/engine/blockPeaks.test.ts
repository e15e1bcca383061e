import { describe, expect, it } from "vitest";
import {
  adoptBlockPeaks,
  blockFrames,
  blockPeaks,
  cachedPeakFrames,
  hasBlockPeaks,
  inheritBlockPeaks,
  rangeExtremes,
  rangePeak,
} from "./blockPeaks";

/** A plain scan from +∞ and −∞, in which a NaN sample never wins. */
function scan(samples: Float32Array, start: number, end: number) {
  let min = Infinity;
  let max = -Infinity;
  for (let i = start; i < end; i++) {
    if (samples[i] < min) min = samples[i];
    if (samples[i] > max) max = samples[i];
  }
  return { min, max };
}

function scanPeak(samples: Float32Array, start: number, end: number): number {
  let best = 0;
  for (let i = start; i < end; i++) if (Math.abs(samples[i]) > best) best = Math.abs(samples[i]);
  return best;
}

/** Deterministic noise between −1 and 1. */
function noise(length: number, seed = 7): Float32Array {
  const samples = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    samples[i] = seed / 1073741824 - 1;
  }
  return samples;
}

describe("block peaks", () => {
  const samples = noise(256 * 200 + 77);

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
    expect(peaks.peak).toBe(scanPeak(samples, 0, samples.length));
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

  it("lets NaN samples never win and keeps infinities, as a scan does", () => {
    const odd = noise(256 * 70 + 9, 3);
    odd[0] = NaN; // the first sample of a block and of a SIMD lane
    odd[256 * 3 + 1] = NaN;
    odd.fill(NaN, 256 * 5, 256 * 6); // a block of NaN only
    odd[256 * 9 + 200] = Infinity;
    odd[256 * 69 + 3] = -Infinity;
    odd[odd.length - 1] = NaN;
    const peaks = blockPeaks(odd);
    for (let k = 0; k < peaks.min.length; k++) {
      const expected = scan(odd, k * 256, Math.min(odd.length, (k + 1) * 256));
      expect([peaks.min[k], peaks.max[k]]).toEqual([expected.min, expected.max]);
    }
    expect(peaks.min[5]).toBe(Infinity);
    expect(peaks.peak).toBe(Infinity);
    const out = { min: 0, max: 0 };
    expect(rangeExtremes(odd, 1, 256 * 60, true, out)).toEqual(scan(odd, 1, 256 * 60));
  });
});

describe("block peaks made elsewhere", () => {
  it("are, once adopted, the cache a scan of the whole array makes", () => {
    const whole = noise(256 * 200 + 77, 11);
    whole[3] = NaN;
    const blocks = Math.ceil(whole.length / 256);
    const min = new Float32Array(blocks);
    const max = new Float32Array(blocks);
    for (let b = 0; b < blocks; b++) {
      const block = scan(whole, b * 256, Math.min(whole.length, (b + 1) * 256));
      min[b] = block.min;
      max[b] = block.max;
    }
    const decoded = whole.slice();
    adoptBlockPeaks(decoded, min, max);
    expect(hasBlockPeaks(decoded)).toBe(true);
    const adopted = blockPeaks(decoded);
    const scanned = blockPeaks(whole);
    expect(adopted.min).toEqual(scanned.min);
    expect(adopted.max).toEqual(scanned.max);
    expect(adopted.groupMin).toEqual(scanned.groupMin);
    expect(adopted.groupMax).toEqual(scanned.groupMax);
    expect(adopted.peak).toBe(scanned.peak);
  });

  it("leaves an array's own cache, and peaks of another length, alone", () => {
    const samples = noise(3000, 5);
    const own = blockPeaks(samples);
    adoptBlockPeaks(samples, new Float32Array(12), new Float32Array(12));
    expect(blockPeaks(samples)).toBe(own);
    const other = noise(3000, 6);
    adoptBlockPeaks(other, new Float32Array(5), new Float32Array(5));
    expect(hasBlockPeaks(other)).toBe(false);
  });
});

describe("range peaks", () => {
  const long = noise(cachedPeakFrames * 2 + 300, 11);
  long[1000] = NaN;
  long[70000] = -1.5;

  it.each([
    ["the whole array", 0, long.length],
    ["a long range", 100, long.length - 5000],
    ["a range past the loudest sample", 70001, long.length],
    ["a short range", 900, 1100],
    ["an empty range", 500, 500],
  ])("equals a scan over %s, with or without the cache", (_name, start, end) => {
    const fresh = long.slice();
    expect(rangePeak(fresh, start, end)).toBe(scanPeak(long, start, end));
    blockPeaks(fresh);
    expect(rangePeak(fresh, start, end)).toBe(scanPeak(long, start, end));
  });

  it("builds the cache only for ranges long enough to pay for it", () => {
    const fresh = long.slice();
    rangePeak(fresh, 0, cachedPeakFrames - 1);
    expect(hasBlockPeaks(fresh)).toBe(false);
    rangePeak(fresh, 0, cachedPeakFrames);
    expect(hasBlockPeaks(fresh)).toBe(true);
    const huge = new Float32Array(cachedPeakFrames * 8);
    rangePeak(huge, 0, cachedPeakFrames);
    expect(hasBlockPeaks(huge)).toBe(false);
  });

  it("is 0 for silence and for NaN only", () => {
    expect(rangePeak(new Float32Array(cachedPeakFrames).fill(NaN), 0, cachedPeakFrames)).toBe(0);
    expect(rangePeak(new Float32Array(cachedPeakFrames), 0, cachedPeakFrames)).toBe(0);
  });
});

describe("inherited block peaks", () => {
  const source = noise(256 * 150 + 40, 5);

  /** The target's inherited entries equal those of a fresh build of the same samples. */
  function expectFresh(target: Float32Array) {
    const inherited = blockPeaks(target);
    const fresh = blockPeaks(target.slice());
    expect(inherited).not.toBe(fresh);
    expect(inherited).toEqual(fresh);
  }

  it.each([
    ["a change inside", 1000, 9000, 0],
    ["a change on block edges", 512, 1024, 0],
    ["a removal of whole blocks", 2560, 2560, -1024],
    ["an insertion of a block and a bit", 700, 700 + 300, 300],
    ["a removal up to the end", 3000, 3000, 3000 - (256 * 150 + 40)],
  ])("are those of a fresh build after %s", (_name, before, after, shift) => {
    blockPeaks(source);
    const target = new Float32Array(source.length + shift);
    target.set(source.subarray(0, before));
    target.set(noise(after - before, 99), before);
    target.set(source.subarray(after - shift), after);
    inheritBlockPeaks(target, source, before, after);
    expect(hasBlockPeaks(target)).toBe(true);
    expectFresh(target);
  });

  it("are left to the first use when the source has none", () => {
    const target = source.slice();
    inheritBlockPeaks(target, noise(10), 0, 0);
    expect(hasBlockPeaks(target)).toBe(false);
  });
});
