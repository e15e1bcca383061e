/**
 * A sound that arrives in parts from the native decoder, put together in channels allocated once.
 * A long sound may come in lanes (stretches decoded side by side): each part is put in its place.
 *
 * A part (as the native side writes it, little-endian): a 16-byte header (u32 frames n, u32
 * channels c, f32 how much of the file has been read, u32 0), then c × n samples, one channel
 * after another, then for each channel ceil(n / 256) block minima and as many maxima (the block
 * peaks of the engine's cache, made where the samples were decoded).
 *
 * The channels are made once, at the length the file states. When the decoded sound is longer
 * (a file whose length was only estimated), one channel at a time moves to a longer array, so at
 * most one channel is ever held twice; when it is shorter, the channels keep their memory and the
 * sound sees only the decoded frames, unless much of it would be left unused: then each channel
 * moves to an array of its own length, again one at a time.
 */
import { adoptBlockPeaks, blockFrames } from "../engine/blockPeaks";
import { Sound, checkSoundLength, maxSoundFrames } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";

/** What the native decoder tells of a sound before its first part. */
export interface DecodedFormat {
  readonly sampleRate: number;
  readonly channels: number;
  /** The length the file states, in frames; 0 when it states none. */
  readonly frames: number;
  /** Whether that length is exact: the decoded sound is never longer. */
  readonly exact: boolean;
}

export const partHeaderBytes = 16;

/** Frames per part for `channels` channels, as the native side cuts them (about 4 MiB). */
export function partFrames(channels: number): number {
  const frames = Math.floor((4 * 1024 * 1024) / (4 * Math.max(channels, 1)));
  return Math.max(blockFrames, Math.floor(frames / blockFrames) * blockFrames);
}

/** The bytes of a part of `frames` frames of `channels` channels. */
export function partBytes(frames: number, channels: number): number {
  return partHeaderBytes + 4 * channels * (frames + 2 * Math.ceil(frames / blockFrames));
}

/** Room for a sound whose length is not known: a minute, grown as needed. */
const unknownLengthSeconds = 60;

export class DecodedParts {
  private channels: Float32Array[];
  private minima: Float32Array[];
  private maxima: Float32Array[];
  /** The end of the furthest part put in, and the frames put in (the same once all have come). */
  private filled = 0;
  private received = 0;
  /** The index of the part shorter than the others: the sound's last. */
  private lastIndex: number | null = null;
  private readFraction = 0;

  constructor(readonly format: DecodedFormat) {
    const { channels, frames, exact, sampleRate } = format;
    // An estimated length gets a little room to spare, so that a small miss needs no move.
    const room = exact
      ? frames
      : frames > 0
        ? frames + Math.max(sampleRate, Math.ceil(frames / 64))
        : unknownLengthSeconds * sampleRate;
    if (exact) checkSoundLength(frames, sampleRate);
    const capacity = Math.min(room, maxSoundFrames);
    const blocks = Math.ceil(capacity / blockFrames);
    this.channels = Array.from({ length: channels }, () => new Float32Array(capacity));
    this.minima = Array.from({ length: channels }, () => new Float32Array(blocks));
    this.maxima = Array.from({ length: channels }, () => new Float32Array(blocks));
  }

  /** Frames put in so far. */
  get length(): number {
    return this.received;
  }

  /** How far decoding has come, from 0 to 1. */
  get progress(): number {
    const { frames } = this.format;
    if (frames > 0) return Math.min(1, this.received / frames);
    return this.readFraction;
  }

  /**
   * Puts in part number `index` (parts may come in any order: a long sound is decoded in lanes,
   * side by side); its memory is the caller's again when this returns. Every part but the last
   * is `partFrames` long.
   */
  add(part: Uint8Array, index: number): void {
    const view = new DataView(part.buffer, part.byteOffset, part.byteLength);
    const frames = view.getUint32(0, true);
    const count = view.getUint32(4, true);
    this.readFraction = view.getFloat32(8, true);
    if (count !== this.channels.length || part.byteLength !== partBytes(frames, count)) {
      throw new Error("A decoded part did not have the expected size.");
    }
    const whole = partFrames(count);
    if (frames > whole || (this.lastIndex !== null && index > this.lastIndex)) {
      throw new Error("A decoded part came after the last one.");
    }
    if (frames < whole) this.lastIndex = index;
    const at = index * whole;
    const end = at + frames;
    if (end > this.channels[0].length) this.grow(end);
    const blocks = Math.ceil(frames / blockFrames);
    const firstBlock = at / blockFrames;
    // The part's samples are 4-byte aligned in the part whenever the part is (its header is 16 bytes).
    const aligned = part.byteOffset % 4 === 0;
    const floats = aligned
      ? new Float32Array(
          part.buffer,
          part.byteOffset + partHeaderBytes,
          count * (frames + 2 * blocks),
        )
      : new Float32Array(part.slice(partHeaderBytes).buffer);
    for (let c = 0; c < count; c++) {
      this.channels[c].set(floats.subarray(c * frames, (c + 1) * frames), at);
      const peaks = count * frames + 2 * c * blocks;
      this.minima[c].set(floats.subarray(peaks, peaks + blocks), firstBlock);
      this.maxima[c].set(floats.subarray(peaks + blocks, peaks + 2 * blocks), firstBlock);
    }
    this.received += frames;
    this.filled = Math.max(this.filled, end);
  }

  /** The decoded sound, its block peaks adopted by the engine's cache. */
  finish(): DecodedAudio {
    const length = this.filled;
    const capacity = this.channels[0].length;
    // Unused memory beyond an eighth of the sound (and a second) is given back.
    const moves = capacity - length > Math.max(length / 8, this.format.sampleRate);
    const blocks = Math.ceil(length / blockFrames);
    const channels = this.channels.map((channel, c) => {
      let samples = channel.subarray(0, length);
      if (moves) {
        samples = samples.slice();
        this.channels[c] = samples;
      }
      adoptBlockPeaks(
        samples,
        this.minima[c].subarray(0, blocks),
        this.maxima[c].subarray(0, blocks),
      );
      return samples;
    });
    return { sound: new Sound(this.format.sampleRate, channels), bitDepth: 16, wav: false };
  }

  /** Moves every channel, one at a time, to an array that holds at least `frames` frames. */
  private grow(frames: number): void {
    checkSoundLength(frames, this.format.sampleRate);
    const capacity = Math.min(
      maxSoundFrames,
      Math.max(frames, Math.ceil(this.channels[0].length * 1.25)),
    );
    const blocks = Math.ceil(capacity / blockFrames);
    const move = (old: Float32Array, size: number, used: number) => {
      const moved = new Float32Array(size);
      moved.set(old.subarray(0, used));
      return moved;
    };
    const usedBlocks = Math.ceil(this.filled / blockFrames);
    for (let c = 0; c < this.channels.length; c++) {
      this.channels[c] = move(this.channels[c], capacity, this.filled);
      this.minima[c] = move(this.minima[c], blocks, usedBlocks);
      this.maxima[c] = move(this.maxima[c], blocks, usedBlocks);
    }
  }
}
