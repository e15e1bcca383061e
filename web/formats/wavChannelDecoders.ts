import { blockFrames } from "../engine/blockPeaks";
import { hostIsLittleEndian } from "./byteOrder";
import { formatFloat, formatPcm } from "./wavFormat";

/**
 * Decoders of one channel of a stretch of frames, for a file that is decoded a part at a time.
 * Each also makes the channel's block peaks in the same pass (the engine's cache keeps them, so the
 * waveform view and the sound's peak need not scan an hour of samples once it is open): the
 * samples are at hand, and a second pass over them would cost about as much again.
 *
 * They are written for JavaScriptCore's optimizing tiers, which compile a long loop while it runs
 * and then throw the code away, again and again, when it leaves the loop into code it has never
 * seen run: every decoder works through the stretch a block of 256 frames at a time, so that all
 * of its code runs within the first few thousand frames of the first call; it reads every property
 * it needs before its loops; it decodes one channel of one encoding (each call site sees one
 * function and one shape of arguments); and the call for a frame that straddles two parts is an
 * ordinary call, never a branch inside the loop.
 *
 * Samples are put together byte by byte, little-endian on any host: parts start wherever the reads
 * of the file end, so a sample seldom lies on an address its size divides, and a DataView read in
 * such loops costs several times more; one road for every alignment also keeps the compiled code
 * from being thrown out when the alignment changes.
 */
export type ChannelDecoder = (
  bytes: Uint8Array,
  start: number,
  stride: number,
  out: Float32Array,
  from: number,
  count: number,
  track: PeakTrack,
) => void;

/**
 * Block peaks being made while one channel is decoded, in the blocks of the engine's cache. The
 * integer encodings compare their codes, which are exact, and scale a block's extremes once; the
 * float ones compare the decoded samples.
 */
export interface PeakTrack {
  readonly min: Float32Array;
  readonly max: Float32Array;
  /** The smallest and largest code or sample so far of the block that is not complete yet. */
  low: number;
  high: number;
  /** What a code is multiplied by to give its sample; 1 for float samples. */
  readonly scale: number;
  /** For float encodings: the channel's samples as bit patterns, which moves keep exactly. */
  readonly bits: Int32Array;
}

/** A channel decoder with the scale of its codes and the start of a block's running extremes. */
interface ChannelEncoding {
  readonly decode: ChannelDecoder;
  readonly scale: number;
  readonly low: number;
  readonly high: number;
}

// Scales are powers of two, so multiplying equals dividing and is exact.
const scale8 = 1 / 128;
const scale16 = 1 / 32768;
const scale24 = 1 / 8388608;
const scale32 = 1 / 2147483648;

/** Where frame `from` + k of the stretch ends its block, or the stretch ends first. */
function blockEnd(from: number, k: number, count: number): number {
  return Math.min(count, k + blockFrames - ((from + k) % blockFrames));
}

/** The signed 32-bit little-endian value at `p`. */
function s32(bytes: Uint8Array, p: number): number {
  return bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16) | (bytes[p + 3] << 24);
}

const decodeU8: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) {
      const code = bytes[p] - 128;
      out[from + k] = code * scale8;
      if (code < low) low = code;
      if (code > high) high = code;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low * scale8;
      max[block] = high * scale8;
      low = 128;
      high = -129;
    }
  }
  track.low = low;
  track.high = high;
};

const decodeS16: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) {
      const code = ((bytes[p] | (bytes[p + 1] << 8)) << 16) >> 16;
      out[from + k] = code * scale16;
      if (code < low) low = code;
      if (code > high) high = code;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low * scale16;
      max[block] = high * scale16;
      low = 32768;
      high = -32769;
    }
  }
  track.low = low;
  track.high = high;
};

const decodeS24: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) {
      const code = ((bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) << 8) >> 8;
      out[from + k] = code * scale24;
      if (code < low) low = code;
      if (code > high) high = code;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low * scale24;
      max[block] = high * scale24;
      low = 8388608;
      high = -8388609;
    }
  }
  track.low = low;
  track.high = high;
};

/**
 * A block's extremes are its extreme codes scaled: rounding to 32-bit float never reverses two
 * values, so the scaled extreme code is the extreme sample.
 */
const decodeS32: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) {
      const code = s32(bytes, p);
      out[from + k] = code * scale32;
      if (code < low) low = code;
      if (code > high) high = code;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low * scale32;
      max[block] = high * scale32;
      low = 2147483648;
      high = -2147483649;
    }
  }
  track.low = low;
  track.high = high;
};

