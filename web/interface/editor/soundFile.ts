/**
 * A file chosen for opening, as the file flows read it: its name and its bytes, whole or a part at
 * a time. Files up to 32 MiB are read whole (the recent list keeps copies of those); longer ones,
 * such as an hour of audio, are read in parts so that their bytes are never held whole beside
 * their samples.
 */
import { invoke, invokeInto } from "../../shell";
import type { OpenedSound } from "./editorState";

/** Files up to this many bytes are read whole; the recent list keeps the bytes of those. */
export const wholeReadLimit = 33_554_432;

export interface SoundFile {
  /** The file's name with its extension. */
  readonly name: string;
  /** The whole file. */
  bytes(): Promise<Uint8Array>;
  /**
   * At most `length` bytes from `offset` on: fewer only where the file ends. The answer's memory
   * is the caller's to use again. With `into`, the bytes may be placed in it, and the answer is
   * then a view of it: `into` is not to be handed to another read while the answer is in use.
   */
  read(offset: number, length: number, into?: Uint8Array): Promise<Uint8Array>;
  /** The file's length, where it is known before reading. */
  readonly size?: number;
  /** The file's path, for a file the native side named: its native decoder reads it there. */
  readonly nativePath?: string;
}

/** Bytes already in memory, under a file name. */
export function soundFileOfBytes(bytes: Uint8Array, name: string): SoundFile {
  return {
    name,
    size: bytes.length,
    bytes: () => Promise.resolve(bytes),
    read: (offset, length) => Promise.resolve(bytes.slice(offset, offset + length)),
  };
}

/** A browser file (from a picker, a file input or a drop). */
export function soundFileOfBlob(file: File): SoundFile {
  return {
    name: file.name,
    size: file.size,
    bytes: async () => new Uint8Array(await file.arrayBuffer()),
    read: async (offset, length) =>
      new Uint8Array(await file.slice(offset, offset + length).arrayBuffer()),
  };
}

/** Reads a part of a file the native side named (`read_sound_file` with a range). */
function readNativePart(
  path: string,
  offset: number,
  length: number,
  into?: Uint8Array,
): Promise<Uint8Array> {
  const args = { path, offset, length };
  if (into) return invokeInto("read_sound_file", args, into);
  return invoke<ArrayBuffer>("read_sound_file", args).then((bytes) => new Uint8Array(bytes));
}

/**
 * A file the native side named, read through `read_sound_file`. Its start is read at once: that
 * runs every check of the read (and registers the path for saving) before anything opens, and for
 * a file up to `wholeReadLimit` it is the whole file. A longer file's start is handed out once, to
 * the first read of it, and not kept after that.
 */
export async function readNativeSoundFile(record: OpenedSound): Promise<SoundFile> {
  const path = record.nativePath;
  let head: Uint8Array | null = await readNativePart(path, 0, wholeReadLimit + 1);
  if (head.length <= wholeReadLimit)
    return { ...soundFileOfBytes(head, record.name), nativePath: path };
  return {
    name: record.name,
    nativePath: path,
    bytes: async () => new Uint8Array(await invoke<ArrayBuffer>("read_sound_file", { path })),
    read: (offset, length, into) => {
      const start = head;
      if (start && offset === 0 && length <= start.length) {
        head = null;
        return Promise.resolve(start.subarray(0, length));
      }
      return readNativePart(path, offset, length, into);
    },
  };
}
