import { inheritBlockPeaks, rangePeak } from "./blockPeaks";
import { isChannelCount, mapChannels, maxChannels, resampleLinear } from "./conversions";
import { round } from "./rounding";
import { fillText } from "./editTexts";
import { invalidSoundText, soundTooLongText } from "./texts";

export { maxChannels } from "./conversions";

/**
 * The most frames a channel can hold: 2^30 (6 h 12 min at 48 kHz, 6 h 45 min at 44.1 kHz). The
 * web view's JavaScriptCore makes no ArrayBuffer larger than 2^32 bytes, so a channel of 32-bit
 * float samples ends there (a Float32Array of 2^30 samples is made, in the page and in a worker,
 * and one sample more is refused as out of memory).
 */
export const maxSoundFrames = 2 ** 30;

/** The longest sound at `sampleRate`, as the failure text says it: hours and minutes, or less. */
function longestDuration(sampleRate: number): string {
  const seconds = maxSoundFrames / sampleRate;
  const minutes = Math.floor(seconds / 60);
  if (minutes >= 60) return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
  if (minutes >= 1) return `${minutes} min`;
  return `${Math.floor(seconds * 1000) / 1000} s`;
}

/**
 * The failure of a file whose sound is longer than a channel can hold, with the longest there can
 * be at its rate. Every road that makes a sound's channels from a file raises it as soon as it
 * knows the length, before it reads the samples, and no other decoder is tried after it.
 */
export class SoundTooLongError extends Error {
  constructor(sampleRate: number) {
    super(fillText(soundTooLongText, sampleRate, longestDuration(sampleRate)));
  }
}

/** Fails with `SoundTooLongError` when channels of `frames` frames cannot be made. */
export function checkSoundLength(frames: number, sampleRate: number): void {
  if (frames > maxSoundFrames) throw new SoundTooLongError(sampleRate);
}

/**
 * Changes copies of a range's channels in place, keeping their lengths; its result is ignored.
 * Receives one copy per channel, in channel order, and the sound's sample rate.
 */
export type ChangeFunction = (channels: Float32Array[], sampleRate: number) => unknown;

/**
 * Writes a range's new samples: receives the range of every old channel (to read only) and the
 * same range of every new buffer (to fill completely), in channel order, and the sample rate.
 */
export type TransformFunction = (
  sources: readonly Float32Array[],
  targets: readonly Float32Array[],
  sampleRate: number,
) => unknown;

/**
 * An immutable sound: a sample rate and one to eight equally long channels of 32-bit float samples.
 * Buffers are shared by reference between sounds and never written once a sound holds them;
 * every operation that changes samples builds new buffers, and operations with nothing to do
 * return this very object.
 */
export class Sound {
  /** Frames per second, in Hz; greater than 0. */
  readonly sampleRate: number;
  /** One buffer per channel, all of the same length; a buffer may stand in several channels. */
  readonly channels: readonly Float32Array[];

  constructor(sampleRate: number, channels: readonly Float32Array[]) {
    if (!(sampleRate > 0) || !Array.isArray(channels)) throw new Error(invalidSoundText);
    const count = channels.length;
    if (count < 1 || count > maxChannels) throw new Error(invalidSoundText);
    const length = channels[0].length;
    for (const channel of channels) {
      if (!(channel instanceof Float32Array) || channel.length !== length) {
        throw new Error(invalidSoundText);
      }
    }
    this.sampleRate = sampleRate;
    this.channels = Object.freeze(channels.slice());
    Object.freeze(this);
  }

  /** A sound of zero frames; each channel is a separate zero-length buffer. */
  static empty(sampleRate = 44100, channelCount = 2): Sound {
    if (!isChannelCount(channelCount)) throw new Error(invalidSoundText);
    const channels: Float32Array[] = [];
    for (let k = 0; k < channelCount; k++) channels.push(new Float32Array(0));
    return new Sound(sampleRate, channels);
  }

  /** The number of frames. */
  get length(): number {
    return this.channels[0].length;
  }

  get channelCount(): number {
    return this.channels.length;
  }

  /** The length in seconds. */
  get duration(): number {
    return this.length / this.sampleRate;
  }

  /** The frame index nearest to `position`, limited to 0..length; NaN gives 0. */
  clamp(position: number): number {
    const frame = round(position);
    if (!(frame > 0)) return 0;
    return frame < this.length ? frame : this.length;
  }

  /** The ordered pair [start, end] of clamped frame indexes between `a` and `b`. */
  range(a: number, b: number): [number, number] {
    const x = this.clamp(a);
    const y = this.clamp(b);
    return x <= y ? [x, y] : [y, x];
  }

