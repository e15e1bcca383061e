/** Choosing one audio file to import or add as a layer, and decoding it. */
import { decodeAudio, type PlatformAudio } from "../../formats/decodeAudio";
import type { DecodedAudio } from "../../formats/decodedAudio";
import { chooseSoundToImport as chooseOpenedSound } from "./filePickers";
import { sharedAudioContext } from "./sharedAudioContext";

/** A chosen file: its name and bytes. */
export interface PickedFile {
  readonly name: string;
  readonly bytes: Uint8Array;
}

/** Asks for one audio file; null when the choice is cancelled. */
export async function chooseSoundToImport(): Promise<PickedFile | null> {
  const opened = await chooseOpenedSound();
  if (!opened) return null;
  return { name: opened.file.name, bytes: new Uint8Array(await opened.file.arrayBuffer()) };
}

/** Decodes a file's bytes with the editor's WAV reader or the platform's decoder, in the one
 * audio context that playback also uses. */
export function decodeBytes(bytes: Uint8Array): Promise<DecodedAudio> {
  return decodeAudio(bytes, (data): Promise<PlatformAudio> =>
    sharedAudioContext().decodeAudioData(data),
  );
}

/** Decodes a chosen file with the editor's WAV reader or the platform's decoder. */
export function decodePicked(file: PickedFile): Promise<DecodedAudio> {
  return decodeBytes(file.bytes);
}
