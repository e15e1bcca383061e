/**
 * Writing a document's bytes: through the native save dialog and write command on the desktop,
 * the browser's save picker where it has one, or a download link; and the save itself, run on
 * the one save chain.
 */
import { mixLayers } from "../../engine/mix";
import { fitsInProject, writeProject } from "../../formats/projectWriter";
import type { BitDepth } from "../../formats/decodedAudio";
import { startWav } from "../../formats/wavWriter";
import type { Sound } from "../../engine/sound";
import { invoke, invokeBytes, isDesktop } from "../../shell";
import {
  editor,
  type DocumentHandle,
  type OpenedSound,
  type SaveOutcome,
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
  savedAsMixText,
  savedAsWavText,
  savedText,
  savingProgressText,
  savingText,
  writePermissionRefusedText,
} from "./texts";
import { rememberFile } from "../editor/recentLink";
import { planSave, queueSave } from "./saveQueue";
import { updateTitle } from "../editor/readouts";
import { errorText, percentStatus, showLastingStatus, showStatus } from "../editor/status";
import { fill } from "../editor/texts";

/** What a save wrote: the handle to keep (null after a download), the file's name, its bytes. */
export interface SaveResult {
  handle: DocumentHandle;
  name: string;
  /** The whole file when it was made in one part; null for a long file written in parts. */
  bytes: Uint8Array | null;
}

export interface SaveBytesOptions {
  handle?: DocumentHandle;
  suggestedName: string;
  format?: SaveFormat;
  /** The native file the document came from or was saved to; the save dialog starts beside it. */
  documentPath?: string | null;
}

/**
 * The bytes to save, made a part at a time so that a long sound is never held a second time as a
 * whole file: `size` bytes in all. Each part is handed on before the next is asked for, and may
 * be a view of memory that the next one reuses; a file of one part has memory of its own.
 */
export interface EncodedFile {
  readonly size: number;
  parts(): Iterator<Uint8Array>;
}

/** Makes the bytes to save; its checks run when it is called, before any part is made. */
export type Encoder = () => EncodedFile;

/**
 * Bytes per part of a long file: a part takes the page a few tens of milliseconds to make and
 * the program about as long to write, and the fixed cost of a call is small next to either.
 */
export const savePartBytes = 32 * 1024 * 1024;

/** A file already made whole (a project): one part. */
export function wholeFile(bytes: Uint8Array): EncodedFile {
  return {
    size: bytes.length,
    *parts() {
      yield bytes;
    },
  };
}

/** A WAV file of a sound, made a part at a time. */
export function encodeWav(sound: Sound, bitDepth: BitDepth): EncodedFile {
  const writing = startWav(sound, bitDepth);
  return {
    size: writing.size,
    *parts() {
      const room = new Uint8Array(Math.min(writing.size, savePartBytes));
      for (let count = writing.writeInto(room); count > 0; count = writing.writeInto(room)) {
        yield room.subarray(0, count);
      }
    },
  };
}

/** Lets the page handle what waits (input, painting) before the next part. */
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

/**
 * The status line during a long save: "Saving {}… {}%" while the parts are made and written,
 * then "Saving {}…" while the last is written and the file flushed. A save of one part shows
 * neither.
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

/** The answer to a part of a save in parts that did not complete the file. */
interface SaveInParts {
  save: string;
}

/**
 * Writes a file of several parts with one write_sound_file call per part, in order: the first
 * (already made, and shorter than the file) opens the save, the last completes it. Each part goes
 * into the call's own memory at once, so the next part is made while this one is written. A
 * failure gives the save up.
 */
