/**
 * Where opened and saved files are reported for the recent-files list. The list plugs its
 * `rememberRecentFile` in at start-up; until then nothing is remembered.
 */
import type { DocumentHandle } from "./editorState";

export interface RememberedFile {
  name: string;
  handle: DocumentHandle;
  data: Uint8Array;
}

export const recentLink: { remember: ((file: RememberedFile) => Promise<void> | void) | null } = {
  remember: null,
};

/** Reports a file; remembering is a convenience and never fails the flow that reports it. */
export function rememberFile(file: RememberedFile): void {
  try {
    void Promise.resolve(recentLink.remember?.(file)).catch(() => {});
  } catch {
    // The list stays as it was.
  }
}
