// Putting a natively decoded sound together from its parts: the samples and block peaks land in
// place, the channels are made once at the stated length, and a sound that turns out longer or
// shorter than stated still comes out whole and right.
import { describe, expect, it } from "vitest";
import { blockFrames, blockPeaks, hasBlockPeaks } from "../engine/blockPeaks";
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

/** Feeds `total` frames in parts of `step` frames and finishes. */
function decode(format: DecodedFormat, total: number, step = 4 * blockFrames) {
  const parts = new DecodedParts(format);
  const progress: number[] = [];
  for (let from = 0; from < total; from += step) {
    parts.add(part(format.channels, from, Math.min(step, total - from), wave));
    progress.push(parts.progress);
  }
  return { decoded: parts.finish(), progress };
}

describe("DecodedParts", () => {
  it.each([
    ["of the stated, exact length", { frames: 5000, exact: true }, 5000],
    ["longer than the estimate, past its spare room", { frames: 1000, exact: false }, 30_000],
    ["shorter than the estimate", { frames: 20_000, exact: false }, 19_000],
    ["far shorter than the estimate", { frames: 200_000, exact: false }, 3000],
    ["of no stated length", { frames: 0, exact: false }, 7000],
    ["cut short although its length was exact", { frames: 9000, exact: true }, 4100],
  ])("puts a sound %s together whole, with its block peaks", (_name, stated, total) => {
    const format = { sampleRate: 8000, channels: 2, ...stated };
    const { decoded } = decode(format, total);
    expect(decoded).toMatchObject({ bitDepth: 16, wav: false });
    expect(decoded.sound.sampleRate).toBe(8000);
    expect(decoded.sound.length).toBe(total);
    decoded.sound.channels.forEach((channel, c) => {
      expect(channel.every((value, f) => value === wave(c, f))).toBe(true);
      expect(hasBlockPeaks(channel)).toBe(true);
      const peaks = blockPeaks(channel);
      expect(peaks.min.length).toBe(Math.ceil(total / blockFrames));
      expect(peaks.max[peaks.max.length - 1]).toBe(
        Math.max(...channel.subarray((peaks.max.length - 1) * blockFrames)),
      );
    });
  });

  it("gives back unused memory only when much of it would stay unused", () => {
    const slightly = decode(
      { sampleRate: 8000, channels: 1, frames: 100_000, exact: false },
      99_000,
    );
    // The spare room of an estimate (a second, here) and the miss stay unused: no move.
    expect(slightly.decoded.sound.channels[0].buffer.byteLength).toBe(108_000 * 4);
    const far = decode({ sampleRate: 8000, channels: 1, frames: 200_000, exact: false }, 3000);
    expect(far.decoded.sound.channels[0].buffer.byteLength).toBe(3000 * 4);
  });

  it("reports progress by the stated length, or by how much of the file was read", () => {
    const stated = decode({ sampleRate: 8000, channels: 1, frames: 4096, exact: true }, 4096);
    expect(stated.progress).toEqual([0.25, 0.5, 0.75, 1]);
    const unstated = new DecodedParts({ sampleRate: 8000, channels: 1, frames: 0, exact: false });
    unstated.add(part(1, 0, 256, wave, 0.375));
    expect(unstated.progress).toBe(0.375);
  });

  it("refuses a part of the wrong shape, and a part after a short one", () => {
    const parts = new DecodedParts({ sampleRate: 8000, channels: 2, frames: 4096, exact: true });
    expect(() => parts.add(part(1, 0, 256, wave))).toThrow();
    expect(() => parts.add(part(2, 0, 256, wave).subarray(0, 100))).toThrow();
    parts.add(part(2, 0, 300, wave));
    expect(() => parts.add(part(2, 300, 256, wave))).toThrow();
  });

  it("cuts parts of about 4 MiB of whole blocks, as the native side does", () => {
    expect(partFrames(2)).toBe(524_288);
    expect(partFrames(8) % blockFrames).toBe(0);
    expect(partBytes(256, 1)).toBe(16 + 4 * (256 + 2));
  });
});
