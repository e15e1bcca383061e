/**
 * Reading and decoding a sound file to open. A file up to 32 MiB is read whole and decoded as
 * before. A longer WAV file is read in parts while a worker decodes the parts already read, so
 * that reading, moving the bytes into the page and decoding overlap, the page's thread stays free,
 * and the file's bytes are never held whole beside its samples. Whatever the reader of parts
 * leaves (other formats, and WAV files whose reading depends on what comes later) is read whole.
 */
import { walkChunks } from "../../formats/wavChunks";
import { isWav } from "../../formats/wavFormat";
import type { DecodedAudio } from "../../formats/decodedAudio";
import { decodeBytes } from "../editor/importPicker";
import { wholeReadLimit, type SoundFile } from "../editor/soundFile";
import { pageDecoder, workerDecoder, type StreamDecoder } from "./streamDecoders";
import { wavFileLength } from "./wavFileLength";

/** Bytes per read of a long file: large enough that the fixed cost of a read is small. */
export const partBytes = 8 * 1024 * 1024;
/** Workers that decode at once, each its share of the channels: decoding into fresh memory is
 * what takes longest, and stereo, the usual case, splits in two. */
const decodingWorkers = 2;
/** Reads that run ahead of the decoder, so that reading and decoding overlap: each read waits on
 * both processes' main threads, and with fewer in flight that wait is what bounds the speed. */
const readsAhead = 8;

export interface ReadSound {
  decoded: DecodedAudio;
  /** The file's bytes when they were read whole; null when it was read in parts. */
  bytes: Uint8Array | null;
}

/** Reads and decodes `file`; `onProgress` hears the decoded fraction (0 to 1) of a long file. */
export async function readSound(
  file: SoundFile,
  onProgress: (fraction: number) => void,
  decoderFor: (totalLength: number | undefined, channels: number) => StreamDecoder = (
    total,
    channels,
  ) => workerDecoder(total, Math.min(channels, decodingWorkers)) ?? pageDecoder(total),
): Promise<ReadSound> {
  const head = await file.read(0, wholeReadLimit + 1);
  if (head.length <= wholeReadLimit) return { decoded: await decodeBytes(head), bytes: head };
  if (isWav(head)) {
    const channels = walkChunks(head).format?.channelCount ?? 1;
    const total = await wavFileLength(file, head);
    const decoded = await readInParts(file, head, decoderFor(total, channels), onProgress);
    if (decoded) return { decoded, bytes: null };
  }
  const bytes = await file.bytes();
  return { decoded: await decodeBytes(bytes), bytes };
}

/**
 * Feeds the decoder the head and then the rest, a part at a time; null when it gave up. Fails at
 * once, with its sentence, when the decoder finds that the file cannot be read at all.
 */
async function readInParts(
  file: SoundFile,
  head: Uint8Array,
  decoder: StreamDecoder,
  onProgress: (fraction: number) => void,
): Promise<DecodedAudio | null> {
  // Each read in flight has memory of its own that its bytes may be placed in, used again and
  // again (see SoundFile.read): read i uses room i modulo readsAhead, which is free again once
  // read i has been pushed. The first rooms are the head's memory, which is ours and free once the
  // head has been pushed.
  const headRooms =
    head.buffer instanceof ArrayBuffer ? Math.floor(head.buffer.byteLength / partBytes) : 0;
  const rooms = Array.from({ length: readsAhead }, (_, i) =>
    i < headRooms
      ? new Uint8Array(head.buffer, i * partBytes, partBytes)
      : new Uint8Array(partBytes),
  );
  const reads: Promise<Uint8Array>[] = [];
  const givenUp = () => {
    if (decoder.failure !== null) throw new Error(decoder.failure);
    return !decoder.accepting;
  };
  let requested = 0;
  let next = head.length;
  const readAhead = () => {
    while (reads.length < readsAhead) {
      const read = file.read(next, partBytes, rooms[requested++ % readsAhead]);
      read.catch(() => {}); // a read left behind when decoding ends early
      reads.push(read);
      next += partBytes;
    }
  };
  try {
    await decoder.push(head);
    if (givenUp()) return null;
    readAhead();
    onProgress(decoder.progress);
    for (;;) {
      const part = await reads.shift()!;
      if (givenUp()) return null;
      const last = part.length < partBytes;
      await decoder.push(part);
      if (!last) readAhead();
      if (givenUp()) return null;
      onProgress(decoder.progress);
      if (last) break;
    }
    const decoded = await decoder.finish();
    givenUp();
    return decoded;
  } finally {
    decoder.close();
  }
}
