/**
 * The start-up steps of the file flows and the dialog actions: the exit handler, the open and save
 * actions with the drop target and unload guard, and the watch over natively queued opens.
 */
import { destroyWindow, invoke, isDesktop, listen, onCloseRequested } from "../../shell";
import { installActions } from "../commands/actions";
import { dialogActionHandlers } from "../commands/dialogActions";
import { confirmDiscard } from "../editor/documents";
import { anyDialogOpen } from "../editor/dom";
import { editor, installHooks, isRecording, type OpenedSound } from "../editor/editorState";
import { reviewBeforeExit, installExitHandler } from "./exitReview";
import { openFile, openFiles, setupDropTarget, setupUnloadGuard } from "./fileFlows";
import { readNativeSound } from "../editor/filePickers";
import { openSoundsEvent, watchOpenRequests } from "./openQueue";
import { saveDocument } from "./saving";
import { showLastingStatus, showStatus } from "../editor/status";
import { openFailuresText } from "./openFailures";
import { pageRestoredText } from "./texts";
import type { StartupParts } from "../editor/startup";

/** The shell's report on files from the desktop dragged over the window: true or false. */
const fileDragEvent = "wug-file-drag";
/** The native side's word to a page loaded in place of one whose web process ended. */
const pageRestoredEvent = "wug-page-restored";

/** The review before the window closes, over the editor's documents. */
export function reviewEditorBeforeExit(): Promise<boolean> {
  return reviewBeforeExit({
    isRecording,
    isClosing: () => editor.closing,
    saveChain: () => editor.saveChain,
    documents: () => editor.documents,
    confirmDiscard,
    showStatus,
  });
}

let exitRoutine: () => Promise<void> = async () => {};

function showExitItem(): void {
  for (const item of document.querySelectorAll<HTMLButtonElement>('[data-action="exit"]')) {
    item.hidden = false;
    item.disabled = false;
  }
  for (const separator of document.querySelectorAll<HTMLElement>("[data-exit-separator]")) {
    separator.hidden = false;
  }
}

export const fileParts: Pick<
  StartupParts,
  "installExitHandler" | "setupFileHandlers" | "watchOpenRequests"
> = {
  installExitHandler: () => {
    exitRoutine = installExitHandler(reviewEditorBeforeExit, showStatus, {
      desktop: isDesktop,
      dialogOpen: anyDialogOpen,
      onCloseRequested,
      destroyWindow,
      showExitItem,
    });
  },
  setupFileHandlers: () => {
    installHooks({ saveDocument, openFile });
    installActions({
      open: openFiles,
      exit: () => exitRoutine(),
      ...dialogActionHandlers,
    });
    setupUnloadGuard();
    setupDropTarget(
      isDesktop ? (onDrag) => listen(fileDragEvent, (over) => onDrag(over === true)) : undefined,
    );
    // The sounds that were open went with the page before this one.
    if (isDesktop) listen(pageRestoredEvent, () => showLastingStatus(pageRestoredText));
  },
  watchOpenRequests: (report) => {
    if (!isDesktop) return;
    watchOpenRequests({
      take: () => invoke<OpenedSound[] | null>("take_open_sounds"),
      read: readNativeSound,
      open: openFile,
      report,
      reportFailures: (failures) => showLastingStatus(openFailuresText(failures)),
      subscribe: (onEvent) => listen(openSoundsEvent, onEvent),
    });
  },
};
