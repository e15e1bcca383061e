import type { BitDepth } from "./decodedAudio";

/** WAV format codes: integer PCM, IEEE float, and the extensible header that names one of them. */
export const formatPcm = 1;
export const formatFloat = 3;
export const formatExtensible = 65534;

/** The depths `writeWav` accepts, with the labels the editor shows for them. */
export const bitDepthLabels: Readonly<Record<BitDepth, string>> = Object.freeze({
  16: "16-bit PCM",
  24: "24-bit PCM",
  32: "32-bit float",
});

/** Whether the four bytes at `offset` spell `code`, one character per byte. */
export function hasCode(bytes: Uint8Array, offset: number, code: string): boolean {
  return (
    bytes[offset] === code.charCodeAt(0) &&
    bytes[offset + 1] === code.charCodeAt(1) &&
    bytes[offset + 2] === code.charCodeAt(2) &&
    bytes[offset + 3] === code.charCodeAt(3)
  );
}

/**
 * Whether `bytes` begin like a WAVE file: RIFF, or its 64-bit form RF64 (BW64 in broadcast files),
 * which recorders write once a take passes 4 GiB; the size field is not looked at.
 */
export function isWav(bytes: Uint8Array): boolean {
  return (
    bytes.length >= 12 &&
    (hasCode(bytes, 0, "RIFF") || hasCode(bytes, 0, "RF64") || hasCode(bytes, 0, "BW64")) &&
    hasCode(bytes, 8, "WAVE")
  );
}

/**
 * The sound data's size that a 64-bit WAVE file's "ds64" chunk body states (its RIFF size, then
 * its data size, each 64 bits); the "data" chunk's own size field is then all ones.
 */
export function ds64DataSize(view: DataView, bodyStart: number): number {
  return view.getUint32(bodyStart + 8, true) + view.getUint32(bodyStart + 12, true) * 2 ** 32;
}
