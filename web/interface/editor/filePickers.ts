/**
 * Choosing sound files and reading them: the native pickers and reads on the desktop, the
 * browser's open-file picker where it has one, and a temporary file input otherwise.
 */
import { invoke, isDesktop } from "../../shell";
import type { DocumentHandle, OpenedSound } from "./editorState";
import {
  importAcceptList,
  openAcceptList,
  projectFileType,
  soundsFileType,
  type PickerFileType,
} from "./fileNames";
import { noFileToReadText, readPermissionRefusedText } from "./texts";

/** A chosen file (its bytes and name) and the handle that can reach it again. */
export interface OpenedFile {
  file: File;
  handle: DocumentHandle;
}

/** The browser's file-system access pickers, where the browser has them. */
export interface FilePickerWindow {
  showOpenFilePicker?: (options: {
    multiple?: boolean;
    excludeAcceptAllOption?: boolean;
    types?: PickerFileType[];
  }) => Promise<FileSystemFileHandle[]>;
  showSaveFilePicker?: (options: {
    suggestedName?: string;
    excludeAcceptAllOption?: boolean;
    types?: PickerFileType[];
  }) => Promise<FileSystemFileHandle>;
}

/** A browser file handle's permission calls, which not every browser has. */
export interface PermissionHandle {
  queryPermission?: (descriptor: { mode: "read" | "readwrite" }) => Promise<PermissionState>;
  requestPermission?: (descriptor: { mode: "read" | "readwrite" }) => Promise<PermissionState>;
}

export function filePickers(): FilePickerWindow {
  return window as unknown as FilePickerWindow;
}

/** Whether a picker's failure is the user cancelling it. */
export function isPickerCancel(error: unknown): boolean {
  return error instanceof DOMException && error.name === "AbortError";
}

export function isOpenedSound(handle: unknown): handle is OpenedSound {
  return (
    typeof handle === "object" &&
    handle !== null &&
    typeof (handle as Partial<OpenedSound>).nativePath === "string" &&
    typeof (handle as Partial<OpenedSound>).name === "string"
  );
}

/** Reads a file the native side named; the record itself is the handle. */
export async function readNativeSound(record: OpenedSound): Promise<OpenedFile> {
  const bytes = await invoke<ArrayBuffer>("read_sound_file", { path: record.nativePath });
  return { file: new File([bytes], record.name), handle: record };
}

/**
 * Asks for a permission on a browser handle: granted goes ahead; otherwise a handle that can
 * request asks, and a refusal fails with `refusedText`; a handle that cannot ask goes ahead.
 */
export async function ensurePermission(
  handle: PermissionHandle,
  mode: "read" | "readwrite",
  refusedText: string,
): Promise<void> {
  const state = await handle.queryPermission?.({ mode });
  if (state === "granted" || !handle.requestPermission) return;
  if ((await handle.requestPermission({ mode })) !== "granted") throw new Error(refusedText);
}

/** Reads a remembered handle again: a native record, or a browser file handle. */
export async function readHandle(handle: DocumentHandle): Promise<OpenedFile> {
  if (isOpenedSound(handle)) return readNativeSound(handle);
  if (!handle) throw new Error(noFileToReadText);
  await ensurePermission(handle as PermissionHandle, "read", readPermissionRefusedText);
  return { file: await handle.getFile(), handle };
}

/** A temporary file input; its cancel event gives an empty list. */
function chooseWithInput(accept: string, multiple: boolean): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = multiple;
    input.accept = accept;
    input.addEventListener("change", () => resolve([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => resolve([]), { once: true });
    input.click();
  });
}

/** Runs the browser's open picker; a cancelled picker gives an empty list. */
async function pickHandles(
  picker: NonNullable<FilePickerWindow["showOpenFilePicker"]>,
  options: Parameters<NonNullable<FilePickerWindow["showOpenFilePicker"]>>[0],
): Promise<FileSystemFileHandle[]> {
  try {
    return await picker.call(window, options);
  } catch (error) {
    if (isPickerCancel(error)) return [];
    throw error;
  }
}

/** Asks for sounds and projects to open; an empty list when cancelled. */
export async function chooseSoundsToOpen(): Promise<OpenedFile[]> {
  if (isDesktop) {
    const records = await invoke<OpenedSound[] | null>("pick_sound_files");
    // Every read finishes before anything opens; one failed read fails the whole choice.
    return Promise.all((records ?? []).map(readNativeSound));
  }
  const picker = filePickers().showOpenFilePicker;
  if (picker) {
    const handles = await pickHandles(picker, {
      multiple: true,
      types: [projectFileType, soundsFileType],
    });
    return Promise.all(handles.map(async (handle) => ({ file: await handle.getFile(), handle })));
  }
  const files = await chooseWithInput(openAcceptList, true);
  return files.map((file) => ({ file, handle: null }));
}

/** Asks for one sound to import or add as a layer; null when cancelled. */
export async function chooseSoundToImport(): Promise<OpenedFile | null> {
  if (isDesktop) {
    const record = await invoke<OpenedSound | null>("pick_sound_file");
    return record ? readNativeSound(record) : null;
  }
  const picker = filePickers().showOpenFilePicker;
  if (picker) {
    const [handle] = await pickHandles(picker, { multiple: false, types: [soundsFileType] });
    return handle ? { file: await handle.getFile(), handle } : null;
  }
  const [file] = await chooseWithInput(importAcceptList, false);
  return file ? { file, handle: null } : null;
}
