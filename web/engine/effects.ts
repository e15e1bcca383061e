import { dbToGain, gainToDb } from "./levels";
import { amplifyNeedsGainText } from "./texts";

/** Options of an effect; only `amplify` (required) and `normalize` (default −1 dB) read `db`. */
export interface EffectOptions {
  readonly db?: number;
}

/** Changes equally long channel buffers of a range in place, never changing their lengths. */
export type Effect = (channels: readonly Float32Array[], options?: EffectOptions) => void;

export type EffectName = "amplify" | "normalize" | "fadeIn" | "fadeOut" | "reverse" | "silence";

/**
 * An effect written from the old samples of a range into new ones: `targets[k]` receives what
 * the effect makes of `sources[k]`, every sample of it. A target may be its own source (the
 * effect then works in place); otherwise the two never overlap.
 */
export type EffectKernel = (
  sources: readonly Float32Array[],
  targets: readonly Float32Array[],
  options?: EffectOptions,
) => void;

// Every sample is changed on its own, so the loops may run in either direction; they count down
// because the engine's JavaScript compiler makes that form markedly faster over typed arrays.

function scale(sources: readonly Float32Array[], targets: readonly Float32Array[], gain: number) {
  sources.forEach((s, k) => {
    const t = targets[k];
    for (let i = s.length - 1; i >= 0; i--) t[i] = s[i] * gain;
  });
}

function copy(sources: readonly Float32Array[], targets: readonly Float32Array[]): void {
  sources.forEach((s, k) => {
    if (targets[k] !== s) targets[k].set(s);
  });
}

/** Multiplies every sample by the gain of `db`; nothing is limited. */
const amplify: EffectKernel = (sources, targets, options) => {
  const db = options?.db;
  if (typeof db !== "number") throw new Error(amplifyNeedsGainText);
  scale(sources, targets, dbToGain(db));
};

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
const normalize: EffectKernel = (sources, targets, options) => {
  const db = options?.db ?? -1;
  let peak = 0;
  for (const c of sources) peak = Math.max(peak, peakOrNaN(c));
  if (peak > 0) scale(sources, targets, dbToGain(db - gainToDb(peak)));
  else copy(sources, targets);
};

/** A linear ramp sampled at i / n: the first sample becomes 0, the last keeps (n − 1) / n. */
const fadeIn: EffectKernel = (sources, targets) => {
  sources.forEach((s, k) => {
    const t = targets[k];
    const n = s.length;
    for (let i = n - 1; i >= 0; i--) t[i] = (s[i] * i) / n;
  });
};

/** A linear ramp sampled at (n − i) / n: the first sample keeps its value, the last keeps 1 / n. */
const fadeOut: EffectKernel = (sources, targets) => {
  sources.forEach((s, k) => {
    const t = targets[k];
    const n = s.length;
    for (let i = n - 1; i >= 0; i--) t[i] = (s[i] * (n - i)) / n;
  });
};

const reverse: EffectKernel = (sources, targets) => {
  sources.forEach((s, k) => {
    const t = targets[k];
    if (t === s) {
      s.reverse();
      return;
    }
    const last = s.length - 1;
    for (let i = last; i >= 0; i--) t[i] = s[last - i];
  });
};

const silence: EffectKernel = (_sources, targets) => {
  for (const t of targets) t.fill(0);
};

const kernels: Readonly<Record<EffectName, EffectKernel>> = {
  amplify,
  normalize,
  fadeIn,
  fadeOut,
  reverse,
  silence,
};

/** The in-place form of a kernel: each buffer is its own source and target. */
function inPlace(kernel: EffectKernel): Effect {
  return (channels, options) => kernel(channels, channels, options);
}

/** The effects by name, in the order agents and menus list them. */
export const effects: Readonly<Record<EffectName, Effect>> = Object.freeze({
  amplify: inPlace(amplify),
  normalize: inPlace(normalize),
  fadeIn: inPlace(fadeIn),
  fadeOut: inPlace(fadeOut),
  reverse: inPlace(reverse),
  silence: inPlace(silence),
});

const kernelsByEffect = new Map<Effect, EffectKernel>(
  (Object.keys(kernels) as EffectName[]).map((name) => [effects[name], kernels[name]]),
);

/** The kernel of an entry of `effects`, which writes the effect into new buffers; undefined for other functions. */
export function effectKernel(effect: Effect): EffectKernel | undefined {
  return kernelsByEffect.get(effect);
}
