/** Telling sound files and projects apart by name, and the names documents and layers take from them. */
import { untitledName } from "./texts";

/** The audio file extensions the pickers offer and names lose. */
export const audioExtensions = Object.freeze([
  "wav",
  "mp3",
  "ogg",
  "oga",
  "opus",
  "flac",
  "m4a",
  "aac",
  "webm",
]);

/** The two formats the editor writes. */
export type SaveFormat = "wav" | "wugs";

const audioSuffix = new RegExp(`\\.(${audioExtensions.join("|")})$`, "i");

/** The audio extensions with their leading dots. */
export const dottedAudioExtensions: readonly string[] = Object.freeze(
  audioExtensions.map((extension) => `.${extension}`),
);

export function isProjectName(name: string): boolean {
  return /\.wugs$/i.test(name);
}

export function isWavName(name: string): boolean {
  return /\.wav$/i.test(name);
}

export function isOpenableName(name: string): boolean {
  return isProjectName(name) || audioSuffix.test(name);
}

/** Whether a file name ends in "." and the format's extension, in any letter case. */
export function hasFormatExtension(name: string, format: SaveFormat): boolean {
  return name.toLowerCase().endsWith(`.${format}`);
}

/** A file's name less ".wugs" or a known audio extension; "Untitled" for no name at all. */
export function documentNameFromFile(name: string | null | undefined): string {
  if (!name) return untitledName;
  if (isProjectName(name)) return name.slice(0, -5);
  return name.replace(audioSuffix, "");
}

/** The file name Save suggests: the document's name (or "Untitled") and the format's extension. */
export function suggestedFileName(documentName: string, format: SaveFormat): string {
  return `${documentName || untitledName}.${format}`;
}

/** The open input's accept list: projects, any audio type, then every audio extension. */
export const openAcceptList = [".wugs", "audio/*", ...dottedAudioExtensions].join(",");

/** The import input's accept list: any audio type, then every audio extension. */
export const importAcceptList = ["audio/*", ...dottedAudioExtensions].join(",");

/** A file type as the browser's file pickers take it. */
export interface PickerFileType {
  description: string;
  accept: Record<string, string[]>;
}

export const soundsFileType: PickerFileType = {
  description: "Sounds",
  accept: { "audio/*": [...dottedAudioExtensions] },
};

export const wavFileType: PickerFileType = {
  description: "WAV sound",
  accept: { "audio/wav": [".wav"] },
};

export const projectFileType: PickerFileType = {
  description: "Wug Sound project",
  accept: { "application/octet-stream": [".wugs"] },
};

/** The picker type of a format written by the editor. */
export function fileTypeOf(format: SaveFormat): PickerFileType {
  return format === "wav" ? wavFileType : projectFileType;
}

/** The MIME type of a format's written data: the first accept type of its picker type. */
export function mimeTypeOf(format: SaveFormat): string {
  return Object.keys(fileTypeOf(format).accept)[0];
}

/** Base64 (standard alphabet, with padding) of a text's UTF-8 bytes. */
export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}
