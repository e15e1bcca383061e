/** Audio in and out of the agent tools: Base64 texts, the size limits and decoding. */
import type { DecodedAudio } from "../../formats/decodedAudio";
import type { SoundLimit } from "../../formats/soundLimit";
import { base64InputText, sampleBudgetText } from "./texts";
import { checkSampleBudget, maxAutomationSamples } from "./validators";

/** Largest audio input and largest WAV export of the agent tools: 64 MiB. */
export const maxAutomationBytes = 67_108_864;
/** The length of the Base64 text of `maxAutomationBytes`: 4 characters per started 3 bytes. */
export const maxAutomationBase64 = 4 * Math.ceil(maxAutomationBytes / 3);

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
/** The two characters of every 12-bit value, as one 16-bit word of two ASCII codes. */
let characterPairs: Uint16Array | null = null;

function pairs(): Uint16Array {
  if (!characterPairs) {
    const codes = Uint8Array.from(alphabet, (c) => c.charCodeAt(0));
    const made = new Uint16Array(4096);
    const first = new Uint8Array(made.buffer);
    for (let i = 0; i < 4096; i++) {
      // Byte order in memory: the first character, then the second.
      first[2 * i] = codes[i >> 6];
      first[2 * i + 1] = codes[i & 63];
    }
    characterPairs = made;
  }
  return characterPairs;
}

/**
 * Standard, padded Base64 of a byte array. Three bytes make four characters, looked up two at a
 * time in a table, into an array of ASCII codes that becomes the text in one step: an export of
 * tens of megabytes takes a tenth of a second, where building a text of one character per byte
 * for the platform's encoder takes seconds.
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const table = pairs();
  const out = new Uint8Array(4 * Math.ceil(bytes.length / 3));
  const whole = bytes.length - (bytes.length % 3);
  const words = new Uint16Array(out.buffer, 0, (whole / 3) * 2);
  for (let i = 0, j = 0; i < whole; i += 3, j += 2) {
    const value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    words[j] = table[value >> 12];
    words[j + 1] = table[value & 4095];
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const value = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    const at = (whole / 3) * 4;
    out[at] = alphabet.charCodeAt(value >> 18);
    out[at + 1] = alphabet.charCodeAt((value >> 12) & 63);
    out[at + 2] = rest === 2 ? alphabet.charCodeAt((value >> 6) & 63) : 61; // "="
    out[at + 3] = 61;
  }
  return new TextDecoder("latin1").decode(out);
}

/** The bytes of a Base64 text, by the platform's decoder (whose message reports a bad text). */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Decodes the bytes of a sound file: the editor's WAV reader, else the native or the platform's
 * decoder. A sound larger than `limit` is refused with the limit's text, where the decoder can
 * before it holds the samples.
 */
export type AudioDecoder = (bytes: Uint8Array, limit?: SoundLimit) => Promise<DecodedAudio>;

/** The sample budget as a limit on decoding. */
export const automationSoundLimit: SoundLimit = Object.freeze({
  samples: maxAutomationSamples,
  text: sampleBudgetText,
});

/**
 * Decodes an agent's Base64 audio and holds it to the sample budget: a decoder that knows the
 * length early (the native one) refuses a larger sound before it decodes it all.
 */
export async function decodeAutomationAudio(
  args: { readonly base64?: unknown },
  decode: AudioDecoder,
): Promise<DecodedAudio> {
  const text = args.base64;
  if (typeof text !== "string" || text.length > maxAutomationBase64) {
    throw new Error(base64InputText);
  }
  const decoded = await decode(base64ToBytes(text), automationSoundLimit);
  checkSampleBudget(decoded.sound.length, decoded.sound.channelCount);
  return decoded;
}
