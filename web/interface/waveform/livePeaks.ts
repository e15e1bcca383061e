/**
 * The live peaks of a take being recorded: one minimum and maximum per 256 frames and channel,
 * grown block by block, which the waveform view draws while recording. Page thread only.
 */
import type { LivePeaksView } from "./waveformView";

/** Frames per peak entry. */
export const livePeakFrames = 256;

export interface PeakChannel {
  min: number[];
  max: number[];
}

export class LivePeaks implements LivePeaksView {
  /** Frames appended so far. */
  length = 0;
  readonly channels: PeakChannel[] = [];

  constructor(readonly sampleRate: number) {}

  get channelCount(): number {
    return this.channels.length;
  }

  /**
   * Appends one block. A block with more channels than seen so far adds channels that start as
   * copies of channel 0; a block with fewer channels feeds the missing ones from its channel 0.
   */
  append(block: readonly Float32Array[]): void {
    if (block.length === 0) return;
    while (block.length > this.channels.length) {
      const first = this.channels[0];
      this.channels.push(
        first ? { min: first.min.slice(), max: first.max.slice() } : { min: [], max: [] },
      );
    }
    const frames = block[0].length;
    this.channels.forEach(({ min, max }, c) => {
      const samples = block[c] ?? block[0];
      for (let i = 0; i < frames; i++) {
        const k = Math.floor((this.length + i) / livePeakFrames);
        const v = samples[i];
        const low = min[k];
        const high = max[k];
        if (low === undefined || v < low) min[k] = v;
        if (high === undefined || v > high) max[k] = v;
      }
    });
    this.length += frames;
  }
}
