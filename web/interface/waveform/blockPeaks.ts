/**
 * Per-sample-array minimum and maximum of every 256-frame block, built on first use and kept as
 * long as the array lives. Sample arrays never change once a sound holds them, so an entry never
 * goes stale.
 */

import { simdWholeBlockPeaks } from "./simdBlockPeaks";

/** Frames per block of the cache. */
export const blockFrames = 256;

/** Blocks per group of the second level. */
export const groupBlocks = 64;

export interface BlockPeaks {
  readonly min: Float32Array;
  readonly max: Float32Array;
  /** The same over groups of 64 blocks (16,384 frames), so that a column of a zoomed-out view reads few entries. */
  readonly groupMin: Float32Array;
  readonly groupMax: Float32Array;
}

const cache = new WeakMap<Float32Array, BlockPeaks>();

/** The block peaks of `samples`: entry k covers frames 256k to 256k + 255 (the last may be shorter). */
export function blockPeaks(samples: Float32Array): BlockPeaks {
  let peaks = cache.get(samples);
  if (!peaks) {
    peaks = buildBlockPeaks(samples);
    cache.set(samples, peaks);
  }
  return peaks;
}

/** Whether the cache already holds the peaks of `samples`. */
export function hasBlockPeaks(samples: Float32Array): boolean {
  return cache.has(samples);
}

function buildBlockPeaks(samples: Float32Array): BlockPeaks {
  const length = samples.length;
  const count = Math.ceil(length / blockFrames);
  const whole = Math.floor(length / blockFrames);
  const min = new Float32Array(count);
  const max = new Float32Array(count);
  const done = simdWholeBlockPeaks(samples, min, max) ? whole : 0;
  for (let k = done; k < whole; k++) {
    let i = k * blockFrames;
    const end = i + blockFrames;
    let lo = samples[i];
    let hi = lo;
    // Four frames a step, ordered in pairs first: 1.5 comparisons a frame instead of 2, which
    // matters for sounds of hundreds of millions of frames.
    for (; i < end; i += 4) {
      const a = samples[i];
      const b = samples[i + 1];
      const c = samples[i + 2];
      const d = samples[i + 3];
      const lo1 = a < b ? a : b;
      const hi1 = a < b ? b : a;
      const lo2 = c < d ? c : d;
      const hi2 = c < d ? d : c;
      const l = lo1 < lo2 ? lo1 : lo2;
      const h = hi1 > hi2 ? hi1 : hi2;
      if (l < lo) lo = l;
      if (h > hi) hi = h;
    }
    min[k] = lo;
    max[k] = hi;
  }
  if (whole < count) {
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = whole * blockFrames; i < length; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    min[whole] = lo;
    max[whole] = hi;
  }
  const groups = Math.ceil(count / groupBlocks);
  const groupMin = new Float32Array(groups);
  const groupMax = new Float32Array(groups);
  for (let g = 0; g < groups; g++) {
    const end = Math.min(count, (g + 1) * groupBlocks);
    let lo = Infinity;
    let hi = -Infinity;
    for (let k = g * groupBlocks; k < end; k++) {
      if (min[k] < lo) lo = min[k];
      if (max[k] > hi) hi = max[k];
    }
    groupMin[g] = lo;
    groupMax[g] = hi;
  }
  return { min, max, groupMin, groupMax };
}

/** Smallest and largest sample of a frame range; reused between calls to spare allocations. */
export interface Extremes {
  min: number;
  max: number;
}

/**
 * The minimum and maximum of frames start..end−1 into `out`. With `useBlocks`, whole 256-frame
 * blocks inside the range come from the cache and only the frames at either end are read one
 * by one; the answer is the same as a scan of the range.
 */
export function rangeExtremes(
  samples: Float32Array,
  start: number,
  end: number,
  useBlocks: boolean,
  out: Extremes,
): Extremes {
  let lo = Infinity;
  let hi = -Infinity;
  if (useBlocks) {
    const firstBlock = Math.ceil(start / blockFrames);
    const lastBlock = Math.floor(end / blockFrames); // exclusive
    if (lastBlock > firstBlock) {
      const peaks = blockPeaks(samples);
      const bmin = peaks.min;
      const bmax = peaks.max;
      // Whole groups from the second level, the blocks before and after them one by one.
      const firstGroup = Math.ceil(firstBlock / groupBlocks);
      const lastGroup = Math.floor(lastBlock / groupBlocks); // exclusive
      const grouped = lastGroup > firstGroup;
      const headBlocksEnd = grouped ? firstGroup * groupBlocks : lastBlock;
      for (let k = firstBlock; k < headBlocksEnd; k++) {
        const a = bmin[k];
        const b = bmax[k];
        if (a < lo) lo = a;
        if (b > hi) hi = b;
      }
      if (grouped) {
        const gmin = peaks.groupMin;
        const gmax = peaks.groupMax;
        for (let g = firstGroup; g < lastGroup; g++) {
          const a = gmin[g];
          const b = gmax[g];
          if (a < lo) lo = a;
          if (b > hi) hi = b;
        }
        for (let k = lastGroup * groupBlocks; k < lastBlock; k++) {
          const a = bmin[k];
          const b = bmax[k];
          if (a < lo) lo = a;
          if (b > hi) hi = b;
        }
      }
      const headEnd = firstBlock * blockFrames;
      for (let i = start; i < headEnd; i++) {
        const v = samples[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      for (let i = lastBlock * blockFrames; i < end; i++) {
        const v = samples[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      out.min = lo;
      out.max = hi;
      return out;
    }
  }
  for (let i = start; i < end; i++) {
    const v = samples[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  out.min = lo;
  out.max = hi;
  return out;
}
