import { analyzeSound, type SoundAnalysis } from "./analysis";
import { addAverage } from "./averaging";
import type { Resampler } from "./resampler";
import { round } from "./rounding";
import { Sound } from "./sound";
import {
  clipTooLargeText,
  emptyCutText,
  invalidPreparationText,
  levelHeadroomText,
  loopCrossfadeText,
  oneLevelTargetText,
  peakOverText,
  resamplerRequiredText,
  unknownPreparationOptionText,
  wrongResampledRateText,
} from "./texts";

/** The accepted option keys of `prepareClip`. */
export const prepareOptionKeys: ReadonlySet<string> = new Set([
  "at",
  "secs",
  "mono",
  "sample_rate",
  "peak",
  "peak_db",
  "rms",
  "edge",
  "tail",
  "loop",
  "fade",
  "peakOver",
]);

/**
 * Options of `prepareClip`, as a user or an agent gives them; every key optional, and values of
 * the wrong type are refused, never converted.
 */
export interface PrepareOptions {
  /** Start of the cut in the source, seconds; 0 by default. */
  at?: unknown;
  /** Length of the cut, seconds; the rest of the source by default. */
  secs?: unknown;
  /** Mix the cut to one channel; true by default. */
  mono?: unknown;
  /** Rate of the clip, an integer from 8,000 to 192,000 Hz; 48,000 by default. */
  sample_rate?: unknown;
  /** Linear peak target, above 0 and at most 0.98. */
  peak?: unknown;
  /** Peak target in dBFS; −2 when neither `peak` nor `rms` is given. */
  peak_db?: unknown;
  /** Linear RMS target, above 0 and at most 0.98. */
  rms?: unknown;
  /** Fade at both ends, seconds; 0.001 by default. */
  edge?: unknown;
  /** Fade-out at the end, seconds; 0.25 by default. */
  tail?: unknown;
  /** Make a loop (no edge or tail fades); false by default. */
  loop?: unknown;
  /** Loop crossfade length, seconds; 0 by default. */
  fade?: unknown;
  /** Only "recording": level against the peak of the whole source. */
  peakOver?: unknown;
  [key: string]: unknown;
}

export interface PreparedClip {
  sound: Sound;
  /** The options as given, completed with the values actually used; reproduces the clip. */
  recipe: Record<string, unknown>;
  source_analysis: SoundAnalysis;
}

/** The most samples (32 Mi, 128 MiB of 32-bit floats) a prepared clip may hold. */
const maxClipSamples = 33_554_432;
/** The level no prepared clip's peak ends above (−0.175 dBFS). */
const ceiling = 0.98;
/** Frames of the source mixed down at a time when only the peak of its mean is wanted. */
const meanBlockFrames = 65536;

const isNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

/**
 * Makes a short clip of a source: cut, optionally mixed to mono, band-limited resampled, optionally
 * looped with an equal-power crossfade, levelled to a peak or RMS target under a fixed ceiling,
 * and faded. The source is only read. The resampler is called only when the rate must change.
 */
