/**
 * The averaging sum shared by channel mapping and mixing: out[h] = Σ source[h] / count over the
 * sources in list order, each partial sum stored as a 32-bit float, each source contributing only
 * up to its own length.
 *
 * The work runs in blocks of frames so that the partial sums stay in cache, and adds up to four
 * sources in one pass, rounding between them exactly as storing and reloading would. Frames are
 * independent of each other, so loops count down, the faster form over typed arrays.
 */

/** Frames summed together: 256 KiB of partial sums. */
const blockFrames = 65536;

const fround = Math.fround;

/**
 * 1 / count when multiplying by it gives exactly what dividing by count does (count a power of
 * two, so the inverse is exact), else 0. Multiplying is faster than dividing.
 */
export function exactInverse(count: number): number {
  return Number.isInteger(count) && count > 0 && (count & (count - 1)) === 0 ? 1 / count : 0;
}

function addFour(
  out: Float32Array,
  a: Float32Array,
  b: Float32Array,
  c: Float32Array,
  d: Float32Array,
  first: number,
  after: number,
  count: number,
  inverse: number,
): void {
  if (inverse !== 0) {
    for (let h = after - 1; h >= first; h--) {
      out[h] =
        fround(fround(fround(out[h] + a[h] * inverse) + b[h] * inverse) + c[h] * inverse) +
        d[h] * inverse;
    }
  } else {
    for (let h = after - 1; h >= first; h--) {
      out[h] =
        fround(fround(fround(out[h] + a[h] / count) + b[h] / count) + c[h] / count) + d[h] / count;
    }
  }
}

function addOne(
  out: Float32Array,
  a: Float32Array,
  first: number,
  after: number,
  count: number,
  inverse: number,
): void {
  if (inverse !== 0) {
    for (let h = after - 1; h >= first; h--) out[h] = out[h] + a[h] * inverse;
  } else {
    for (let h = after - 1; h >= first; h--) out[h] = out[h] + a[h] / count;
  }
}

/** Adds every source ÷ `count` into `out`, which must be zero-filled and as long as the longest source. */
export function addAverage(
  out: Float32Array,
  sources: readonly Float32Array[],
  count: number,
): void {
  const inverse = exactInverse(count);
  const length = out.length;
  const n = sources.length;
  for (let first = 0; first < length; first += blockFrames) {
    const after = Math.min(first + blockFrames, length);
    let k = 0;
    for (; k + 4 <= n; k += 4) {
      const a = sources[k];
      const b = sources[k + 1];
      const c = sources[k + 2];
      const d = sources[k + 3];
      if (a.length >= after && b.length >= after && c.length >= after && d.length >= after) {
        addFour(out, a, b, c, d, first, after, count, inverse);
      } else {
        for (const source of [a, b, c, d])
          addOne(out, source, first, Math.min(after, source.length), count, inverse);
      }
    }
    for (; k < n; k++)
      addOne(out, sources[k], first, Math.min(after, sources[k].length), count, inverse);
  }
}
