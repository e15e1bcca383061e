import { isChannelCount, mapChannels, maxChannels, resampleLinear } from "./conversions";
import { round } from "./rounding";
import { invalidSoundText } from "./texts";

export { maxChannels } from "./conversions";

/**
 * Changes copies of a range's channels in place, keeping their lengths; its result is ignored.
 * Receives one copy per channel, in channel order, and the sound's sample rate.
 */
export type ChangeFunction = (channels: Float32Array[], sampleRate: number) => unknown;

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
   */
  process(a: number, b: number, change: ChangeFunction): Sound {
    const [start, end] = this.range(a, b);
    if (start === end) return this;
    const copies = this.channels.map((channel) => channel.slice(start, end));
    change(copies.slice(), this.sampleRate);
    const length = this.length;
    const channels = this.channels.map((channel, k) => {
      const out = new Float32Array(length);
      out.set(channel.subarray(0, start), 0);
      out.set(copies[k], start);
      out.set(channel.subarray(end), end);
      return out;
    });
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

  /** The largest absolute sample value between `a` and `b` over all channels; NaN samples never count. */
  peak(a = 0, b: number = this.length): number {
    const [start, end] = this.range(a, b);
    let best = 0;
    for (const channel of this.channels) {
      // The largest value does not depend on the order; counting down is the faster loop form.
      for (let i = end - 1; i >= start; i--) {
        const v = Math.abs(channel[i]);
        if (v > best) best = v;
      }
    }
    return best;
  }
}
