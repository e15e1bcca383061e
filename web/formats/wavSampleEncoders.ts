import { dataViewOf, hostIsLittleEndian } from "./byteOrder";

/**
 * Writes a sound's channels interleaved into `out` from byte `start`: frame by frame, and within
 * a frame channel by channel. `out` has exactly room for every sample.
 */
export type SampleEncoder = (
  channels: readonly Float32Array[],
  out: Uint8Array,
  start: number,
) => void;

/**
 * The 16-bit code of a sample: limited to −1..1, negative values scaled by 32,768 and the rest by
 * 32,767, then rounded with halves up. NaN gives 0. The products are exact, so rounding them is too.
 */
function pcm16(x: number): number {
  if (x < 0) return x <= -1 ? -32768 : Math.round(x * 32768);
  if (x > 0) return x >= 1 ? 32767 : Math.round(x * 32767);
  return 0;
}

/** The 24-bit code of a sample, by the same rules with 8,388,608 and 8,388,607. */
function pcm24(x: number): number {
  if (x < 0) return x <= -1 ? -8388608 : Math.round(x * 8388608);
  if (x > 0) return x >= 1 ? 8388607 : Math.round(x * 8388607);
  return 0;
}

const encode16: SampleEncoder = (channels, out, start) => {
  const count = channels.length;
  if (hostIsLittleEndian && (out.byteOffset + start) % 2 === 0) {
    const frames = channels[0].length;
    const view = new Int16Array(out.buffer, out.byteOffset + start, frames * count);
    channels.forEach((source, c) => {
      for (let f = 0, i = c; f < frames; f++, i += count) view[i] = pcm16(source[f]);
    });
    return;
  }
  const view = dataViewOf(out);
  channels.forEach((source, c) => {
    const frames = source.length;
    for (let f = 0, p = start + 2 * c; f < frames; f++, p += 2 * count)
      view.setInt16(p, pcm16(source[f]), true);
  });
};

const encode24: SampleEncoder = (channels, out, start) => {
  const stride = 3 * channels.length;
  channels.forEach((source, c) => {
    const frames = source.length;
    for (let f = 0, p = start + 3 * c; f < frames; f++, p += stride) {
      const value = pcm24(source[f]);
      // Byte stores keep the low eight bits: the two's complement bytes, least significant first.
      out[p] = value;
      out[p + 1] = value >> 8;
      out[p + 2] = value >> 16;
    }
  });
};

/** Frames interleaved per round of the float encoder: small enough to stay in cache. */
const floatBlockFrames = 4096;

/**
 * 32-bit floats are moved as bit patterns, so every value, NaN payloads included, is written as
 * the sound holds it. One channel is one block of bytes; several are interleaved a block of frames
 * at a time in an aligned scratch buffer, since the samples of a float file start on an address
 * that 4 does not divide.
 */
const encode32: SampleEncoder = (channels, out, start) => {
  const count = channels.length;
  const frames = channels[0].length;
  const sources = channels.map((ch) => new Uint32Array(ch.buffer, ch.byteOffset, ch.length));
  if (!hostIsLittleEndian) {
    const view = dataViewOf(out);
    sources.forEach((source, c) => {
      for (let f = 0, p = start + 4 * c; f < frames; f++, p += 4 * count)
        view.setUint32(p, source[f], true);
    });
    return;
  }
  if (count === 1) {
    const only = channels[0];
    out.set(new Uint8Array(only.buffer, only.byteOffset, frames * 4), start);
    return;
  }
  const scratch = new Uint32Array(Math.min(frames, floatBlockFrames) * count);
  const scratchBytes = new Uint8Array(scratch.buffer);
  for (let first = 0; first < frames; first += floatBlockFrames) {
    const last = Math.min(frames, first + floatBlockFrames);
    sources.forEach((source, c) => {
      for (let f = first, i = c; f < last; f++, i += count) scratch[i] = source[f];
    });
    const length = (last - first) * count * 4;
    out.set(scratchBytes.subarray(0, length), start + first * count * 4);
  }
};

/** The encoder for a writable depth. */
export function sampleEncoder(depth: 16 | 24 | 32): SampleEncoder {
  if (depth === 16) return encode16;
  if (depth === 24) return encode24;
  return encode32;
}
