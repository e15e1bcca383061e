import { addAverage } from "./averaging";
import { invalidSoundText } from "./texts";
import { round } from "./rounding";

/** The largest number of channels a sound may have. */
export const maxChannels = 8;

/** Whether `count` is a channel count a sound may have (an integer from 1 to `maxChannels`). */
export function isChannelCount(count: number): boolean {
  return Number.isInteger(count) && count >= 1 && count <= maxChannels;
}

/** The length `resampleLinear` gives for `length` samples taken from `fromRate` to `toRate`. */
export function resampledLength(length: number, fromRate: number, toRate: number): number {
  return round((length * toRate) / fromRate);
}

/**
 * Straight-line interpolation between neighbouring samples, without filtering.
 * The last input sample is held for output positions that fall on or past it.
 */
export function resampleLinear(x: Float32Array, fromRate: number, toRate: number): Float32Array {
  const len = x.length;
  if (len === 0) return new Float32Array(0);
  const m = resampledLength(len, fromRate, toRate);
  if (!(m >= 0 && m <= Number.MAX_SAFE_INTEGER)) throw new Error(invalidSoundText);
  const out = new Float32Array(m);
  const step = fromRate / toRate;
  const last = x[len - 1];
  // Outputs are independent; counting down is the faster loop form over typed arrays.
  for (let i = m - 1; i >= 0; i--) {
    const p = i * step;
    const j = Math.floor(p);
    if (j >= len - 1) {
      out[i] = last;
    } else {
      const a = x[j];
      out[i] = a + (x[j + 1] - a) * (p - j);
    }
  }
  return out;
}

/**
 * Brings a list of equally long channel buffers to `count` channels.
 * One channel is the mean of all; more channels reuse the present buffers in turn, never copying them.
 */
export function mapChannels(buffers: readonly Float32Array[], count: number): Float32Array[] {
  const present = buffers.length;
  if (present === 0 || !isChannelCount(count)) throw new Error(invalidSoundText);
  if (count === 1) {
    const length = buffers[0].length;
    const out = new Float32Array(length);
    addAverage(out, buffers, present);
    return [out];
  }
  const result: Float32Array[] = [];
  for (let k = 0; k < count; k++) result.push(buffers[k % present]);
  return result;
}
