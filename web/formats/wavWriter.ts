import type { Sound } from "../engine/sound";
import { dataViewOf } from "./byteOrder";
import { unsupportedBitDepthText, wavTooLongText } from "./texts";
import { formatFloat, formatPcm } from "./wavFormat";
import { sampleEncoder } from "./wavSampleEncoders";

/** The largest file a RIFF size field can describe. */
const maxWavBytes = 0xffffffff;

function writeCode(out: Uint8Array, offset: number, code: string): void {
  for (let i = 0; i < 4; i++) out[offset + i] = code.charCodeAt(i);
}

/**
 * Makes the bytes of a complete WAV file: 16- or 24-bit PCM, limited to −1..1 and rounded, or
 * 32-bit float with the values unchanged and a "fact" chunk. The file is allocated once, at its
 * final length, and filled in one pass.
 */
export function writeWav(sound: Sound, bitDepth: number = 16): Uint8Array {
  const writing = startWav(sound, bitDepth);
  writing.encode(sound.length);
  return writing.bytes;
}

/** A WAV file being written: its bytes, whose header is in place, filled a slice at a time. */
export interface WavWriting {
  /** The whole file; its samples are complete once `encode` has answered true. */
  readonly bytes: Uint8Array;
  /** How many frames are written, and how many there are. */
  readonly done: number;
  readonly frames: number;
  /** Writes up to `frames` more frames; answers whether the file is complete. */
  encode(frames: number): boolean;
}

/**
 * `writeWav` a slice at a time, so that a page that writes an hour of sound can stay responsive
 * between slices. The checks, the header and the bytes are those of `writeWav`.
 */
export function startWav(sound: Sound, bitDepth: number = 16): WavWriting {
  if (bitDepth !== 16 && bitDepth !== 24 && bitDepth !== 32)
    throw new Error(unsupportedBitDepthText);
  const isFloat = bitDepth === 32;
  const bytesPerSample = bitDepth / 8;
  const channelCount = sound.channelCount;
  const frames = sound.length;
  const blockAlign = bytesPerSample * channelCount;
  const dataSize = frames * blockAlign;
  const pad = dataSize % 2;
  const formatSize = isFloat ? 18 : 16;
  const factSize = isFloat ? 12 : 0;
  const total = 20 + formatSize + factSize + 8 + dataSize + pad;
  if (total > maxWavBytes) throw new Error(wavTooLongText);

  const out = new Uint8Array(total);
  const view = dataViewOf(out);
  writeCode(out, 0, "RIFF");
  view.setUint32(4, total - 8, true);
  writeCode(out, 8, "WAVE");
  writeCode(out, 12, "fmt ");
  view.setUint32(16, formatSize, true);
  view.setUint16(20, isFloat ? formatFloat : formatPcm, true);
  view.setUint16(22, channelCount, true);
  view.setUint32(24, sound.sampleRate, true);
  view.setUint32(28, sound.sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bitDepth, true);
  let position = 36;
  if (isFloat) {
    // Offset 36 holds the zero size of the absent format extension.
    writeCode(out, 38, "fact");
    view.setUint32(42, 4, true);
    view.setUint32(46, frames, true);
    position = 50;
  }
  writeCode(out, position, "data");
  view.setUint32(position + 4, dataSize, true);
  const encoder = sampleEncoder(bitDepth);
  const start = position + 8;
  let done = 0;
  return {
    bytes: out,
    get done() {
      return done;
    },
    frames,
    encode(count) {
      const end = Math.min(frames, done + Math.max(0, count));
      if (end > done) {
        const slice = sound.channels.map((channel) => channel.subarray(done, end));
        encoder(slice, out, start + done * blockAlign);
        done = end;
      }
      return done === frames;
    },
  };
}