  /** A new sound holding copies of frames start..end−1. */
  slice(a: number, b: number): Sound {
    const [start, end] = this.range(a, b);
    return new Sound(
      this.sampleRate,
      this.channels.map((channel) => channel.slice(start, end)),
    );
  }

  /** This sound with frames start..end−1 replaced by `sound` (conformed to this format) or by nothing. */
  replace(a: number, b: number, sound?: Sound | null): Sound {
    const [start, end] = this.range(a, b);
    const inserted = sound ? sound.conform(this.sampleRate, this.channelCount) : null;
    const n = inserted ? inserted.length : 0;
    if (start === end && n === 0) return this;
    const length = this.length - (end - start) + n;
    const channels = this.channels.map((channel, k) => {
      const out = new Float32Array(length);
      out.set(channel.subarray(0, start), 0);
      if (inserted) out.set(inserted.channels[k], start);
      out.set(channel.subarray(end), start + n);
      inheritBlockPeaks(out, channel, start, start + n);
      return out;
    });
    return new Sound(this.sampleRate, channels);
  }

  remove(a: number, b: number): Sound {
    return this.replace(a, b, null);
  }

  insert(position: number, sound: Sound): Sound {
    return this.replace(position, position, sound);
  }

  /**
   * This sound with the range changed by `change`, which works on copies of the range.
   * Over an empty range `change` is not called and this very sound comes back; otherwise
   * every channel of the result is a new buffer. If `change` throws, nothing is built.
   * The copies stay apart from the result, so a change that keeps them cannot alter it later;
   * the effects of the table go through `transform` instead, which makes no copy of the range.
   */
  process(a: number, b: number, change: ChangeFunction): Sound {
    const [start, end] = this.range(a, b);
    if (start === end) return this;
    const copies = this.channels.map((channel) => channel.slice(start, end));
    change(copies.slice(), this.sampleRate);
    return this.transform(start, end, (_sources, targets) => {
      targets.forEach((target, k) => target.set(copies[k]));
    });
  }

  /**
   * This sound with the range rewritten by `write`, which reads the old samples and fills the
   * same range of one new buffer per channel: one pass over the sound and no other copy. Over an
   * empty range `write` is not called and this very sound comes back. If `write` throws, nothing
   * is built. `write` must not keep the targets: they become the new sound's buffers.
   */
  transform(a: number, b: number, write: TransformFunction): Sound {
    const [start, end] = this.range(a, b);
    if (start === end) return this;
    const length = this.length;
    const sources: Float32Array[] = [];
    const targets: Float32Array[] = [];
    const channels = this.channels.map((channel) => {
      const out = new Float32Array(length);
      out.set(channel.subarray(0, start), 0);
      out.set(channel.subarray(end), end);
      sources.push(channel.subarray(start, end));
      targets.push(out.subarray(start, end));
      return out;
    });
    write(sources, targets, this.sampleRate);
    this.channels.forEach((channel, k) => inheritBlockPeaks(channels[k], channel, start, end));
    return new Sound(this.sampleRate, channels);
  }

  /** This sound at `sampleRate` with `channelCount` channels; this very sound when nothing changes. */
  conform(sampleRate: number, channelCount: number): Sound {
    if (!(sampleRate > 0) || !isChannelCount(channelCount)) throw new Error(invalidSoundText);
    let buffers: readonly Float32Array[] = this.channels;
    let changed = false;
    if (sampleRate !== this.sampleRate) {
      // A buffer that stands in several channels is resampled once and stays shared.
      const from = this.sampleRate;
      const done = new Map<Float32Array, Float32Array>();
      buffers = buffers.map((buffer) => {
        let out = done.get(buffer);
        if (!out) {
          out = resampleLinear(buffer, from, sampleRate);
          done.set(buffer, out);
        }
        return out;
      });
      changed = true;
    }
    if (channelCount !== buffers.length) {
      buffers = mapChannels(buffers, channelCount);
      changed = true;
    }
    return changed ? new Sound(sampleRate, buffers) : this;
  }

  /**
   * The largest absolute sample value between `a` and `b` over all channels; NaN samples never
   * count. Long ranges are answered from the block-peak cache of each buffer, so asking again,
   * for the whole sound or a selection, does not scan the samples again.
   */
  peak(a = 0, b: number = this.length): number {
    const [start, end] = this.range(a, b);
    let best = 0;
    this.channels.forEach((channel, k) => {
      // A buffer that stands in several channels is measured once.
      if (this.channels.indexOf(channel) !== k) return;
      const value = rangePeak(channel, start, end);
      if (value > best) best = value;
    });
    return best;
  }
}
