/**
 * Writing a document's bytes: through the native save dialog and write command on the desktop,
 * the browser's save picker where it has one, or a download link; and the save itself, run on
 * the one save chain.
 */
import { mixLayers } from "../../engine/mix";
import { writeProject } from "../../formats/projectWriter";
import type { BitDepth } from "../../formats/decodedAudio";
import { startWav } from "../../formats/wavWriter";
import type { Sound } from "../../engine/sound";
import { invoke, invokeBytes, isDesktop } from "../../shell";
import {
  editor,
  type DocumentHandle,
  type OpenedSound,
  type SoundDocument,
} from "../editor/editorState";
import {
  base64Utf8,
  documentNameFromFile,
  fileTypeOf,
  hasFormatExtension,
  mimeTypeOf,
  suggestedFileName,
  type SaveFormat,
} from "../editor/fileNames";
import {
  ensurePermission,
  filePickers,
  isOpenedSound,
  isPickerCancel,
  type PermissionHandle,
} from "../editor/filePickers";
import {
  chooseExtensionText,
  couldNotSaveText,
  downloadedText,
  exportedText,
  savedText,
  savingProgressText,
  savingText,
  writePermissionRefusedText,
} from "./texts";
import { rememberFile } from "../editor/recentLink";
import { planSave, queueSave } from "./saveQueue";
import { updateTitle } from "../editor/readouts";
import { errorText, percentStatus, showStatus } from "../editor/status";
import { fill } from "../editor/texts";

/** What a save wrote: the handle to keep (null after a download), the file's name, the bytes. */
export interface SaveResult {
  handle: DocumentHandle;
  name: string;
  bytes: Uint8Array;
}

export interface SaveBytesOptions {
  handle?: DocumentHandle;
  suggestedName: string;
  format?: SaveFormat;
  /** The native file the document came from or was saved to; the save dialog starts beside it. */
  documentPath?: string | null;
}

/**
 * Makes the bytes to save. A long sound takes a while: the encoder then lets the page run between
 * slices and tells `progress` how far it has come (0 to 1).
 */
export type Encoder = (progress: (fraction: number) => void) => Promise<Uint8Array>;

/** Frames per slice when a long sound is written as WAV: 16 MB of a stereo 16-bit file. */
const sliceFrames = 4 * 1024 * 1024;

/** Lets the page handle what waits (input, painting, agents) before the next slice. */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** `writeWav` a slice at a time, with the page running between slices. */
export async function encodeWav(
  sound: Sound,
  bitDepth: BitDepth,
  progress: (fraction: number) => void,
): Promise<Uint8Array> {
  const writing = startWav(sound, bitDepth);
  while (!writing.encode(sliceFrames)) {
    progress(writing.done / writing.frames);
    await yieldToPage();
  }
  return writing.bytes;
}

/**
 * The status line during a long save: "Saving {}… {}%" while the bytes are made, then
 * "Saving {}…" while they are written. A save that makes its bytes at once shows neither.
 */
function savingStatus(name: string) {
  const made = percentStatus(savingProgressText, name);
  return {
    progress: made.report,
    writing() {
      if (made.shown) showStatus(fill(savingText, name));
    },
  };
}

/** The desktop branch: the native dialog when there is no handle, then the native write. */
export async function saveNativeSound(
  encode: Encoder,
  { handle = null, suggestedName, format = "wugs", documentPath = null }: SaveBytesOptions,
): Promise<SaveResult | null> {
  const target: OpenedSound | null = isOpenedSound(handle)
    ? handle
    : await invoke<OpenedSound | null>("choose_sound_file", {
        suggestedName,
        format,
        documentPath,
      });
  if (!target) return null;
  const status = savingStatus(target.name);
  const bytes = await encode(status.progress);
  status.writing();
  const written = await invokeBytes<OpenedSound | null>("write_sound_file", bytes, {
    "x-wug-path": base64Utf8(target.nativePath),
  });
  if (!written) return null;
  const saved = { nativePath: written.nativePath, name: written.name };
  return { handle: saved, name: saved.name, bytes };
}

