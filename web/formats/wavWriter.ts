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
  sampleEncoder(bitDepth)(sound.channels, out, position + 8);
  return out;
}
