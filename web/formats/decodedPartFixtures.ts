/** Decoded parts as the native decoder writes them, for the tests of the page's part taking. */
import { blockFrames } from "../engine/blockPeaks";
import { partBytes, partHeaderBytes } from "./decodedParts";

/** A test signal: a different sine on every channel, exact in 32-bit floats. */
export const wave = (channel: number, frame: number) =>
  Math.fround(Math.sin(frame / 7 + channel) * 0.5);

/** A part of the frames `from` to `from + frames` of `sample`, with its block peaks. */
export function decodedPart(
  channels: number,
  from: number,
  frames: number,
  sample: (channel: number, frame: number) => number = wave,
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
      let min = Infinity;
      let max = -Infinity;
      for (let f = b * blockFrames; f < Math.min(frames, (b + 1) * blockFrames); f++) {
        min = Math.min(min, samples[f]);
        max = Math.max(max, samples[f]);
      }
      floats[peaks + b] = min;
      floats[peaks + blocks + b] = max;
    }
  }
  return bytes;
}

/** The bytes channels of `frames` frames hold with their block peaks. */
export function channelBytes(frames: number, channels: number): number {
  return 4 * channels * (frames + 2 * Math.ceil(frames / blockFrames));
}
