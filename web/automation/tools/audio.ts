/** Audio in and out of the agent tools: Base64 texts, the size limits and decoding. */
import type { DecodedAudio } from "../../formats/decodedAudio";
import { base64InputText } from "./texts";
import { checkSampleBudget } from "./validators";

/** Largest audio input and largest WAV export of the agent tools: 64 MiB. */
export const maxAutomationBytes = 67_108_864;
/** The length of the Base64 text of `maxAutomationBytes`: 4 characters per started 3 bytes. */
export const maxAutomationBase64 = 4 * Math.ceil(maxAutomationBytes / 3);

/** Bytes turned into text this many at a time, so no call gets too many arguments. */
const chunkBytes = 32_768;

/** Standard, padded Base64 of a byte array. */
export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += chunkBytes) {
    text += String.fromCharCode(...bytes.subarray(at, at + chunkBytes));
  }
  return btoa(text);
}

/** The bytes of a Base64 text, by the platform's decoder (whose message reports a bad text). */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Decodes the bytes of a sound file: the editor's WAV reader, else the platform's decoder. */
export type AudioDecoder = (bytes: Uint8Array) => Promise<DecodedAudio>;

/** Decodes an agent's Base64 audio and holds it to the sample budget. */
export async function decodeAutomationAudio(
  args: { readonly base64?: unknown },
  decode: AudioDecoder,
): Promise<DecodedAudio> {
  const text = args.base64;
  if (typeof text !== "string" || text.length > maxAutomationBase64) {
    throw new Error(base64InputText);
  }
  const decoded = await decode(base64ToBytes(text));
  checkSampleBudget(decoded.sound.length, decoded.sound.channelCount);
  return decoded;
}
