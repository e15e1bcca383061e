/**
 * The recent-files list's rules: what an entry holds, which old entries a new one replaces or
 * pushes out, and how an entry's age reads. No storage and no page here.
 */
import { fill } from "../editor/texts";
import { ageDaysText, ageHoursText, ageMinutesText, ageNowText } from "./texts";

/** A native file as the desktop side names it. */
export interface NativeFileRecord {
  nativePath: string;
  name: string;
}

/** A browser file handle: it can tell whether another handle denotes the same file. */
export interface SameEntryHandle {
  isSameEntry(other: unknown): Promise<boolean>;
}

/** How an entry reaches its file again: a native record, a browser file handle, or nothing. */
export type RecentHandle = NativeFileRecord | SameEntryHandle | object | null;

/** One stored entry; `time` is its key. */
export interface RecentFile {
  time: number;
  name: string;
  handle: RecentHandle;
  data: Uint8Array | null;
}

/** What a new entry is made from. */
export interface RecentCandidate {
  name: string;
  handle: RecentHandle;
}

/** Files up to this many bytes are kept in the list with their bytes (32 MiB). */
export const recentDataLimit = 33_554_432;
/** The list holds at most this many entries. */
export const recentLimit = 8;

export function nativePathOf(handle: RecentHandle): string | null {
  if (typeof handle !== "object" || handle === null || !("nativePath" in handle)) return null;
  return typeof handle.nativePath === "string" ? handle.nativePath : null;
}

function canTestSameEntry(handle: RecentHandle): handle is SameEntryHandle {
  return (
    typeof handle === "object" &&
    handle !== null &&
    typeof (handle as Partial<SameEntryHandle>).isSameEntry === "function"
  );
}

/** Whether an old entry stands for the same file as the new one. */
export async function isSameRecentFile(
  old: RecentCandidate,
  next: RecentCandidate,
): Promise<boolean> {
  const oldPath = nativePathOf(old.handle);
  const nextPath = nativePathOf(next.handle);
  // Linux file systems tell letter case apart: take.wav and take.WAV are two files.
  if (oldPath !== null && nextPath !== null) return oldPath === nextPath;
  if (canTestSameEntry(old.handle) && canTestSameEntry(next.handle)) {
    try {
      return (await next.handle.isSameEntry(old.handle)) === true;
    } catch {
      return false;
    }
  }
  return old.name === next.name;
}

/**
 * The keys to delete before the new entry is written: every entry for the same file, and the
 * oldest others while 8 or more remain, so that the list then holds at most 8 with the new one.
 */
export async function recentDeletions(
  existing: readonly RecentFile[],
  next: RecentCandidate,
): Promise<number[]> {
  const deletions: number[] = [];
  const others: RecentFile[] = [];
  for (const entry of existing) {
    if (await isSameRecentFile(entry, next)) deletions.push(entry.time);
    else others.push(entry);
  }
  others.sort((a, b) => a.time - b.time);
  while (others.length >= recentLimit) deletions.push(others.shift()!.time);
  return deletions;
}

/** The bytes to keep with an entry: null when there are none or they exceed 32 MiB. */
export function keptData(data: Uint8Array | ArrayBuffer | null | undefined): Uint8Array | null {
  if (!data || data.byteLength > recentDataLimit) return null;
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  // A view into a larger buffer would store the whole buffer.
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
    ? bytes
    : bytes.slice();
}

/** The handle as it is stored: a native record only by its path and name. */
export function storedHandle(handle: RecentHandle | undefined): RecentHandle {
  if (!handle) return null;
  const nativePath = nativePathOf(handle);
  if (nativePath !== null) {
    const name = (handle as Partial<NativeFileRecord>).name;
    return { nativePath, name: typeof name === "string" ? name : "" };
  }
  return handle;
}

export function newestFirst(entries: readonly RecentFile[]): RecentFile[] {
  return [...entries].sort((a, b) => b.time - a.time);
}

/** An entry's age: "now", then whole minutes, hours or days ago. */
export function recentAge(time: number, now: number = Date.now()): string {
  const seconds = Math.max(1, (now - time) / 1000);
  if (seconds < 60) return ageNowText;
  if (seconds < 3600) return fill(ageMinutesText, Math.floor(seconds / 60));
  if (seconds < 86_400) return fill(ageHoursText, Math.floor(seconds / 3600));
  return fill(ageDaysText, Math.floor(seconds / 86_400));
}
