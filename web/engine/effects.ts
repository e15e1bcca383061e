import { dbToGain, gainToDb } from "./levels";
import { amplifyNeedsGainText } from "./texts";

/** Options of an effect; only `amplify` (required) and `normalize` (default −1 dB) read `db`. */
export interface EffectOptions {
  readonly db?: number;
}

/** Changes equally long channel buffers of a range in place, never changing their lengths. */
export type Effect = (channels: readonly Float32Array[], options?: EffectOptions) => void;

export type EffectName = "amplify" | "normalize" | "fadeIn" | "fadeOut" | "reverse" | "silence";

// Every sample is changed on its own, so the loops may run in either direction; they count down
// because the engine's JavaScript compiler makes that form markedly faster over typed arrays.

function scale(channels: readonly Float32Array[], gain: number): void {
  for (const c of channels) {
    for (let i = c.length - 1; i >= 0; i--) c[i] = c[i] * gain;
  }
}

/** Multiplies every sample by the gain of `db`; nothing is limited. */
function amplify(channels: readonly Float32Array[], options?: EffectOptions): void {
  const db = options?.db;
  if (typeof db !== "number") throw new Error(amplifyNeedsGainText);
  scale(channels, dbToGain(db));
}

/**
 * The largest absolute value of a buffer, or NaN when it holds a NaN (Math.max keeps a NaN once
 * it meets one). Four running maxima shorten the chain of dependent comparisons.
 */
function peakOrNaN(c: Float32Array): number {
  let p0 = 0;
  let p1 = 0;
  let p2 = 0;
  let p3 = 0;
  let i = c.length - 1;
  for (; i >= 3; i -= 4) {
    p0 = Math.max(p0, Math.abs(c[i]));
    p1 = Math.max(p1, Math.abs(c[i - 1]));
    p2 = Math.max(p2, Math.abs(c[i - 2]));
    p3 = Math.max(p3, Math.abs(c[i - 3]));
  }
  for (; i >= 0; i--) p0 = Math.max(p0, Math.abs(c[i]));
  return Math.max(p0, p1, p2, p3);
}

/**
 * Brings the loudest sample of the range to `db` dB with one gain for all channels.
 * A silent range, or one holding a NaN sample, is left unchanged.
 */
function normalize(channels: readonly Float32Array[], options?: EffectOptions): void {
  const db = options?.db ?? -1;
  let peak = 0;
  for (const c of channels) peak = Math.max(peak, peakOrNaN(c));
  if (peak > 0) scale(channels, dbToGain(db - gainToDb(peak)));
}

/** A linear ramp sampled at i / n: the first sample becomes 0, the last keeps (n − 1) / n. */
function fadeIn(channels: readonly Float32Array[]): void {
  for (const c of channels) {
    const n = c.length;
    for (let i = n - 1; i >= 0; i--) c[i] = (c[i] * i) / n;
  }
}

/** A linear ramp sampled at (n − i) / n: the first sample keeps its value, the last keeps 1 / n. */
function fadeOut(channels: readonly Float32Array[]): void {
  for (const c of channels) {
    const n = c.length;
    for (let i = n - 1; i >= 0; i--) c[i] = (c[i] * (n - i)) / n;
  }
}

function reverse(channels: readonly Float32Array[]): void {
  for (const c of channels) c.reverse();
}

function silence(channels: readonly Float32Array[]): void {
  for (const c of channels) c.fill(0);
}

/** The effects by name, in the order agents and menus list them. */
export const effects: Readonly<Record<EffectName, Effect>> = Object.freeze({
  amplify,
  normalize,
  fadeIn,
  fadeOut,
  reverse,
  silence,
});