async function writeNativeParts(
  size: number,
  first: Uint8Array,
  parts: Iterator<Uint8Array>,
  target: OpenedSound,
  status: ReturnType<typeof savingStatus>,
): Promise<OpenedSound | null> {
  const path = base64Utf8(target.nativePath);
  const send = <T>(part: Uint8Array, offset: number, save: string, abandon = false) =>
    invokeBytes<T>("write_sound_file", part, {
      "x-wug-path": path,
      "x-wug-file-size": String(size),
      "x-wug-offset": String(offset),
      ...(save ? { "x-wug-save": save } : {}),
      ...(abandon ? { "x-wug-abandon": "1" } : {}),
    });
  let offset = first.length;
  const { save } = await send<SaveInParts>(first, 0, "");
  let writing: Promise<OpenedSound | null> | null = null;
  try {
    for (let next = parts.next(); !next.done; next = parts.next()) {
      // This part was made while the one before was written.
      await writing;
      status.progress(offset / size);
      if (offset + next.value.length === size) status.writing();
      writing = send<OpenedSound | null>(next.value, offset, save);
      offset += next.value.length;
    }
    return await writing;
  } catch (error) {
    // The program ends a save whose part fails; one the page stops is given up here.
    send(new Uint8Array(0), offset, save, true).catch(() => {});
    throw error;
  }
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
  const file = encode();
  const parts = file.parts();
  const next = parts.next();
  const first = next.done ? new Uint8Array(0) : next.value;
  // A file made whole (a project, however long) is written by one call; only a file made a part
  // at a time takes one call per part, whose last answers the written file.
  const whole = first.length === file.size;
  const written = whole
    ? await invokeBytes<OpenedSound | null>("write_sound_file", first, {
        "x-wug-path": base64Utf8(target.nativePath),
      })
    : await writeNativeParts(file.size, first, parts, target, savingStatus(target.name));
  if (!written) return null;
  const saved = { nativePath: written.nativePath, name: written.name };
  return { handle: saved, name: saved.name, bytes: whole ? first : null };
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
  const file = encode();
  await ensurePermission(target as PermissionHandle, "readwrite", writePermissionRefusedText);
  const stream = await target.createWritable();
  let bytes: Uint8Array | null;
  try {
    bytes = await eachPart(file, savingStatus(target.name), (part) =>
      stream.write(new Blob([part as BlobPart], { type: mimeTypeOf(format) })),
    );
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
  const file = encode();
  // Each part is copied into a blob of its own before the next is made.
  const blobs: Blob[] = [];
  const bytes = await eachPart(file, savingStatus(suggestedName), async (part) => {
    blobs.push(new Blob([part as BlobPart]));
    await yieldToPage();
  });
  const url = URL.createObjectURL(new Blob(blobs, { type: mimeTypeOf(format) }));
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

/**
 * Hands the parts of a file to `write` one after another, each once the one before is written,
 * with the saving status for a file of several; answers the file whole when it was one part.
 */
async function eachPart(
  file: EncodedFile,
  status: ReturnType<typeof savingStatus>,
  write: (part: Uint8Array) => Promise<unknown>,
): Promise<Uint8Array | null> {
  const parts = file.parts();
  let only: Uint8Array | null = null;
  for (let next = parts.next(), done = 0; !next.done; next = parts.next()) {
    if (done > 0) status.progress(done / file.size);
    if (done > 0 && done + next.value.length === file.size) status.writing();
    await write(next.value);
    done += next.value.length;
    only = done === file.size && file.size <= savePartBytes ? next.value : null;
  }
  return only;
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
): Promise<SaveOutcome> {
  try {
    const state = doc.history.current;
    const { layers, activeIndex, bitDepth } = doc;
    const plan = planSave({
      saveAs,
      handleName: handleName(doc.handle),
      layers,
      forcedFormat,
      projectFits: fitsInProject({ layers, activeIndex, bitDepth }),
    });
    // Said before the file dialog opens, and kept until the next message.
    if (plan.tooLargeForProject) showLastingStatus(plan.mixOnly ? savedAsMixText : savedAsWavText);
    const encode: Encoder =
      plan.format === "wugs"
        ? () => wholeFile(writeProject({ layers, activeIndex, bitDepth }))
        : () => encodeWav(mixLayers(layers), bitDepth);
    const result = await saveSoundBytes(encode, {
      handle: plan.reuseHandle ? doc.handle : null,
      suggestedName: suggestedFileName(doc.name, plan.format),
      format: plan.format,
      documentPath: isOpenedSound(doc.handle) ? doc.handle.nativePath : doc.openedFrom,
    });
    if (!result || !isOpen(doc)) return null;
    if (plan.mixOnly) {
      showStatus(fill(exportedText, result.name));
      return "exported";
    }
    doc.handle = result.handle;
    doc.name = documentNameFromFile(result.name);
    // Changes made while the file was written keep the document dirty; so does a format change.
    if (doc.bitDepth === bitDepth) doc.history.markSaved(state);
    rememberFile({ name: result.name, handle: result.handle, data: result.bytes });
    updateTitle();
    showStatus(fill(result.handle ? savedText : downloadedText, result.name));
    return "saved";
  } catch (error) {
    if (isPickerCancel(error)) return null;
    // The reason stays in view: the save, or the close or exit that waited for it, did not happen.
    showLastingStatus(fill(couldNotSaveText, errorText(error)));
    return null;
  }
}

/** Queues a save of a document (the current one by default) on the save chain. */
export function saveDocument(
  saveAs: boolean,
  doc: SoundDocument | undefined = editor.current ?? undefined,
  forcedFormat?: SaveFormat,
): Promise<SaveOutcome> {
  if (!doc) return Promise.resolve(null);
  return queueSave(
    editor,
    () => isOpen(doc),
    () => performSave(doc, saveAs, forcedFormat),
  ).then((outcome) => outcome ?? null);
}