/** The browser's save picker; a reused handle must carry the format's extension. */
async function saveWithPicker(
  encode: Encoder,
  handle: FileSystemFileHandle | null,
  suggestedName: string,
  format: SaveFormat,
): Promise<SaveResult | null> {
  let target = handle;
  if (!target) {
    try {
      target = await filePickers().showSaveFilePicker!.call(window, {
        suggestedName,
        types: [fileTypeOf(format)],
        excludeAcceptAllOption: true,
      });
    } catch (error) {
      if (isPickerCancel(error)) return null;
      throw error;
    }
  }
  if (!hasFormatExtension(target.name, format)) throw new Error(fill(chooseExtensionText, format));
  const status = savingStatus(target.name);
  const bytes = await encode(status.progress);
  status.writing();
  await ensurePermission(target as PermissionHandle, "readwrite", writePermissionRefusedText);
  const stream = await target.createWritable();
  try {
    await stream.write(new Blob([bytes as BlobPart], { type: mimeTypeOf(format) }));
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    throw error;
  }
  return { handle: target, name: target.name, bytes };
}

/** How long a download's object URL outlives its click, in ms. */
export const downloadUrlLifetime = 1000;

/** Without a save picker: a temporary link downloads the bytes under the suggested name. */
async function download(
  encode: Encoder,
  suggestedName: string,
  format: SaveFormat,
): Promise<SaveResult> {
  const bytes = await encode(savingStatus(suggestedName).progress);
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeTypeOf(format) }));
  const link = document.createElement("a");
  link.href = url;
  link.download = suggestedName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), downloadUrlLifetime);
  return { handle: null, name: suggestedName, bytes };
}

/** Writes encoded bytes where the platform lets the page write; null when the user cancels. */
export async function saveSoundBytes(
  encode: Encoder,
  options: SaveBytesOptions,
): Promise<SaveResult | null> {
  const format = options.format ?? "wugs";
  if (isDesktop) return saveNativeSound(encode, { ...options, format });
  if (filePickers().showSaveFilePicker) {
    const handle = options.handle && !isOpenedSound(options.handle) ? options.handle : null;
    return saveWithPicker(encode, handle, options.suggestedName, format);
  }
  return download(encode, options.suggestedName, format);
}

function handleName(handle: DocumentHandle): string | null {
  return handle ? handle.name : null;
}

function isOpen(doc: SoundDocument): boolean {
  return editor.documents.includes(doc);
}

/** One save of a document; reports its own outcome in the status line. */
export async function performSave(
  doc: SoundDocument,
  saveAs: boolean,
  forcedFormat?: SaveFormat,
): Promise<void> {
  try {
    const state = doc.history.current;
    const { layers, activeIndex, bitDepth } = doc;
    const plan = planSave({ saveAs, handleName: handleName(doc.handle), layers, forcedFormat });
    const encode: Encoder =
      plan.format === "wugs"
        ? async () => writeProject({ layers, activeIndex, bitDepth })
        : (progress) => encodeWav(mixLayers(layers), bitDepth, progress);
    const result = await saveSoundBytes(encode, {
      handle: plan.reuseHandle ? doc.handle : null,
      suggestedName: suggestedFileName(doc.name, plan.format),
      format: plan.format,
      documentPath: isOpenedSound(doc.handle) ? doc.handle.nativePath : doc.openedFrom,
    });
    if (!result || !isOpen(doc)) return;
    if (forcedFormat) {
      showStatus(fill(exportedText, result.name));
      return;
    }
    doc.handle = result.handle;
    doc.name = documentNameFromFile(result.name);
    // Changes made while the file was written keep the document dirty; so does a format change.
    if (doc.bitDepth === bitDepth) doc.history.markSaved(state);
    rememberFile({ name: result.name, handle: result.handle, data: result.bytes });
    updateTitle();
    showStatus(fill(result.handle ? savedText : downloadedText, result.name));
  } catch (error) {
    if (isPickerCancel(error)) return;
    showStatus(fill(couldNotSaveText, errorText(error)));
  }
}

/** Queues a save of a document (the current one by default) on the save chain. */
export function saveDocument(
  saveAs: boolean,
  doc: SoundDocument | undefined = editor.current ?? undefined,
  forcedFormat?: SaveFormat,
): Promise<void> {
  if (!doc) return Promise.resolve();
  return queueSave(
    editor,
    () => isOpen(doc),
    () => performSave(doc, saveAs, forcedFormat),
  ).then(() => undefined);
}
