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
  const out = new Uint8Array(writing.size);
  writing.writeInto(out);
  return out;
}

/**
 * A WAV file written a part at a time into memory the caller gives, so that a long sound is never
 * held a second time as a whole file: the header first, then whole frames, then the pad byte that
 * an odd data size needs.
 */
export interface WavWriting {
  /** The whole file's length in bytes. */
  readonly size: number;
  /** How many frames are written, and how many there are. */
  readonly done: number;
  readonly frames: number;
  /**
   * Writes the file's next bytes at the start of `target`, as many as fit, and answers how many;
   * 0 once the file is complete. The first part must hold the header and a frame.
   */
  writeInto(target: Uint8Array): number;
}

/**
 * `writeWav` a part at a time (see WavWriting). The checks, the header and the bytes are those of
 * `writeWav`; the checks run here, before anything is written.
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

  const header = new Uint8Array(20 + formatSize + factSize + 8);
  const view = dataViewOf(header);
  writeCode(header, 0, "RIFF");
  view.setUint32(4, total - 8, true);
  writeCode(header, 8, "WAVE");
  writeCode(header, 12, "fmt ");
  view.setUint32(16, formatSize, true);
  view.setUint16(20, isFloat ? formatFloat : formatPcm, true);
  view.setUint16(22, channelCount, true);
  view.setUint32(24, sound.sampleRate, true);
  view.setUint32(28, sound.sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bitDepth, true);
  if (isFloat) {
    // Offset 36 holds the zero size of the absent format extension.
    writeCode(header, 38, "fact");
    view.setUint32(42, 4, true);
    view.setUint32(46, frames, true);
  }
  writeCode(header, header.length - 8, "data");
  view.setUint32(header.length - 4, dataSize, true);
  const encoder = sampleEncoder(bitDepth);
  let written = 0;
  let done = 0;
  return {
    size: total,
    get done() {
      return done;
    },
    frames,
    writeInto(target) {
      if (written === total) return 0;
      let at = 0;
      if (written === 0) {
        if (target.length < header.length + Math.min(frames, 1) * blockAlign)
          throw new RangeError("The first part of a WAV file must hold its header and a frame.");
        target.set(header);
        at = header.length;
      }
      const count = Math.min(frames - done, Math.floor((target.length - at) / blockAlign));
      if (count > 0) {
        const slice = sound.channels.map((channel) => channel.subarray(done, done + count));
        encoder(slice, target, at);
        done += count;
        at += count * blockAlign;
      }
      if (done === frames && pad && written + at === total - 1 && at < target.length)
        target[at++] = 0;
      if (at === 0) throw new RangeError("A part of a WAV file must hold a frame.");
      written += at;
      return at;
    },
  };
}
