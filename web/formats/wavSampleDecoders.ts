import { dataViewOf, hostIsLittleEndian } from "./byteOrder";
import { formatFloat, formatPcm } from "./wavFormat";

/**
 * Decodes every frame of interleaved sample bytes into the given channel buffers, which are
 * preallocated with one slot per frame. Frame f starts at `start` + f × `stride`; its channel c
 * follows at c × the sample's byte size.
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

/** The element count a view needs to cover `frames` frames of `stride` bytes. */
function viewLength(frames: number, stride: number, size: number): number {
  return (frames * stride) / size;
}

const decodeU8: SampleDecoder = (bytes, start, stride, channels) => {
  channels.forEach((out, c) => {
    const frames = out.length;
    for (let f = 0, p = start + c; f < frames; f++, p += stride) out[f] = (bytes[p] - 128) * scale8;
  });
};

const decodeS16: SampleDecoder = (bytes, start, stride, channels) => {
  if (viewable(bytes, start, stride, 2)) {
    const frames = channels[0].length;
    const step = stride / 2;
    const view = new Int16Array(
      bytes.buffer,
      bytes.byteOffset + start,
      viewLength(frames, stride, 2),
    );
    channels.forEach((out, c) => {
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i] * scale16;
    });
    return;
  }
  const view = dataViewOf(bytes);
  channels.forEach((out, c) => {
    const frames = out.length;
    for (let f = 0, p = start + 2 * c; f < frames; f++, p += stride) {
      out[f] = view.getInt16(p, true) * scale16;
    }
  });
};

const decodeS24: SampleDecoder = (bytes, start, stride, channels) => {
  channels.forEach((out, c) => {
    const frames = out.length;
    for (let f = 0, p = start + 3 * c; f < frames; f++, p += stride) {
      // Shifting the top byte into bit 31 and back sign-extends the 24-bit value.
      const value = ((bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) << 8) >> 8;
      out[f] = value * scale24;
    }
  });
};

const decodeS32: SampleDecoder = (bytes, start, stride, channels) => {
  if (viewable(bytes, start, stride, 4)) {
    const frames = channels[0].length;
    const step = stride / 4;
    const view = new Int32Array(
      bytes.buffer,
      bytes.byteOffset + start,
      viewLength(frames, stride, 4),
    );
    channels.forEach((out, c) => {
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i] * scale32;
    });
    return;
  }
  const view = dataViewOf(bytes);
  channels.forEach((out, c) => {
    const frames = out.length;
    for (let f = 0, p = start + 4 * c; f < frames; f++, p += stride) {
      out[f] = view.getInt32(p, true) * scale32;
    }
  });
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
  if (viewable(bytes, start, stride, 4)) {
    const step = stride / 4;
    const view = new Uint32Array(
      bytes.buffer,
      bytes.byteOffset + start,
      viewLength(frames, stride, 4),
    );
    channels.forEach((channel, c) => {
      const out = new Uint32Array(channel.buffer, channel.byteOffset, frames);
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i];
    });
    return;
  }
  const view = dataViewOf(bytes);
  channels.forEach((channel, c) => {
    const out = new Uint32Array(channel.buffer, channel.byteOffset, frames);
    for (let f = 0, p = start + 4 * c; f < frames; f++, p += stride)
      out[f] = view.getUint32(p, true);
  });
};

const decodeF64: SampleDecoder = (bytes, start, stride, channels) => {
  if (viewable(bytes, start, stride, 8)) {
    const frames = channels[0].length;
    const step = stride / 8;
    const view = new Float64Array(
      bytes.buffer,
      bytes.byteOffset + start,
      viewLength(frames, stride, 8),
    );
    channels.forEach((out, c) => {
      for (let f = 0, i = c; f < frames; f++, i += step) out[f] = view[i];
    });
    return;
  }
  const view = dataViewOf(bytes);
  channels.forEach((out, c) => {
    const frames = out.length;
    for (let f = 0, p = start + 8 * c; f < frames; f++, p += stride)
      out[f] = view.getFloat64(p, true);
  });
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