export async function prepareClip(
  source: Sound,
  options: PrepareOptions | null | undefined,
  resampler: Resampler | null | undefined,
): Promise<PreparedClip> {
  const given: [string, unknown][] = [];
  for (const [key, value] of Object.entries(options ?? {})) {
    if (!prepareOptionKeys.has(key))
      throw new Error(unknownPreparationOptionText.replace("{}", key));
    if (value !== undefined) given.push([key, value]);
  }
  const has = (key: string) => given.some(([k]) => k === key);
  const value = (key: string) => given.find(([k]) => k === key)?.[1];

  const at = has("at") ? value("at") : 0;
  const secs = has("secs") ? value("secs") : source.duration - (at as number);
  const mono = has("mono") ? value("mono") : true;
  const sampleRate = has("sample_rate") ? value("sample_rate") : 48000;
  const edge = has("edge") ? value("edge") : 0.001;
  const tail = has("tail") ? value("tail") : 0.25;
  const loop = has("loop") ? value("loop") : false;
  const fade = has("fade") ? value("fade") : 0;

  if (
    !isNumber(at) ||
    !isNumber(secs) ||
    !isNumber(sampleRate) ||
    !isNumber(edge) ||
    !isNumber(tail) ||
    !isNumber(fade) ||
    !(at >= 0) ||
    !(secs > 0) ||
    !(at + secs <= source.duration + 0.5 / source.sampleRate) ||
    !(edge >= 0 && tail >= 0 && fade >= 0) ||
    !(Number.isInteger(sampleRate) && sampleRate >= 8000 && sampleRate <= 192000) ||
    typeof mono !== "boolean" ||
    typeof loop !== "boolean"
  ) {
    throw new Error(invalidPreparationText);
  }

  if (round(secs * sampleRate) * (mono ? 1 : source.channelCount) > maxClipSamples) {
    throw new Error(clipTooLargeText);
  }

  if (["peak", "peak_db", "rms"].filter(has).length > 1) throw new Error(oneLevelTargetText);

  const peakDb = has("peak_db") ? value("peak_db") : -2;
  const peakTarget = has("peak")
    ? value("peak")
    : isNumber(peakDb)
      ? Math.pow(10, peakDb / 20)
      : NaN;
  const rms = value("rms");
  if (!isNumber(peakTarget) || !(peakTarget > 0 && peakTarget <= ceiling))
    throw new Error(levelHeadroomText);
  if (has("rms") && (!isNumber(rms) || !(rms > 0 && rms <= ceiling)))
    throw new Error(levelHeadroomText);

  const peakOver = value("peakOver");
  if (has("peakOver") && (peakOver !== "recording" || has("rms"))) throw new Error(peakOverText);

  // The cut, in the clip's channel layout, at the clip's rate.
  let cut = source.slice(round(at * source.sampleRate), round((at + secs) * source.sampleRate));
  if (cut.length === 0) throw new Error(emptyCutText);
  if (mono) cut = cut.conform(cut.sampleRate, 1);
  if (sampleRate !== cut.sampleRate) {
    if (!resampler) throw new Error(resamplerRequiredText);
    let resampled: unknown;
    try {
      resampled = await resampler(cut, sampleRate);
    } catch (error) {
      throw error instanceof Error ? error : new Error(String(error));
    }
    if (!(resampled instanceof Sound) || resampled.sampleRate !== sampleRate) {
      throw new Error(wrongResampledRateText);
    }
    cut = resampled;
  }

  // From here on the clip's own buffers are changed in place; nobody else sees them yet.
  let buffers: Float32Array[] = cut.channels.map((channel) => channel.slice());

  const crossfade = round(fade * sampleRate);
  if (loop && crossfade > 0) buffers = loopCrossfade(buffers, crossfade);

  const clipPeak = analyzeSound(new Sound(sampleRate, buffers)).peak;
  let reference: number;
  if (has("rms")) reference = rootMeanSquare(buffers);
  else if (peakOver === "recording") reference = mono ? peakOfMean(source) : source.peak();
  else reference = clipPeak;
  const target = has("rms") ? (rms as number) : peakTarget;
  const gain = reference > 0 ? Math.min(target / reference, ceiling / clipPeak) : 1;

  if (loop) {
    for (const x of buffers) for (let i = x.length - 1; i >= 0; i--) x[i] = x[i] * gain;
  } else {
    applyFades(buffers, gain, round(edge * sampleRate), round(tail * sampleRate));
  }

  const recipe: Record<string, unknown> = {};
  for (const [key, v] of given) recipe[key] = v;
  const used: [string, unknown][] = [
    ["at", at],
    ["secs", secs],
    ["mono", mono],
    ["sample_rate", sampleRate],
    ["edge", edge],
    ["tail", tail],
    ["loop", loop],
    ["fade", fade],
  ];
  for (const [key, v] of used) if (!has(key)) recipe[key] = v;

  const sourceAnalysis = analyzeSound(source, {
    start: at,
    end: Math.min(source.duration, at + secs),
  });
  return { sound: new Sound(sampleRate, buffers), recipe, source_analysis: sourceAnalysis };
}

/**
 * Turns each channel into a loop: the first L − y samples, the first y of them crossfaded with
 * equal power from the last y samples, which are dropped.
 */
function loopCrossfade(buffers: Float32Array[], y: number): Float32Array[] {
  const length = buffers[0].length;
  if (2 * y >= length) throw new Error(loopCrossfadeText);
  return buffers.map((x) => {
    const out = x.slice(0, length - y);
    for (let i = 0; i < y; i++) {
      const theta = ((i / y) * Math.PI) / 2;
      out[i] = x[i] * Math.sin(theta) + x[length - y + i] * Math.cos(theta);
    }
    return out;
  });
}

/**
 * The peak of the source conformed to one channel (the mean of its channels, with the same
 * arithmetic), worked out block by block instead of building the whole mean.
 */
function peakOfMean(source: Sound): number {
  if (source.channelCount === 1) return source.peak();
  const length = source.length;
  const block = new Float32Array(Math.min(meanBlockFrames, length));
  let peak = 0;
  for (let first = 0; first < length; first += meanBlockFrames) {
    const after = Math.min(first + meanBlockFrames, length);
    const mean = block.subarray(0, after - first);
    mean.fill(0);
    addAverage(
      mean,
      source.channels.map((channel) => channel.subarray(first, after)),
      source.channelCount,
    );
    for (let i = mean.length - 1; i >= 0; i--) {
      const v = Math.abs(mean[i]);
      if (v > peak) peak = v;
    }
  }
  return peak;
}

/** The RMS over all samples of all channels. */
function rootMeanSquare(buffers: Float32Array[]): number {
  let squares = 0;
  for (const x of buffers) for (let i = 0; i < x.length; i++) squares += x[i] * x[i];
  return Math.sqrt(squares / (buffers[0].length * buffers.length));
}

/**
 * Multiplies every sample by the gain, by edge ramps of `edgeFrames` at both ends (the first and
 * last samples become 0) and by a linear tail of `tailFrames` down to 0 at the last sample.
 */
function applyFades(
  buffers: Float32Array[],
  gain: number,
  edgeFrames: number,
  tailFrames: number,
): void {
  const length = buffers[0].length;
  const e = Math.min(edgeFrames, Math.floor(length / 2));
  const t = Math.min(tailFrames, length);
  const edgeSpan = Math.max(1, e - 1);
  const tailSpan = Math.max(1, t - 1);
  const tailStart = length - t;
  for (const x of buffers) {
    for (let i = 0; i < length; i++) {
      let factor = gain;
      if (e > 0) factor *= Math.min(1, i / edgeSpan, (length - 1 - i) / edgeSpan);
      if (t > 0 && i >= tailStart) factor *= (length - 1 - i) / tailSpan;
      x[i] = x[i] * factor;
    }
  }
}
