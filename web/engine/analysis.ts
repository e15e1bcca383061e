import { round } from "./rounding";
import type { Sound } from "./sound";
import { invalidAnalysisText, nonFiniteSamplesText } from "./texts";

/** What to measure; every field optional. Values of any other type than number are refused. */
export interface AnalysisOptions {
  /** Start of the range in seconds; 0 by default. */
  readonly start?: number;
  /** End of the range in seconds; the sound's duration by default. */
  readonly end?: number;
  /** Number of waveform bins, 0 to 4,096; 0 (the default) means no waveform. */
  readonly bins?: number;
  /** Absolute sample value counted as near full scale (inclusive), above 0 and at most 1; 0.9999 by default. */
  readonly threshold?: number;
}

/** Options as an agent sends them; checked like the typed ones, never converted. */
export type UncheckedOptions = Readonly<Record<string, unknown>>;

export interface ChannelAnalysis {
  peak: number;
  peak_db: number | null;
  rms: number;
  rms_db: number | null;
  dc: number;
  near_full_scale_samples: number;
  longest_run: number;
}

export interface WaveformBin {
  start: number;
  end: number;
  channels: { min: number; max: number; rms: number }[];
}

/** The measurements of a range, with keys in the order agents receive them. */
export interface SoundAnalysis {
  sample_rate: number;
  channels: number;
  samples: number;
  start_sample: number;
  end_sample: number;
  seconds: number;
  peak: number;
  peak_db: number | null;
  rms_db: number | null;
  threshold: number;
  near_full_scale_samples: number;
  near_full_scale_frames: number;
  longest_run: number;
  per_channel: ChannelAnalysis[];
  waveform?: WaveformBin[];
}

/** Frames scanned together before the frame runs are counted; small enough to stay in cache. */
const blockFrames = 65536;

/** The most waveform bins one analysis gives. */
export const maxAnalysisBins = 4096;

/** 20 × log10(x) for x > 0, otherwise null, so that silence reads as null rather than −∞. */
export function dbOrNull(x: number): number | null {
  return x > 0 ? 20 * Math.log10(x) : null;
}

function option(
  options: AnalysisOptions | UncheckedOptions | null | undefined,
  key: keyof AnalysisOptions,
  fallback: number,
): number {
  const value: unknown = (options as UncheckedOptions | null | undefined)?.[key];
  if (value === undefined) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Error(invalidAnalysisText);
  return value;
}

/**
 * Measures a time range of a sound: levels, DC offset, and samples and frames at or near full
 * scale, pooled and per channel, with an optional coarse waveform. Reads the sound, changes nothing.
 */
