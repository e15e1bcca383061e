/** Builders of WAV and project bytes for the format tests: chunks are spelled out byte by byte. */

import { Sound } from "../engine/sound";
import type { DecodedAudio } from "./decodedAudio";
import { WavStreamReader } from "./wavStreamReader";

export interface ChunkSpec {
  readonly code: string;
  readonly body: Uint8Array;
  /** The size field to write; the body's length when absent. */
  readonly declaredSize?: number;
  /** Whether to add the pad byte after an odd body; true when absent. */
  readonly pad?: boolean;
}

export function chunk(code: string, body: Uint8Array | number[], declaredSize?: number): ChunkSpec {
  return { code, body: body instanceof Uint8Array ? body : new Uint8Array(body), declaredSize };
}

export function ascii(text: string): Uint8Array {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

export function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export function u16(value: number): Uint8Array {
  const out = new Uint8Array(2);
  new DataView(out.buffer).setUint16(0, value, true);
  return out;
}

export function u32(value: number): Uint8Array {
  const out = new Uint8Array(4);
  new DataView(out.buffer).setUint32(0, value, true);
  return out;
}

/**
 * A 64-bit WAVE file (RF64, or BW64): its "ds64" chunk states the RIFF and data sizes, and the
 * RIFF and "data" size fields are all ones, as recorders write them.
 */
export function rf64(
  chunks: readonly ChunkSpec[],
  dataSize: number,
  magic: "RF64" | "BW64" = "RF64",
): Uint8Array {
  const u64 = (value: number) => concat([u32(value % 2 ** 32), u32(Math.floor(value / 2 ** 32))]);
  const ds64 = chunk("ds64", concat([u64(0), u64(dataSize), u64(0), u32(0)]));
  const file = riff([ds64, ...chunks], 0xffffffff);
  file.set(ascii(magic), 0);
  return file;
}

/** A RIFF WAVE file of the given chunks; the RIFF size is the true one unless given. */
export function riff(chunks: readonly ChunkSpec[], riffSize?: number): Uint8Array {
  const parts: Uint8Array[] = [];
  for (const c of chunks) {
    parts.push(ascii(c.code), u32(c.declaredSize ?? c.body.length), c.body);
    if (c.body.length % 2 === 1 && c.pad !== false) parts.push(new Uint8Array(1));
  }
  const body = concat(parts);
  return concat([ascii("RIFF"), u32(riffSize ?? body.length + 4), ascii("WAVE"), body]);
}

export interface FormatSpec {
  code: number;
  channels: number;
  rate: number;
  bits: number;
  blockAlign?: number;
}

/** A 16-byte "fmt " body. */
export function fmtBody(f: FormatSpec): Uint8Array {
  const align = f.blockAlign ?? (f.bits / 8) * f.channels;
  return concat([
    u16(f.code),
    u16(f.channels),
    u32(f.rate),
    u32(f.rate * align),
    u16(align),
    u16(f.bits),
  ]);
}

export function fmt(f: FormatSpec): ChunkSpec {
  return chunk("fmt ", fmtBody(f));
}

/** A 40-byte extensible "fmt " body whose sub-format identifier begins with `subFormat`. */
export function extensibleFmt(
  f: Omit<FormatSpec, "code">,
  subFormat: number,
  cutTo = 40,
): ChunkSpec {
  const guidTail = [
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
  ];
  const body = concat([
    fmtBody({ ...f, code: 65534 }),
    u16(22),
    u16(f.bits),
    u32(0),
    u16(subFormat),
    new Uint8Array(guidTail),
  ]);
  return chunk("fmt ", body.subarray(0, cutTo));
}

/** Interleaved little-endian sample bytes for integer or float samples given as raw numbers. */
export function samples(
  kind: "u8" | "s16" | "s24" | "s32" | "f32" | "f64",
  values: readonly number[],
): Uint8Array {
  const size = { u8: 1, s16: 2, s24: 3, s32: 4, f32: 4, f64: 8 }[kind];
  const out = new Uint8Array(values.length * size);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => {
    const p = i * size;
    if (kind === "u8") view.setUint8(p, v);
    else if (kind === "s16") view.setInt16(p, v, true);
    else if (kind === "s24") {
      view.setUint8(p, v & 255);
      view.setUint8(p + 1, (v >> 8) & 255);
      view.setUint8(p + 2, (v >> 16) & 255);
    } else if (kind === "s32") view.setInt32(p, v, true);
    else if (kind === "f32") view.setFloat32(p, v, true);
    else view.setFloat64(p, v, true);
  });
  return out;
}

/** A deterministic generator of numbers in [0, 1) (mulberry32). */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A sound of `frames` frames whose samples are random values in −1..1. */
export function randomSound(
  random: () => number,
  rate: number,
  channelCount: number,
  frames: number,
): Sound {
  const channels: Float32Array[] = [];
  for (let c = 0; c < channelCount; c++) {
    const channel = new Float32Array(frames);
    for (let f = 0; f < frames; f++) channel[f] = random() * 2 - 1;
    channels.push(channel);
  }
  return new Sound(rate, channels);
}

/** The bit patterns of a channel, for comparisons that tell NaN payloads and −0 apart. */
export function bitsOf(channel: Float32Array): Uint32Array {
  return new Uint32Array(channel.buffer, channel.byteOffset, channel.length);
}

/** A channel holding exactly these bit patterns (NaN payloads included). */
export function channelFromBits(bits: readonly number[]): Float32Array {
  return new Float32Array(Uint32Array.from(bits).buffer);
}

/** `bytes` placed `offset` bytes into a larger buffer, to exercise unaligned reads. */
export function atOffset(bytes: Uint8Array, offset: number): Uint8Array {
  const host = new Uint8Array(bytes.length + offset + 3);
  host.set(bytes, offset);
  return host.subarray(offset, offset + bytes.length);
}

/** Streams `bytes` through a WavStreamReader in parts of the given sizes (the last size repeats),
 * each part in a buffer of its own as parts arrive from a file, and finishes. */
export function readInParts(
  bytes: Uint8Array,
  sizes: readonly number[],
  totalLength?: number,
): DecodedAudio | null {
  const reader = new WavStreamReader(totalLength);
  let at = 0;
  for (let i = 0; at < bytes.length; i++) {
    const size = sizes[Math.min(i, sizes.length - 1)];
    reader.push(bytes.slice(at, at + size));
    at += size;
  }
  return reader.finish();
}
