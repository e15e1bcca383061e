import { dataViewOf, hostIsLittleEndian } from "./byteOrder";
import { formatFloat, formatPcm } from "./wavFormat";

/**
 * Decodes every frame of interleaved sample bytes into the given channel buffers, which are
 * preallocated with one slot per frame. Frame f starts at `start` + f × `stride`; its channel c
 * follows at c × the sample's byte size.
 *
 * Each decoder has a loop for one channel (run once per channel, striding over the frames) and,
 * for stereo, the most common case, one loop that fills both channels in a single pass. Where
 * the host is little-endian and the samples are aligned, samples are read through a typed-array
 * view of the file's memory; otherwise through a little-endian DataView.
 */
export type SampleDecoder = (
  bytes: Uint8Array,
  start: number,
  stride: number,
  channels: Float32Array[],
) => void;

// Scales are powers of two, so multiplying equals dividing and is exact.
const scale8 = 1 / 128;
const scale16 = 1 / 32768;
const scale24 = 1 / 8388608;
const scale32 = 1 / 2147483648;

/**
 * Whether samples of `size` bytes can be read through a typed-array view of the file's memory:
 * a little-endian host, the first sample on an address the size divides, and a stride it divides.
 */
function viewable(bytes: Uint8Array, start: number, stride: number, size: number): boolean {
  return hostIsLittleEndian && (bytes.byteOffset + start) % size === 0 && stride % size === 0;
}

/**
 * The bytes from `start` that `frames` frames of `count` samples of `size` bytes span, as
 * elements of `size` bytes: up to the last sample of the last frame, since a caller may decode
 * the first channels of frames whose later bytes it does not have.
 */
function viewRange(
  bytes: Uint8Array,
  start: number,
  frames: number,
  stride: number,
  size: number,
  count: number,
) {
  return [
    bytes.byteOffset + start,
    frames === 0 ? 0 : ((frames - 1) * stride) / size + count,
  ] as const;
}

/** A view of a float buffer's bit patterns, so copies keep NaN payloads exactly. */
function bitsOf(channel: Float32Array): Uint32Array {
  return new Uint32Array(channel.buffer, channel.byteOffset, channel.length);
}

const decodeU8: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (channels.length === 2) {
    const [a, b] = channels;
    for (let f = 0, p = start; f < frames; f++, p += stride) {
      a[f] = (bytes[p] - 128) * scale8;
      b[f] = (bytes[p + 1] - 128) * scale8;
    }
    return;
  }
  for (let c = 0; c < channels.length; c++) {
    const out = channels[c];
    for (let f = 0, p = start + c; f < frames; f++, p += stride) out[f] = (bytes[p] - 128) * scale8;
  }
};

const decodeS16: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (viewable(bytes, start, stride, 2)) {
    const view = new Int16Array(
      bytes.buffer,
      ...viewRange(bytes, start, frames, stride, 2, channels.length),
    );
    const step = stride / 2;
    if (channels.length === 2) {
      const [a, b] = channels;
      for (let f = 0, i = 0; f < frames; f++, i += step) {
        a[f] = view[i] * scale16;
        b[f] = view[i + 1] * scale16;
      }
      return;
    }
    for (let c = 0; c < channels.length; c++) {
      const out = channels[c];
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i] * scale16;
    }
    return;
  }
  const view = dataViewOf(bytes);
  for (let c = 0; c < channels.length; c++) {
    const out = channels[c];
    for (let f = 0, p = start + 2 * c; f < frames; f++, p += stride) {
      out[f] = view.getInt16(p, true) * scale16;
    }
  }
};

/** The signed 24-bit sample at `p`: shifting its top byte into bit 31 and back sign-extends it. */
function s24(bytes: Uint8Array, p: number): number {
  return ((bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) << 8) >> 8;
}

const decodeS24: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (channels.length === 2) {
    const [a, b] = channels;
    for (let f = 0, p = start; f < frames; f++, p += stride) {
      a[f] = s24(bytes, p) * scale24;
      b[f] = s24(bytes, p + 3) * scale24;
    }
    return;
  }
  for (let c = 0; c < channels.length; c++) {
    const out = channels[c];
    for (let f = 0, p = start + 3 * c; f < frames; f++, p += stride)
      out[f] = s24(bytes, p) * scale24;
  }
};

