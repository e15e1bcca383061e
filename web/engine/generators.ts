import { isChannelCount } from "./conversions";
import { round } from "./rounding";
import { Sound } from "./sound";
import { invalidSoundText } from "./texts";

/** Maps a phase counted in cycles (never negative) to a value between −1 and 1. */
export type ToneShape = (phase: number) => number;

export type ToneShapeName = "sine" | "square" | "sawtooth" | "triangle";

const fraction = (x: number) => x - Math.floor(x);

export const toneShapes: Readonly<Record<ToneShapeName, ToneShape>> = Object.freeze({
  sine: (x: number) => Math.sin(2 * Math.PI * x),
  square: (x: number) => (fraction(x) < 0.5 ? 1 : -1),
  sawtooth: (x: number) => 2 * fraction(x) - 1,
  triangle: (x: number) => 1 - 4 * Math.abs(fraction(x) - 0.5),
});

export interface ToneRequest {
  readonly sampleRate: number;
  readonly channelCount: number;
  /** A `toneShapes` name; any other name gives a sine. */
  readonly waveform?: string;
  readonly frequency?: number;
  readonly amplitude?: number;
  readonly seconds?: number;
}

export interface SilenceRequest {
  readonly sampleRate: number;
  readonly channelCount: number;
  readonly seconds?: number;
}

/**
 * One buffer of round(seconds × rate) samples for a sound of the rate and channel count, or the
 * error the sound itself would raise, before anything is allocated.
 */
function newBuffer(sampleRate: number, channelCount: number, seconds: number): Float32Array {
  const frames = round(seconds * sampleRate);
  if (
    !(sampleRate > 0) ||
    !isChannelCount(channelCount) ||
    !(frames >= 0 && frames <= Number.MAX_SAFE_INTEGER)
  ) {
    throw new Error(invalidSoundText);
  }
  return new Float32Array(frames);
}

/** A sound whose channels all share one buffer. */
function shared(sampleRate: number, channelCount: number, buffer: Float32Array): Sound {
  return new Sound(
    sampleRate,
    Array.from({ length: channelCount }, () => buffer),
  );
}

/** A tone; every channel is the same buffer. Callers limit frequency, amplitude and seconds. */
export function generateTone(request: ToneRequest): Sound {
  const {
    sampleRate,
    channelCount,
    waveform = "sine",
    frequency = 440,
    amplitude = 0.8,
    seconds = 1,
  } = request;
  const shape = Object.hasOwn(toneShapes, waveform)
    ? toneShapes[waveform as ToneShapeName]
    : toneShapes.sine;
  const buffer = newBuffer(sampleRate, channelCount, seconds);
  const n = buffer.length;
  for (let i = 0; i < n; i++) buffer[i] = amplitude * shape((i * frequency) / sampleRate);
  return shared(sampleRate, channelCount, buffer);
}

/** Silence; every channel is the same zero-filled buffer. */
export function generateSilence(request: SilenceRequest): Sound {
  const { sampleRate, channelCount, seconds = 1 } = request;
  return shared(sampleRate, channelCount, newBuffer(sampleRate, channelCount, seconds));
}
