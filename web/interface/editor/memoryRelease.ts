/**
 * Getting memory back after the page lets go of large sample buffers. JavaScriptCore frees a
 * buffer only when it collects, and it paces its collections by how much the page allocates,
 * not by how much it drops: an hour of samples let go after an edit or a closed tab can stay
 * resident for many seconds while the next edit allocates beside it. So once enough bytes have
 * been let go, the page asks for a collection a moment after the last release: a run of edits
 * collects once, and small edits never ask.
 */
import { collectGarbage } from "../../shell";

/** Bytes let go from which a collection is worth asking for (a few seconds of stereo audio are not). */
export const collectFromBytes = 64 * 1024 * 1024;
/** Quiet time after the last release before the collection is asked for, in ms. */
export const collectAfterMs = 250;

export interface MemoryRelease {
  /** Reports sample buffers of that many bytes that the page no longer holds. */
  letGo(bytes: number): void;
}

/** Counts the bytes let go and calls `collect` once they are many and the releases pause. */
export function memoryRelease(collect: () => void): MemoryRelease {
  let pending = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    letGo(bytes) {
      pending += bytes;
      if (pending < collectFromBytes) return;
      clearTimeout(timer);
      timer = setTimeout(() => {
        pending = 0;
        collect();
      }, collectAfterMs);
    },
  };
}

/** The page's one release counter; on the desktop it asks the program to collect. */
const pageRelease = memoryRelease(collectGarbage);

export function letGo(bytes: number): void {
  pageRelease.letGo(bytes);
}
