/**
 * The length of a long WAV file whose reader needs it, where the file does not say it (files the
 * native side names are read a part at a time and come without a length). A WAV file states the
 * size of its sound data in 32 bits: hours of sound are more than that can say, and writers leave
 * either all ones (or 0, as streaming writers do) or the size modulo 2^32. Only the file's length
 * then tells how long the sound is, and whether a channel can hold it; it is found by asking for
 * single bytes.
 */
import { maxSoundFrames } from "../../engine/sound";
import { walkChunks } from "../../formats/wavChunks";
import type { SoundFile } from "../editor/soundFile";

/** Whether the file has a byte at `offset`. */
async function hasByte(file: SoundFile, offset: number): Promise<boolean> {
  return (await file.read(offset, 1)).length === 1;
}

/**
 * The length of `file`, which holds at least `known` bytes: offsets that double until one is past
 * the end, then the gap between the last byte found and the first one missing halved. Some forty
 * single-byte reads for a file of gigabytes.
 */
export async function fileLength(file: SoundFile, known: number): Promise<number> {
  let atLeast = known;
  let below = known;
  for (let step = Math.max(known, 1); ; step *= 2) {
    below = atLeast + step;
    if (!(await hasByte(file, below - 1))) break;
    atLeast = below;
  }
  while (below - atLeast > 1) {
    const middle = Math.floor((atLeast + below) / 2);
    if (await hasByte(file, middle - 1)) atLeast = middle;
    else below = middle;
  }
  return atLeast;
}

/**
 * The length of the WAV file that `head` begins, where its reader needs it: when the file does not
 * know it, and the "data" chunk's size says "to the end" (0 or all ones), or claims more frames
 * than a channel holds (the file may end long before), or the file runs on at least 2^32 bytes
 * past the declared sound data (one byte read tells). Undefined otherwise: the declared size is
 * the sound's, and the reader goes by it.
 */
export async function wavFileLength(
  file: SoundFile,
  head: Uint8Array,
): Promise<number | undefined> {
  if (file.size !== undefined) return file.size;
  const { format, data } = walkChunks(head);
  if (!format || !data) return undefined;
  const declared = new DataView(head.buffer, head.byteOffset).getUint32(data.start - 4, true);
  const stride = Math.max(format.blockAlign, (format.bitsPerSample / 8) * format.channelCount);
  const needed =
    declared === 0 ||
    declared === 0xffffffff ||
    declared / stride > maxSoundFrames ||
    (await hasByte(file, data.start + declared + 2 ** 32 - 1));
  return needed ? fileLength(file, head.length) : undefined;
}
