/**
 * Per-sample-array minimum and maximum of every 256-frame block, built on first use and kept as
 * long as the array lives. Sample arrays never change once a sound holds them, so an entry never
 * goes stale.
 */

/** Frames per block of the cache. */
export const blockFrames = 256;

export interface BlockPeaks {
  readonly min: Float32Array;
  readonly max: Float32Array;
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
  const min = new Float32Array(count);
  const max = new Float32Array(count);
  for (let k = 0; k < count; k++) {
    const start = k * blockFrames;
    const end = start + blockFrames < length ? start + blockFrames : length;
    let lo = samples[start];
    let hi = lo;
    for (let i = start + 1; i < end; i++) {
      const v = samples[i];
      if (v < lo) lo = v;
      else if (v > hi) hi = v;
    }
    min[k] = lo;
    max[k] = hi;
  }
  return { min, max };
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
      for (let k = firstBlock; k < lastBlock; k++) {
        const a = bmin[k];
        const b = bmax[k];
        if (a < lo) lo = a;
        if (b > hi) hi = b;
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
