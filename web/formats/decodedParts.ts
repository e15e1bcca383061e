/**
 * A sound that arrives in parts from the native decoder, put together in channels. A long sound
 * may come in lanes (stretches decoded side by side): each part is put in its place.
 *
 * A part (as the native side writes it, little-endian): a 16-byte header (u32 frames n, u32
 * channels c, f32 how much of the file has been read, u32 0), then c × n samples, one channel
 * after another, then for each channel ceil(n / 256) block minima and as many maxima (the block
 * peaks of the engine's cache, made where the samples were decoded). Part i covers the frames
 * from i × partFrames on; every part but the sound's last is partFrames long.
 *
 * The limits come before the memory: the longest sound a channel holds and the caller's limit
 * are checked against the length the decoder announces, and again against the end of every part
 * before room is made for it. Room is made at once only for a length the file states; otherwise
 * the channels grow with what has arrived, by steps a half larger each (never past an estimated
 * length while the sound is within it), one channel at a time, so that at most one channel is
 * ever held twice. A sound longer than stated grows the same way by steps a quarter larger; when
 * much of the room is left unused at the end, each channel moves to an array of its own length,
 * again one at a time.
 */
import { adoptBlockPeaks, blockFrames } from "../engine/blockPeaks";
import { Sound, checkSoundLength, maxSoundFrames } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";
import { checkSoundLimit, limitFrames, type SoundLimit } from "./soundLimit";

/** What the native decoder tells of a sound before its first part. */
export interface DecodedFormat {
  readonly sampleRate: number;
  readonly channels: number;
  /** The announced length in frames: stated by the file (`exact`), estimated, or 0 when unknown. */
  readonly frames: number;
  /** Whether the file states that length. The decoded sound may still end up shorter or longer. */
  readonly exact: boolean;
  /** The frames of every part but the sound's last: a whole number of peak blocks. */
  readonly partFrames: number;
}

export const partHeaderBytes = 16;

/** The bytes of a part of `frames` frames of `channels` channels. */
export function partBytes(frames: number, channels: number): number {
  return partHeaderBytes + 4 * channels * (frames + 2 * Math.ceil(frames / blockFrames));
}

/** How much larger each step of the channels is while the sound is within its announced length… */
const growthWithin = 1.5;
/** …and past it (a stated length is seldom far off). */
const growthPast = 1.25;
/** The first room made for a sound of no stated length, in parts. */
const firstRoomParts = 4;

export class DecodedParts {
  private channels: Float32Array[];
  private minima: Float32Array[];
  private maxima: Float32Array[];
  /** The end of the furthest part put in, and the frames put in (the same once all have come). */
  private filled = 0;
  private received = 0;
  /** The parts put in, so that none is put in twice. */
  private readonly arrived = new Set<number>();
  private furthestIndex = -1;
  /** No part comes from this index on: the sound's last part, or a lane that ended, came before. */
  private endIndex = Infinity;
  /**
   * The announced length, with some room to spare for an estimate: the steps stop there while
   * the sound is within it (0 when the length is unknown).
   */
  private readonly room: number;
  /** The most frames the limits allow. */
  private readonly mostFrames: number;
  private readFraction = 0;
  private released = false;

  constructor(
    readonly format: DecodedFormat,
    private readonly limit?: SoundLimit,
  ) {
    const { channels, frames, exact, sampleRate, partFrames } = format;
    if (!Number.isInteger(partFrames) || partFrames <= 0 || partFrames % blockFrames !== 0) {
      throw new Error("The decoded parts do not fit the block peaks.");
    }
    this.checkLength(frames);
    this.mostFrames = Math.min(maxSoundFrames, limitFrames(limit, channels));
    // An estimated length gets a little room to spare, so that a small miss needs no move.
    this.room = exact
      ? frames
      : frames > 0
        ? frames + Math.max(sampleRate, Math.ceil(frames / 64))
        : 0;
    const capacity = exact ? frames : 0;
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

  /** The bytes the channels and their block peaks hold now. */
  get heldBytes(): number {
    const sum = (arrays: Float32Array[]) => arrays.reduce((total, a) => total + a.byteLength, 0);
    return sum(this.channels) + sum(this.minima) + sum(this.maxima);
  }

  /**
   * Puts in part number `index` (parts may come in any order: a long sound is decoded in lanes,
   * side by side); its memory is the caller's again when this returns. Fails, before it makes
   * room for the part, when the sound would be longer than a channel holds or than the limit.
   */
  add(part: Uint8Array, index: number): void {
    if (this.released) throw new Error("The decoding has ended.");
    const view = new DataView(part.buffer, part.byteOffset, part.byteLength);
    const frames = view.getUint32(0, true);
    const count = view.getUint32(4, true);
    if (count !== this.channels.length || part.byteLength !== partBytes(frames, count)) {
      throw new Error("A decoded part did not have the expected size.");
    }
    const whole = this.format.partFrames;
    if (
      frames > whole ||
      index >= this.endIndex ||
      (frames < whole && index < this.furthestIndex)
    ) {
      throw new Error("A decoded part came after the last one.");
    }
    if (this.arrived.has(index)) throw new Error("A decoded part came twice.");
    const at = index * whole;
    const end = at + frames;
    this.checkLength(end);
    this.readFraction = view.getFloat32(8, true);
    if (frames < whole) this.endIndex = index + 1;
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
    this.arrived.add(index);
    this.furthestIndex = Math.max(this.furthestIndex, index);
    this.received += frames;
    this.filled = Math.max(this.filled, end);
  }

  /**
   * Notes that no part comes from `index` on: a lane answered that the sound ended before it
   * (a file cut off before the lane's stretch, or within it).
   */
  endAt(index: number): void {
    if (index <= this.furthestIndex) throw new Error("A decoded part came after the last one.");
    this.endIndex = Math.min(this.endIndex, index);
  }

  /** The decoded sound, its block peaks adopted by the engine's cache. */
  finish(): DecodedAudio {
    if (this.released) throw new Error("The decoding has ended.");
    // Every frame up to the furthest part's end has come, each once: no part left a gap.
    if (this.received !== this.filled) throw new Error("A decoded part is missing.");
    const length = this.filled;
    const capacity = this.channels[0]?.length ?? 0;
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

  /**
   * Lets go of the channels (a refused or failed decoding); answers the bytes they held, and
   * takes no part after.
   */
  release(): number {
    const bytes = this.released ? 0 : this.heldBytes;
    this.released = true;
    this.channels = [];
    this.minima = [];
    this.maxima = [];
    return bytes;
  }

  /** Fails when a sound of `frames` frames is longer than a channel holds or than the limit. */
  private checkLength(frames: number): void {
    checkSoundLength(frames, this.format.sampleRate);
    checkSoundLimit(this.limit, frames, this.format.channels);
  }

  /**
   * Moves every channel, one at a time, to an array that holds at least `frames` frames (which
   * the limits allow): a step larger than today's room, within the announced length while the
   * sound is, and never past the limits.
   */
  private grow(frames: number): void {
    const current = this.channels[0].length;
    const { room } = this;
    const past = room > 0 && frames > room;
    let step = Math.max(
      Math.ceil(current * (past ? growthPast : growthWithin)),
      firstRoomParts * this.format.partFrames,
    );
    if (room > 0 && !past) step = Math.min(step, room);
    const capacity = Math.min(this.mostFrames, Math.max(frames, step));
    const blocks = Math.ceil(capacity / blockFrames);
    const move = (old: Float32Array, size: number, used: number) => {
      const moved = new Float32Array(size);
      moved.set(old.subarray(0, Math.min(used, old.length)));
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
