// Putting a natively decoded sound together from its parts: the samples and block peaks land in
// place, the channels are made once at the stated length, and a sound that turns out longer or
// shorter than stated still comes out whole and right.
import { describe, expect, it } from "vitest";
import { blockFrames, blockPeaks, hasBlockPeaks } from "../engine/blockPeaks";
import { maxSoundFrames } from "../engine/sound";
import {
  DecodedParts,
  partBytes,
  partFrames,
  partHeaderBytes,
  type DecodedFormat,
} from "./decodedParts";

/** A part as the native side writes it, of the frames `from` to `from + frames` of `sample`. */
function part(
  channels: number,
  from: number,
  frames: number,
  sample: (channel: number, frame: number) => number,
  read = 0.5,
): Uint8Array {
  const bytes = new Uint8Array(partBytes(frames, channels));
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frames, true);
  view.setUint32(4, channels, true);
  view.setFloat32(8, read, true);
  const floats = new Float32Array(bytes.buffer, partHeaderBytes);
  const blocks = Math.ceil(frames / blockFrames);
  for (let c = 0; c < channels; c++) {
    const samples = floats.subarray(c * frames, (c + 1) * frames);
    for (let f = 0; f < frames; f++) samples[f] = sample(c, from + f);
    const peaks = channels * frames + 2 * c * blocks;
    for (let b = 0; b < blocks; b++) {
      const block = samples.subarray(b * blockFrames, (b + 1) * blockFrames);
      floats[peaks + b] = Math.min(...block);
      floats[peaks + blocks + b] = Math.max(...block);
    }
  }
  return bytes;
}

const wave = (c: number, f: number) => Math.fround(Math.sin(f / 7 + c) * 0.5);

/** One part's frames for mono: a little over a million. */
const P = partFrames(1);

/** Feeds `total` frames in parts, in the order `order` gives their indices, and finishes. */
function decode(format: DecodedFormat, total: number, order?: number[]) {
  const parts = new DecodedParts(format);
  const progress: number[] = [];
  const count = Math.ceil(total / P);
  for (const index of order ?? Array.from({ length: count }, (_, i) => i)) {
    const from = index * P;
    parts.add(part(format.channels, from, Math.min(P, total - from), wave), index);
    progress.push(parts.progress);
  }
  return { decoded: parts.finish(), progress };
}

describe("DecodedParts", () => {
  it.each([
    ["of the stated, exact length", { frames: 2.5 * P, exact: true }, 2.5 * P, undefined],
    [
      "that comes in lanes, its parts out of order",
      { frames: 3.5 * P, exact: true },
      3.5 * P,
      [2, 0, 3, 1],
    ],
    [
      "longer than the estimate, past its spare room",
      { frames: P, exact: false },
      Math.round(3.2 * P),
      undefined,
    ],
    ["shorter than the estimate", { frames: 3 * P, exact: false }, Math.round(2.9 * P), undefined],
    ["far shorter than the estimate", { frames: 4 * P, exact: false }, 0.25 * P, undefined],
    ["of no stated length", { frames: 0, exact: false }, 1.5 * P, undefined],
    ["cut short although its length was exact", { frames: 3 * P, exact: true }, 1.5 * P, undefined],
  ])("puts a sound %s together whole, with its block peaks", (_name, stated, total, order) => {
    const format = { sampleRate: 8000, channels: 1, ...stated };
    const { decoded } = decode(format, total, order);
    expect(decoded).toMatchObject({ bitDepth: 16, wav: false });
    expect(decoded.sound.sampleRate).toBe(8000);
    expect(decoded.sound.length).toBe(total);
    decoded.sound.channels.forEach((channel, c) => {
      expect(channel.every((value, f) => value === wave(c, f))).toBe(true);
      expect(hasBlockPeaks(channel)).toBe(true);
      const peaks = blockPeaks(channel);
      expect(peaks.min.length).toBe(Math.ceil(total / blockFrames));
      const last = peaks.max.length - 1;
      expect(peaks.max[last]).toBe(Math.max(...channel.subarray(last * blockFrames)));
      expect(peaks.min[1000]).toBe(Math.min(...channel.subarray(256_000, 256_256)));
    });
  });

  it("gives back unused memory only when much of it would stay unused", () => {
    // The spare room of an estimate and a small miss stay unused: no move.
    const slightly = decode(
      { sampleRate: 8000, channels: 1, frames: 3 * P, exact: false },
      Math.round(2.9 * P),
    );
    expect(slightly.decoded.sound.channels[0].buffer.byteLength).toBe((3 * P + (P * 3) / 64) * 4);
    const far = decode({ sampleRate: 8000, channels: 1, frames: 4 * P, exact: false }, 0.25 * P);
    expect(far.decoded.sound.channels[0].buffer.byteLength).toBe(0.25 * P * 4);
  });

  it("reports progress by the stated length, or by how much of the file was read", () => {
    const stated = decode({ sampleRate: 8000, channels: 1, frames: 4 * P, exact: true }, 4 * P);
    expect(stated.progress).toEqual([0.25, 0.5, 0.75, 1]);
    const unstated = new DecodedParts({ sampleRate: 8000, channels: 1, frames: 0, exact: false });
    unstated.add(part(1, 0, 256, wave, 0.375), 0);
    expect(unstated.progress).toBe(0.375);
  });

  it("refuses a part of the wrong shape, and a part after the short last one", () => {
    const parts = new DecodedParts({ sampleRate: 8000, channels: 2, frames: 4096, exact: true });
    expect(() => parts.add(part(1, 0, 256, wave), 0)).toThrow();
    expect(() => parts.add(part(2, 0, 256, wave).subarray(0, 100), 0)).toThrow();
    parts.add(part(2, 0, 300, wave), 0);
    expect(() => parts.add(part(2, 300, 256, wave), 1)).toThrow();
  });

  it("refuses a stated length longer than a channel holds before it makes any channel", () => {
    const format = { sampleRate: 48000, channels: 2, frames: maxSoundFrames + 1, exact: true };
    expect(() => new DecodedParts(format)).toThrow(
      "This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.",
    );
  });

  it("cuts parts of about 4 MiB of whole blocks, as the native side does", () => {
    expect(partFrames(2)).toBe(524_288);
    expect(partFrames(8) % blockFrames).toBe(0);
    expect(partBytes(256, 1)).toBe(16 + 4 * (256 + 2));
  });
});
