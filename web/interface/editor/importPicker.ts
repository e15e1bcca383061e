/** Choosing one audio file to import or add as a layer, and decoding it. */
import type { DecodedAudio } from "../../formats/decodedAudio";
import { chooseSoundToImport as chooseOpenedSound } from "./filePickers";
import { decodeSoundFile } from "./soundDecoding";
import type { SoundFile } from "./soundFile";

/** A chosen file: its name and how to read it. */
export interface PickedFile {
  readonly name: string;
  readonly file: SoundFile;
}

/** Asks for one audio file; null when the choice is cancelled. */
export async function chooseSoundToImport(): Promise<PickedFile | null> {
  const opened = await chooseOpenedSound();
  if (!opened) return null;
  return { name: opened.file.name, file: opened.file };
}

/** Decodes a chosen file (see `decodeSoundFile`). */
export function decodePicked(picked: PickedFile): Promise<DecodedAudio> {
  return decodeSoundFile(picked.file);
}
