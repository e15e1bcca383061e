/**
 * The kept blocks of one take, up to the memory cap, and their joining into the finished sound.
 * Page thread only.
 */
import { Sound } from "../../engine/sound";

/** The most sample data kept per take, in bytes of 32-bit float samples over all channels. */
export const maxTakeBytes = 536_870_912;

export class TakeBuffer {
  readonly blocks: (readonly Float32Array[])[] = [];
  /** Frames kept. */
  frames = 0;
  /** Bytes of samples kept. */
  bytes = 0;
  /** The largest channel count among the kept blocks. */
  channelCount = 0;
  /** A block did not fit under the cap; nothing more is kept. */
  full = false;

  /**
   * Keeps a block when it fits under the cap. Once one has not fitted, later blocks are refused
   * too, however short, so that the take never has a gap in it.
   */
  offer(block: readonly Float32Array[]): boolean {
    if (this.full || !this.fits(block[0].length, block.length)) {
      this.full = true;
      return false;
    }
    this.add(block);
    return true;
  }

  /** Whether a block of this many frames and channels still fits under the cap. */
  fits(frames: number, channels: number): boolean {
    return this.bytes + frames * channels * 4 <= maxTakeBytes;
  }

  /** Keeps a block of equally long channels without checking the cap. */
  add(block: readonly Float32Array[]): void {
    const frames = block[0].length;
    this.blocks.push(block);
    this.frames += frames;
    this.bytes += frames * block.length * 4;
    this.channelCount = Math.max(this.channelCount, block.length);
  }

  /**
   * The take as one sound: as many channels as the widest block (1 when nothing was kept); a block
   * without channel c gives its channel 0 there.
   */
  build(sampleRate: number): Sound {
    const count = Math.max(1, this.channelCount);
    const channels = Array.from({ length: count }, () => new Float32Array(this.frames));
    let at = 0;
    for (const block of this.blocks) {
      channels.forEach((out, c) => out.set(block[c] ?? block[0], at));
      at += block[0].length;
    }
    return new Sound(sampleRate, channels);
  }
}

/** The channels of a worklet block message, when it is one with at least one frame. */
export function blockChannels(data: unknown): Float32Array[] | null {
  if (typeof data !== "object" || data === null) return null;
  const channels = (data as { channels?: unknown }).channels;
  if (!Array.isArray(channels) || channels.length === 0) return null;
  const first: unknown = channels[0];
  if (!(first instanceof Float32Array) || first.length === 0) return null;
  const length = first.length;
  const valid = channels.every((c: unknown) => c instanceof Float32Array && c.length === length);
  return valid ? (channels as Float32Array[]) : null;
}
