/**
 * Getting sounds in: opening a file into a new tab, the open action, dropped files, and the
 * unload guard that keeps unsaved work from being lost by leaving the page.
 */
import type { Sound } from "../../engine/sound";
import { readProject } from "../../formats/projectReader";
import { addDocument, type AddDocumentOptions } from "../editor/documents";
import { byId } from "../editor/dom";
import {
  editor,
  hooks,
  isRecording,
  type DocumentHandle,
  type SoundDocument,
} from "../editor/editorState";
import {
  documentNameFromFile,
  isOpenableName,
  isProjectName,
  isWavName,
} from "../editor/fileNames";
import { chooseSoundsToOpen, isOpenedSound } from "../editor/filePickers";
import {
  couldNotOpenText,
  dropHintText,
  openedText,
  openingProgressText,
  openingText,
  stopRecordingToOpenText,
} from "./texts";
import { soundFileOfBlob, type SoundFile } from "../editor/soundFile";
import { readSound } from "./soundReading";
import { rememberFile } from "../editor/recentLink";
import { errorText, percentStatus, showLastingStatus, showStatus } from "../editor/status";
import { openFailuresText, type OpenFailure } from "./openFailures";
import { fill } from "../editor/texts";

/** Opens a file as a new document; nothing while a recording runs. */
export async function openFile(
  file: SoundFile,
  handle: DocumentHandle = null,
): Promise<SoundDocument | undefined> {
  if (isRecording()) {
    showStatus(stopRecordingToOpenText);
    return undefined;
  }
  showStatus(fill(openingText, file.name));
  let bytes: Uint8Array | null;
  let sound: Sound;
  let options: AddDocumentOptions;
  let keepsHandle: boolean;
  if (isProjectName(file.name)) {
    bytes = await file.bytes();
    const { layers, activeIndex, bitDepth } = readProject(bytes);
    sound = layers[activeIndex].sound;
    options = { layers, activeIndex, bitDepth };
    keepsHandle = true;
  } else {
    const read = await readSound(file, percentStatus(openingProgressText, file.name).report);
    const decoded = read.decoded;
    bytes = read.bytes;
    sound = decoded.sound;
    options = { bitDepth: decoded.bitDepth };
    // A compressed file saves as a new project; only a WAV read as WAV is written back.
    keepsHandle = decoded.wav && isWavName(file.name);
  }
  if (isRecording()) {
    showStatus(stopRecordingToOpenText);
    return undefined;
  }
  const doc = addDocument(sound, {
    ...options,
    name: documentNameFromFile(file.name),
    handle: keepsHandle ? handle : null,
  });
  if (isOpenedSound(handle)) doc.openedFrom = handle.nativePath;
  rememberFile({ name: file.name, handle, data: bytes });
  showStatus(fill(openedText, file.name));
  return doc;
}

/** Opens files in order; one that fails is reported and the others go on. Two or more opened
 * turn the comparison on with the first of them as the reference. A batch with failures ends by
 * showing them all until the next message, so that a later file's "Opened" does not hide them. */
async function openAll(
  files: readonly { file: SoundFile; handle: DocumentHandle }[],
): Promise<void> {
  const opened: SoundDocument[] = [];
  const failures: OpenFailure[] = [];
  for (const { file, handle } of files) {
    try {
      const doc = await openFile(file, handle);
      if (doc) opened.push(doc);
    } catch (error) {
      showStatus(fill(couldNotOpenText, file.name, errorText(error)));
      failures.push({ name: file.name, error });
    }
  }
  if (opened.length >= 2) {
    const index = editor.documents.indexOf(opened[0]);
    if (index >= 0) editor.comparison?.configure({ enabled: true, index });
  }
  if (failures.length > 0) showLastingStatus(openFailuresText(failures));
}

/** The open action: choose files, open each in the chosen order. */
export async function openFiles(): Promise<void> {
  await openAll(await chooseSoundsToOpen());
}

/** Whether a dropped file is one the editor can open. */
export function isDroppableFile(file: { name: string; type: string }): boolean {
  return isOpenableName(file.name) || file.type.startsWith("audio/");
}

/** Opens the files dropped on the window. */
export async function openDroppedFiles(files: readonly File[]): Promise<void> {
  if (isRecording()) {
    showStatus(stopRecordingToOpenText);
    return;
  }
  const openable = files.filter(isDroppableFile);
  if (files.length > 0 && openable.length === 0) {
    showStatus(dropHintText);
    return;
  }
  await openAll(openable.map((file) => ({ file: soundFileOfBlob(file), handle: null })));
}

function hasFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes("Files") ?? false;
}

/**
 * Files dragged over the window mark the stage; dropping them opens them. On the desktop the
 * shell takes drags of files from the desktop itself (the web view would not hand the files
 * over): `nativeDrags` subscribes to its report, true while such a drag is over the window, and
 * the dropped files arrive as queued native opens.
 */
export function setupDropTarget(nativeDrags?: (onDrag: (over: boolean) => void) => void): void {
  const stage = byId("stage");
  nativeDrags?.((over) => stage.classList.toggle("drop-target", over));
  const over = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    stage.classList.add("drop-target");
  };
  window.addEventListener("dragenter", over);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget) stage.classList.remove("drop-target");
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("drop-target");
    const files = [...(event.dataTransfer?.files ?? [])];
    openDroppedFiles(files).catch((error) => showStatus(errorText(error)));
  });
}

/** Whether leaving the page now would lose work. */
export function hasUnsavedWork(): boolean {
  return isRecording() || editor.documents.some((doc) => doc.history.dirty);
}

/** Leaving the page with unsaved work asks first; hiding the page ends a recording. */
export function setupUnloadGuard(): void {
  window.addEventListener("beforeunload", (event) => {
    if (!hasUnsavedWork()) return;
    event.preventDefault();
    event.returnValue = "";
  });
  window.addEventListener("pagehide", () => {
    if (isRecording()) void hooks.runAction?.("stop");
  });
}
