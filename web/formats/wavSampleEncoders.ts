import { dataViewOf, hostIsLittleEndian } from "./byteOrder";

/**
 * Writes a sound's channels interleaved into `out` from byte `start`: frame by frame, and within
 * a frame channel by channel, in one pass over `out`, which has exactly room for every sample.
 * Stereo, the most common case, has a loop of its own.
 */
export type SampleEncoder = (
  channels: readonly Float32Array[],
  out: Uint8Array,
  start: number,
) => void;

/** A sample limited to −1..1; NaN becomes 0. The usual case, a sample in range, takes no jump. */
function limit(x: number): number {
  return x >= -1 ? (x <= 1 ? x : 1) : x < -1 ? -1 : 0;
}

/*
 * PCM codes: the limited sample x is scaled by 32,768 (or 8,388,608), the scale the reader
 * divides by, rounded with halves toward positive infinity, and held at the top code 32,767 (or
 * 8,388,607). So every sample read from a PCM file is written back as the code it came from, and
 * an unedited file keeps every sample; only x at or just below 1 is held at the top.
 *
 * The scales are powers of two, so x × K is exact, and so is x × K + 0.5 wherever the rounding
 * depends on it. At 16 bits the floor is taken by adding an offset that makes the value positive
 * and truncating, which is faster than `Math.floor`; the addition cannot carry a value across an
 * integer for any 32-bit float in −1..1 (checked over all of them).
 */

/** The 16-bit code of a sample. */
function pcm16(x: number): number {
  const code = ((limit(x) * 32768 + 65536.5) | 0) - 65536;
  return code < 32767 ? code : 32767;
}

/** The 24-bit code of a sample. */
function pcm24(x: number): number {
  const code = Math.floor(limit(x) * 8388608 + 0.5);
  return code < 8388607 ? code : 8388607;
}

const encode16: SampleEncoder = (channels, out, start) => {
  const count = channels.length;
  const frames = channels[0].length;
  if (hostIsLittleEndian && (out.byteOffset + start) % 2 === 0) {
    const view = new Int16Array(out.buffer, out.byteOffset + start, frames * count);
    if (count === 2) {
      const [a, b] = channels;
      for (let f = 0, i = 0; f < frames; f++, i += 2) {
        view[i] = pcm16(a[f]);
        view[i + 1] = pcm16(b[f]);
      }
      return;
    }
    for (let f = 0, i = 0; f < frames; f++) {
      for (let c = 0; c < count; c++, i++) view[i] = pcm16(channels[c][f]);
    }
    return;
  }
  const view = dataViewOf(out);
  for (let f = 0, p = start; f < frames; f++) {
    for (let c = 0; c < count; c++, p += 2) view.setInt16(p, pcm16(channels[c][f]), true);
  }
};

/** Stores a 24-bit code as three two's complement bytes, least significant first. */
function put24(out: Uint8Array, p: number, code: number): void {
  // Byte stores keep the low eight bits.
  out[p] = code;
  out[p + 1] = code >> 8;
  out[p + 2] = code >> 16;
}

const encode24: SampleEncoder = (channels, out, start) => {
  const count = channels.length;
  const frames = channels[0].length;
  if (count === 2) {
    const [a, b] = channels;
    for (let f = 0, p = start; f < frames; f++, p += 6) {
      put24(out, p, pcm24(a[f]));
      put24(out, p + 3, pcm24(b[f]));
    }
    return;
  }
  for (let f = 0, p = start; f < frames; f++) {
    for (let c = 0; c < count; c++, p += 3) put24(out, p, pcm24(channels[c][f]));
  }
};

/**
 * 32-bit floats are moved as bit patterns, so every value, NaN payloads included, is written as
 * the sound holds it. One channel is one block of bytes; several go through a DataView, since
 * the samples of a float file start on an address that 4 does not divide.
 */
const encode32: SampleEncoder = (channels, out, start) => {
  const count = channels.length;
  const frames = channels[0].length;
  if (hostIsLittleEndian && count === 1) {
    const only = channels[0];
    out.set(new Uint8Array(only.buffer, only.byteOffset, frames * 4), start);
    return;
  }
  const sources = channels.map((ch) => new Uint32Array(ch.buffer, ch.byteOffset, ch.length));
  const view = dataViewOf(out);
  if (count === 2) {
    const [a, b] = sources;
    for (let f = 0, p = start; f < frames; f++, p += 8) {
      view.setUint32(p, a[f], true);
      view.setUint32(p + 4, b[f], true);
    }
    return;
  }
  for (let f = 0, p = start; f < frames; f++) {
    for (let c = 0; c < count; c++, p += 4) view.setUint32(p, sources[c][f], true);
  }
};

/** The encoder for a writable depth. */
export function sampleEncoder(depth: 16 | 24 | 32): SampleEncoder {
  if (depth === 16) return encode16;
  if (depth === 24) return encode24;
  return encode32;
}
