/**
 * Per-sample-array minimum and maximum of every 256-frame block, of every group of 64 blocks and
 * of the whole array, built on first use and kept as long as the array lives (in a map keyed
 * weakly by the array). Sample arrays never change once a sound holds them, so an entry never
 * goes stale. The waveform view reads its columns from here and `Sound.peak` its levels, so a
 * long sound is scanned once, not on every paint, cursor move or state query.
 *
 * Minima and maxima are those of a plain scan starting from +∞ and −∞: a NaN sample never wins,
 * and a block holding only NaN gives +∞ and −∞, as a scan of it would.
 */

import { simdWholeBlockPeaks } from "./simdBlockPeaks";

/** Frames per block of the cache. */
export const blockFrames = 256;

/** Blocks per group of the second level. */
export const groupBlocks = 64;

/**
 * Below this many frames a range's peak is scanned directly: building the cache costs a pass
 * over the whole array, which only pays off for long ranges.
 */
export const cachedPeakFrames = 65536;

/** The longest range scanned while its array has no cache yet: a few milliseconds' work. */
export const scannedPeakFrames = 1 << 22;

export interface BlockPeaks {
  readonly min: Float32Array;
  readonly max: Float32Array;
  /** The same over groups of 64 blocks (16,384 frames), so that a column of a zoomed-out view reads few entries. */
  readonly groupMin: Float32Array;
  readonly groupMax: Float32Array;
  /** The largest absolute sample value of the whole array; 0 when it is empty or holds only NaN. */
  readonly peak: number;
}

const cache = new WeakMap<Float32Array, BlockPeaks>();

/** The block peaks of `samples`: entry k covers frames 256k to 256k + 255 (the last may be shorter). */
export function blockPeaks(samples: Float32Array): BlockPeaks {
  let peaks = cache.get(samples);
  if (!peaks) {
    const count = Math.ceil(samples.length / blockFrames);
    const min = new Float32Array(count);
    const max = new Float32Array(count);
    fillBlocks(samples, min, max, 0, count);
    peaks = withGroups(min, max);
    cache.set(samples, peaks);
  }
  return peaks;
}

/**
 * Takes block peaks made elsewhere (by the native decoder or a decoding worker) as the cache of
 * `samples`, which they must describe; an array that has its cache keeps it.
 */
export function adoptBlockPeaks(samples: Float32Array, min: Float32Array, max: Float32Array): void {
  if (!cache.has(samples) && min.length === Math.ceil(samples.length / blockFrames)) {
    cache.set(samples, withGroups(min, max));
  }
}

/** Whether the cache already holds the peaks of `samples`. */
export function hasBlockPeaks(samples: Float32Array): boolean {
  return cache.has(samples);
}

/**
 * Gives `target`, a new array made by an edit of `source`, block peaks taken from those of
 * `source` where the samples are the same, computing only the blocks the edit touched. Frames
 * before `before` are those of `source` at the same positions; frames from `after` on are those
 * of `source` shifted by the difference in length. Does nothing when `source` has no cache yet
 * (then `target` gets its own on first use).
 */
export function inheritBlockPeaks(
  target: Float32Array,
  source: Float32Array,
  before: number,
  after: number,
): void {
  const old = cache.get(source);
  if (!old || cache.has(target)) return;
  const shift = target.length - source.length;
  const count = Math.ceil(target.length / blockFrames);
  const min = new Float32Array(count);
  const max = new Float32Array(count);
  // Whole blocks before the edit keep their entries.
  const keptHead = Math.min(count, Math.floor(before / blockFrames));
  min.set(old.min.subarray(0, keptHead));
  max.set(old.max.subarray(0, keptHead));
  // Blocks after the edit keep theirs when the shift is a whole number of blocks.
  let tailFrom = count;
  if (shift % blockFrames === 0) {
    tailFrom = Math.max(keptHead, Math.ceil(after / blockFrames));
    const offset = shift / blockFrames;
    if (tailFrom < count) {
      min.set(old.min.subarray(tailFrom - offset, count - offset), tailFrom);
      max.set(old.max.subarray(tailFrom - offset, count - offset), tailFrom);
    }
  }
  fillBlocks(target, min, max, keptHead, tailFrom);
  cache.set(target, withGroups(min, max));
}

/** Fills min[k] and max[k] for blocks first..end−1 of `samples`. */
function fillBlocks(
  samples: Float32Array,
  min: Float32Array,
  max: Float32Array,
  first: number,
  end: number,
): void {
  if (end <= first) return;
  const whole = Math.min(end, Math.floor(samples.length / blockFrames));
  let k = first;
  if (whole > first) {
    const from = first * blockFrames;
    const to = whole * blockFrames;
    if (simdWholeBlockPeaks(samples.subarray(from, to), min.subarray(first), max.subarray(first))) {
      k = whole;
    }
  }
  for (; k < end; k++) {
    const start = k * blockFrames;
    const stop = Math.min(samples.length, start + blockFrames);
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = start; i < stop; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    min[k] = lo;
    max[k] = hi;
  }
}

function withGroups(min: Float32Array, max: Float32Array): BlockPeaks {
  const count = min.length;
  const groups = Math.ceil(count / groupBlocks);
  const groupMin = new Float32Array(groups);
  const groupMax = new Float32Array(groups);
  let peak = 0;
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
    if (-lo > peak) peak = -lo;
    if (hi > peak) peak = hi;
  }
  return { min, max, groupMin, groupMax, peak };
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

const peakExtremes: Extremes = { min: 0, max: 0 };

/**
 * The largest absolute value of frames start..end−1 of `samples` (0 for an empty range; a NaN
 * sample never counts). Long ranges are answered from the cache, which is built when the range
 * covers at least a quarter of the array or is too long to scan quickly; short ones are scanned.
 */
export function rangePeak(samples: Float32Array, start: number, end: number): number {
  const frames = end - start;
  if (frames <= 0) return 0;
  let peaks = cache.get(samples);
  if (
    !peaks &&
    frames >= cachedPeakFrames &&
    (frames * 4 >= samples.length || frames > scannedPeakFrames)
  ) {
    peaks = blockPeaks(samples);
  }
  if (peaks) {
    if (start === 0 && end === samples.length) return peaks.peak;
    const { min, max } = rangeExtremes(samples, start, end, true, peakExtremes);
    return Math.max(0, -min, max);
  }
  let best = 0;
  // The largest value does not depend on the order; counting down is the faster loop form.
  for (let i = end - 1; i >= start; i--) {
    const v = Math.abs(samples[i]);
    if (v > best) best = v;
  }
  return best;
}
