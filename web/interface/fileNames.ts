/** Telling sound files and projects apart by name, and the names documents and layers take from them. */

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

const audioSuffix = new RegExp(`\\.(${audioExtensions.join("|")})$`, "i");

export function isProjectName(name: string): boolean {
  return /\.wugs$/i.test(name);
}

export function isWavName(name: string): boolean {
  return /\.wav$/i.test(name);
}

export function isOpenableName(name: string): boolean {
  return isProjectName(name) || audioSuffix.test(name);
}

/** A file's name less ".wugs" or a known audio extension; "Untitled" for no name at all. */
export function documentNameFromFile(name: string | null | undefined): string {
  if (!name) return "Untitled";
  if (isProjectName(name)) return name.slice(0, -5);
  return name.replace(audioSuffix, "");
}