const decodeS32: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (viewable(bytes, start, stride, 4)) {
    const view = new Int32Array(
      bytes.buffer,
      ...viewRange(bytes, start, frames, stride, 4, channels.length),
    );
    const step = stride / 4;
    for (let c = 0; c < channels.length; c++) {
      const out = channels[c];
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i] * scale32;
    }
    return;
  }
  const view = dataViewOf(bytes);
  for (let c = 0; c < channels.length; c++) {
    const out = channels[c];
    for (let f = 0, p = start + 4 * c; f < frames; f++, p += stride) {
      out[f] = view.getInt32(p, true) * scale32;
    }
  }
};

/** 32-bit floats are moved as bit patterns, so NaN payloads and signed zeros arrive unchanged. */
const decodeF32: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (hostIsLittleEndian && channels.length === 1 && stride === 4) {
    // One channel without gaps: the plane is one block of bytes.
    const out = channels[0];
    new Uint8Array(out.buffer, out.byteOffset, frames * 4).set(
      bytes.subarray(start, start + frames * 4),
    );
    return;
  }
  const outs = channels.map(bitsOf);
  if (viewable(bytes, start, stride, 4)) {
    const view = new Uint32Array(
      bytes.buffer,
      ...viewRange(bytes, start, frames, stride, 4, channels.length),
    );
    const step = stride / 4;
    if (outs.length === 2) {
      const [a, b] = outs;
      for (let f = 0, i = 0; f < frames; f++, i += step) {
        a[f] = view[i];
        b[f] = view[i + 1];
      }
      return;
    }
    for (let c = 0; c < outs.length; c++) {
      const out = outs[c];
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i];
    }
    return;
  }
  // The samples of a float file with an 18-byte format and a "fact" chunk start 2 bytes off.
  const view = dataViewOf(bytes);
  if (outs.length === 2) {
    const [a, b] = outs;
    for (let f = 0, p = start; f < frames; f++, p += stride) {
      a[f] = view.getUint32(p, true);
      b[f] = view.getUint32(p + 4, true);
    }
    return;
  }
  for (let c = 0; c < outs.length; c++) {
    const out = outs[c];
    for (let f = 0, p = start + 4 * c; f < frames; f++, p += stride)
      out[f] = view.getUint32(p, true);
  }
};

/**
 * Every NaN becomes the one quiet NaN: what rounding to 32 bits keeps of a payload differs between
 * JavaScriptCore's tiers, and the sound must not depend on which one ran.
 */
const decodeF64: SampleDecoder = (bytes, start, stride, channels) => {
  const frames = channels[0].length;
  if (viewable(bytes, start, stride, 8)) {
    const view = new Float64Array(
      bytes.buffer,
      ...viewRange(bytes, start, frames, stride, 8, channels.length),
    );
    const step = stride / 8;
    for (let c = 0; c < channels.length; c++) {
      const out = channels[c];
      for (let f = 0, i = c; f < frames; f++, i += step) {
        const value = view[i];
        out[f] = value === value ? value : NaN;
      }
    }
    return;
  }
  const view = dataViewOf(bytes);
  for (let c = 0; c < channels.length; c++) {
    const out = channels[c];
    for (let f = 0, p = start + 8 * c; f < frames; f++, p += stride) {
      const value = view.getFloat64(p, true);
      out[f] = value === value ? value : NaN;
    }
  }
};

/** The decoder for a format code and bits per sample, or null when the pair is not supported. */
export function sampleDecoder(code: number, bitsPerSample: number): SampleDecoder | null {
  if (code === formatPcm) {
    if (bitsPerSample === 8) return decodeU8;
    if (bitsPerSample === 16) return decodeS16;
    if (bitsPerSample === 24) return decodeS24;
    if (bitsPerSample === 32) return decodeS32;
  } else if (code === formatFloat) {
    if (bitsPerSample === 32) return decodeF32;
    if (bitsPerSample === 64) return decodeF64;
  }
  return null;
}