/**
 * 32-bit floats move as bit patterns, so NaN payloads and signed zeros arrive unchanged; a block's
 * extremes are then read from the samples it has just written, as a scan of them finds them (a
 * NaN never wins).
 */
const decodeF32: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max, bits } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const first = k;
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) bits[from + k] = s32(bytes, p);
    for (let f = from + first; f < from + end; f++) {
      const value = out[f];
      if (value < low) low = value;
      if (value > high) high = value;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low;
      max[block] = high;
      low = Infinity;
      high = -Infinity;
    }
  }
  track.low = low;
  track.high = high;
};

/** A 64-bit float put together from its two 32-bit halves, in the host's order. */
const pair = new Float64Array(1);
const halves = new Int32Array(pair.buffer);
const lowHalf = hostIsLittleEndian ? 0 : 1;

/**
 * 64-bit floats are rounded to 32-bit floats; a block's extremes are read from the rounded samples.
 * Every NaN becomes the one quiet NaN: what rounding keeps of a payload differs between
 * JavaScriptCore's tiers, and the sound must not depend on which one ran.
 */
const decodeF64: ChannelDecoder = (bytes, start, stride, out, from, count, track) => {
  const { min, max } = track;
  let low = track.low;
  let high = track.high;
  for (let k = 0; k < count;) {
    const first = k;
    const end = blockEnd(from, k, count);
    for (let p = start + k * stride; k < end; k++, p += stride) {
      halves[lowHalf] = s32(bytes, p);
      halves[1 - lowHalf] = s32(bytes, p + 4);
      const value = pair[0];
      out[from + k] = value === value ? value : NaN;
    }
    for (let f = from + first; f < from + end; f++) {
      const value = out[f];
      if (value < low) low = value;
      if (value > high) high = value;
    }
    if ((from + k) % blockFrames === 0) {
      const block = (from + k) / blockFrames - 1;
      min[block] = low;
      max[block] = high;
      low = Infinity;
      high = -Infinity;
    }
  }
  track.low = low;
  track.high = high;
};

/** The channel decoder of a format code and bits per sample; null for a pair it does not know. */
function channelEncoding(code: number, bitsPerSample: number): ChannelEncoding | null {
  if (code === formatPcm) {
    if (bitsPerSample === 8) return { decode: decodeU8, scale: scale8, low: 128, high: -129 };
    if (bitsPerSample === 16) {
      return { decode: decodeS16, scale: scale16, low: 32768, high: -32769 };
    }
    if (bitsPerSample === 24) {
      return { decode: decodeS24, scale: scale24, low: 8388608, high: -8388609 };
    }
    if (bitsPerSample === 32) {
      return { decode: decodeS32, scale: scale32, low: 2147483648, high: -2147483649 };
    }
  } else if (code === formatFloat) {
    if (bitsPerSample === 32)
      return { decode: decodeF32, scale: 1, low: Infinity, high: -Infinity };
    if (bitsPerSample === 64)
      return { decode: decodeF64, scale: 1, low: Infinity, high: -Infinity };
  }
  return null;
}

/** A channel being decoded: its samples, its block peaks so far and the decoder that fills both. */
export interface ChannelDecoding {
  readonly decode: ChannelDecoder;
  readonly samples: Float32Array;
  readonly track: PeakTrack;
}

/**
 * The decoding of a channel of `frames` frames in the encoding of a format code and bits per
 * sample; null when the pair is not supported.
 */
export function channelDecoding(
  code: number,
  bitsPerSample: number,
  frames: number,
): ChannelDecoding | null {
  const encoding = channelEncoding(code, bitsPerSample);
  if (!encoding) return null;
  const samples = new Float32Array(frames);
  const blocks = Math.ceil(frames / blockFrames);
  const track: PeakTrack = {
    min: new Float32Array(blocks),
    max: new Float32Array(blocks),
    low: encoding.low,
    high: encoding.high,
    scale: encoding.scale,
    bits: new Int32Array(samples.buffer, 0, frames),
  };
  return { decode: encoding.decode, samples, track };
}

/** Whether a format code and bits per sample have a channel decoder. */
export function hasChannelDecoder(code: number, bitsPerSample: number): boolean {
  return channelEncoding(code, bitsPerSample) !== null;
}

/** Completes the peaks of a channel `frames` long: its last block, when that is a short one. */
export function closePeakTrack(track: PeakTrack, frames: number): void {
  if (frames % blockFrames === 0) return;
  track.min[track.min.length - 1] = track.low * track.scale;
  track.max[track.max.length - 1] = track.high * track.scale;
}