export function analyzeSound(
  sound: Sound,
  options?: AnalysisOptions | UncheckedOptions | null,
): SoundAnalysis {
  const rate = sound.sampleRate;
  const duration = sound.duration;
  const start = option(options, "start", 0);
  const end = option(options, "end", duration);
  const bins = option(options, "bins", 0);
  const threshold = option(options, "threshold", 0.9999);
  if (
    !(start >= 0 && end >= start && end <= duration) ||
    !(threshold > 0 && threshold <= 1) ||
    !(Number.isInteger(bins) && bins >= 0 && bins <= maxAnalysisBins)
  ) {
    throw new Error(invalidAnalysisText);
  }

  const a = round(start * rate);
  const b = round(end * rate);
  const n = b - a;
  const channels = sound.channels;
  const count = channels.length;

  // One pass in blocks of frames: each channel's block is scanned in frame order (so the sums
  // are those of a plain scan), and frames near full scale are marked for the frame runs.
  const peaks = new Float64Array(count);
  const sums = new Float64Array(count);
  const squareSums = new Float64Array(count);
  const nears = new Float64Array(count);
  const runs = new Float64Array(count);
  const longests = new Float64Array(count);
  const marks = new Uint8Array(Math.min(blockFrames, n));
  let nearFrames = 0;
  let frameRun = 0;
  let longestRun = 0;
  for (let first = a; first < b; first += blockFrames) {
    const after = Math.min(first + blockFrames, b);
    let blockNear = 0;
    for (let k = 0; k < count; k++) {
      const x = channels[k];
      let peak = peaks[k];
      let sum = sums[k];
      let squares = squareSums[k];
      let near = nears[k];
      let run = runs[k];
      let longest = longests[k];
      const nearBefore = near;
      for (let i = first; i < after; i++) {
        const v = x[i];
        const magnitude = Math.abs(v);
        sum += v;
        squares += v * v;
        if (magnitude >= threshold) {
          near++;
          run++;
          if (run > longest) longest = run;
          marks[i - first] = 1;
        } else {
          run = 0;
        }
        if (magnitude > peak) peak = magnitude;
      }
      // The sum of squares stays finite exactly while every sample read so far is finite.
      if (squares - squares !== 0) throw new Error(nonFiniteSamplesText);
      peaks[k] = peak;
      sums[k] = sum;
      squareSums[k] = squares;
      nears[k] = near;
      runs[k] = run;
      longests[k] = longest;
      blockNear += near - nearBefore;
    }
    if (blockNear === 0) {
      frameRun = 0;
      continue;
    }
    const length = after - first;
    for (let i = 0; i < length; i++) {
      if (marks[i] !== 0) {
        nearFrames++;
        frameRun++;
        if (frameRun > longestRun) longestRun = frameRun;
      } else {
        frameRun = 0;
      }
    }
    marks.fill(0, 0, length);
  }

  const perChannel: ChannelAnalysis[] = [];
  let peak = 0;
  let totalSquares = 0;
  let nearSamples = 0;
  for (let k = 0; k < count; k++) {
    const rms = n > 0 ? Math.sqrt(squareSums[k] / n) : 0;
    perChannel.push({
      peak: peaks[k],
      peak_db: dbOrNull(peaks[k]),
      rms,
      rms_db: dbOrNull(rms),
      dc: n > 0 ? sums[k] / n : 0,
      near_full_scale_samples: nears[k],
      longest_run: longests[k],
    });
    if (peaks[k] > peak) peak = peaks[k];
    totalSquares += squareSums[k];
    nearSamples += nears[k];
  }

  const analysis: SoundAnalysis = {
    sample_rate: rate,
    channels: count,
    samples: n,
    start_sample: a,
    end_sample: b,
    seconds: n / rate,
    peak,
    peak_db: dbOrNull(peak),
    rms_db: dbOrNull(n > 0 ? Math.sqrt(totalSquares / (n * count)) : 0),
    threshold,
    near_full_scale_samples: nearSamples,
    near_full_scale_frames: nearFrames,
    longest_run: longestRun,
    per_channel: perChannel,
  };
  if (bins > 0) analysis.waveform = waveformBins(channels, a, n, Math.min(bins, n), rate);
  return analysis;
}

/** m bins over the n frames from a; none is empty because m ≤ n. */
function waveformBins(
  channels: readonly Float32Array[],
  a: number,
  n: number,
  m: number,
  rate: number,
): WaveformBin[] {
  const result: WaveformBin[] = [];
  for (let k = 0; k < m; k++) {
    const first = a + Math.floor((k * n) / m);
    const after = a + Math.floor(((k + 1) * n) / m);
    const frames = after - first;
    const summaries: WaveformBin["channels"] = [];
    for (const x of channels) {
      let min = Infinity;
      let max = -Infinity;
      let squares = 0;
      for (let i = first; i < after; i++) {
        const v = x[i];
        if (v < min) min = v;
        if (v > max) max = v;
        squares += v * v;
      }
      summaries.push({ min, max, rms: Math.sqrt(squares / frames) });
    }
    result.push({ start: first / rate, end: after / rate, channels: summaries });
  }
  return result;
}
