/**
 * Leaving the editor: the review of unsaved work before the window may close, and the routine
 * that the exit action and the window's close request run.
 */
import { couldNotExitText, reviewChangesText, stopRecordingToExitText } from "./texts";
import { errorText } from "../editor/status";
import { fill } from "../editor/texts";

/** What the review reads of a document. */
export interface ReviewedDocument {
  readonly history: { readonly dirty: boolean; readonly current: unknown };
  readonly bitDepth: number;
}

export interface ExitReviewLinks<D extends ReviewedDocument> {
  isRecording(): boolean;
  /** A tab close is running. */
  isClosing(): boolean;
  /** The tail of the save chain. */
  saveChain(): Promise<unknown>;
  /** The open documents, in tab order. */
  documents(): readonly D[];
  /** The discard question with the exiting wording; true when the document may go. */
  confirmDiscard(doc: D, exiting: true): Promise<boolean>;
  showStatus(text: string): void;
}

/**
 * True when the window may close: every document with unsaved work was saved or its changes
 * discarded, and nothing changed while the questions were open.
 */
export async function reviewBeforeExit<D extends ReviewedDocument>(
  links: ExitReviewLinks<D>,
): Promise<boolean> {
  if (links.isRecording()) {
    links.showStatus(stopRecordingToExitText);
    return false;
  }
  if (links.isClosing()) return false;
  await links.saveChain();
  const reviewed = new Map<D, { state: unknown; bitDepth: number }>();
  for (const doc of [...links.documents()]) {
    if (!doc.history.dirty || !links.documents().includes(doc)) continue;
    const seen = { state: doc.history.current, bitDepth: doc.bitDepth };
    if (!(await links.confirmDiscard(doc, true))) return false;
    reviewed.set(doc, seen);
  }
  // Queued opens, saves and agents may have changed documents while the questions were open.
  const unchangedSinceReview = (doc: D): boolean => {
    const seen = reviewed.get(doc);
    return (
      seen !== undefined && seen.state === doc.history.current && seen.bitDepth === doc.bitDepth
    );
  };
  const changed = links.documents().some((doc) => doc.history.dirty && !unchangedSinceReview(doc));
  if (links.isRecording() || changed) {
    links.showStatus(reviewChangesText);
    return false;
  }
  return true;
}

export interface ExitHandlerLinks {
  desktop: boolean;
  /** Whether any dialog of the page is open. */
  dialogOpen(): boolean;
  /** Takes over the window's close request; the callback runs instead of closing. */
  onCloseRequested(callback: () => void): Promise<unknown>;
  destroyWindow(): Promise<void>;
  /** Shows the exit menu item and the separator above it. */
  showExitItem(): void;
}

/**
 * Installs the exit routine: on the desktop it runs the review and closes the window when the
 * review allows; the window's close request runs it too. In a plain browser it does nothing.
 */
export function installExitHandler(
  review: () => Promise<boolean>,
  showStatus: (text: string) => void,
  links: ExitHandlerLinks,
): () => Promise<void> {
  if (!links.desktop) return async () => {};
  let running = false;
  const fail = (error: unknown) => showStatus(fill(couldNotExitText, errorText(error)));
  const exit = async (): Promise<void> => {
    if (running || links.dialogOpen()) return;
    running = true;
    try {
      if (await review()) await links.destroyWindow();
    } catch (error) {
      fail(error);
    } finally {
      running = false;
    }
  };
  links.onCloseRequested(() => void exit()).catch(fail);
  links.showExitItem();
  return exit;
}
