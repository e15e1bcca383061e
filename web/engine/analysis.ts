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

/** The most waveform bins one analysis gives. */
export const maxAnalysisBins = 4096;

/** 20 × log10(x) for x > 0, otherwise null, so that silence reads as null rather than −∞. */
export function dbOrNull(x: number): number | null {
  return x > 0 ? 20 * Math.log10(x) : null;
}

function option(
  options: AnalysisOptions | undefined,
  key: keyof AnalysisOptions,
  fallback: number,
): number {
  const value: unknown = options?.[key];
  if (value === undefined) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Error(invalidAnalysisText);
  return value;
}

/**
 * Measures a time range of a sound: levels, DC offset, and samples and frames at or near full
 * scale, pooled and per channel, with an optional coarse waveform. Reads the sound, changes nothing.
 */
export function analyzeSound(sound: Sound, options?: AnalysisOptions): SoundAnalysis {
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

  const perChannel: ChannelAnalysis[] = [];
  let peak = 0;
  let totalSquares = 0;
  let nearSamples = 0;
  for (const x of channels) {
    let channelPeak = 0;
    let sum = 0;
    let squares = 0;
    let near = 0;
    let run = 0;
    let longest = 0;
    for (let i = a; i < b; i++) {
      const v = x[i];
      if (v - v !== 0) throw new Error(nonFiniteSamplesText);
      const magnitude = Math.abs(v);
      if (magnitude > channelPeak) channelPeak = magnitude;
      sum += v;
      squares += v * v;
      if (magnitude >= threshold) {
        near++;
        run++;
        if (run > longest) longest = run;
      } else {
        run = 0;
      }
    }
    const rms = n > 0 ? Math.sqrt(squares / n) : 0;
    perChannel.push({
      peak: channelPeak,
      peak_db: dbOrNull(channelPeak),
      rms,
      rms_db: dbOrNull(rms),
      dc: n > 0 ? sum / n : 0,
      near_full_scale_samples: near,
      longest_run: longest,
    });
    if (channelPeak > peak) peak = channelPeak;
    totalSquares += squares;
    nearSamples += near;
  }

  // With no channel near full scale anywhere, no frame is either.
  let nearFrames = 0;
  let longestRun = 0;
  if (nearSamples > 0) {
    let run = 0;
    for (let i = a; i < b; i++) {
      let near = false;
      for (let k = 0; k < count; k++) {
        if (Math.abs(channels[k][i]) >= threshold) {
          near = true;
          break;
        }
      }
      if (near) {
        nearFrames++;
        run++;
        if (run > longestRun) longestRun = run;
      } else {
        run = 0;
      }
    }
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
    result.push({
      start: first / rate,
      end: after / rate,
      channels: channels.map((x) => {
        let min = Infinity;
        let max = -Infinity;
        let squares = 0;
        for (let i = first; i < after; i++) {
          const v = x[i];
          if (v < min) min = v;
          if (v > max) max = v;
          squares += v * v;
        }
        return { min, max, rms: Math.sqrt(squares / frames) };
      }),
    });
  }
  return result;
}
