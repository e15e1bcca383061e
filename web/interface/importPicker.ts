/** Choosing one audio file to import or add as a layer, and decoding it. */
import { decodeAudio, type PlatformAudio } from "../formats/decodeAudio";
import type { DecodedAudio } from "../formats/decodedAudio";
import { invoke, isDesktop } from "../shell";
import type { OpenedSound } from "./editorState";
import { audioExtensions } from "./fileNames";

/** A chosen file: its name and bytes. */
export interface PickedFile {
  readonly name: string;
  readonly bytes: Uint8Array;
}

interface FilePickerWindow {
  showOpenFilePicker?: (options: {
    multiple?: boolean;
    excludeAcceptAllOption?: boolean;
    types?: { description: string; accept: Record<string, string[]> }[];
  }) => Promise<FileSystemFileHandle[]>;
}

const dottedExtensions = audioExtensions.map((extension) => `.${extension}`);

async function fromFile(file: File): Promise<PickedFile> {
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
}

/** A temporary single-file input; its cancel event gives null. */
function chooseWithInput(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ["audio/*", ...dottedExtensions].join(",");
    input.addEventListener("change", () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => resolve(null), { once: true });
    input.click();
  });
}

/** Asks for one audio file; null when the choice is cancelled. */
export async function chooseSoundToImport(): Promise<PickedFile | null> {
  if (isDesktop) {
    const picked = await invoke<OpenedSound | null>("pick_sound_file");
    if (!picked) return null;
    const bytes = await invoke<ArrayBuffer>("read_sound_file", { path: picked.nativePath });
    return { name: picked.name, bytes: new Uint8Array(bytes) };
  }
  const picker = (window as FilePickerWindow).showOpenFilePicker;
  if (picker) {
    let handles: FileSystemFileHandle[];
    try {
      handles = await picker.call(window, {
        multiple: false,
        types: [{ description: "Sounds", accept: { "audio/*": dottedExtensions } }],
      });
    } catch (error) {
      if (error instanceof DOMException && error.name === "AbortError") return null;
      throw error;
    }
    return handles[0] ? fromFile(await handles[0].getFile()) : null;
  }
  const file = await chooseWithInput();
  return file ? fromFile(file) : null;
}

let decodingContext: BaseAudioContext | null = null;

/** Lets playback hand over its shared audio context, so that decoding uses the same one. */
export function useAudioContext(context: BaseAudioContext): void {
  decodingContext = context;
}

/** Decodes a chosen file with the editor's WAV reader or the platform's decoder. */
export function decodePicked(file: PickedFile): Promise<DecodedAudio> {
  return decodeAudio(file.bytes, (data): Promise<PlatformAudio> => {
    decodingContext ??= new AudioContext();
    return decodingContext.decodeAudioData(data);
  });
}
