import type { Layer } from "../engine/layer";
import type { BitDepth } from "./decodedAudio";

/**
 * A project file: the magic, the JSON header's byte length N, the header (UTF-8), zero bytes up to
 * a multiple of 4, then for every layer and every channel of it one plane of 32-bit float samples.
 * All numbers are little-endian.
 */

/** The one version of the format: the ASCII bytes "WUGS0001". */
export const projectMagic = new Uint8Array([0x57, 0x55, 0x47, 0x53, 0x30, 0x30, 0x30, 0x31]);

/** The longest JSON header, in bytes. */
export const maxProjectHeaderBytes = 1_048_576;
/** The longest project file, in bytes. */
export const maxProjectBytes = 536_870_912;
/** The most frames one layer may declare: a single plane of that many floats fills a whole file. */
export const maxProjectFrames = maxProjectBytes / 4;
/** The highest sample rate a header may declare. */
export const maxProjectSampleRate = 0xffffffff;

/** What a project file keeps of a document. */
export interface ProjectContents {
  readonly layers: readonly Layer[];
  readonly activeIndex: number;
  readonly bitDepth: BitDepth;
}

/** Where the planes begin for a header of `headerLength` bytes. */
export function planesOffset(headerLength: number): number {
  return 12 + 4 * Math.ceil(headerLength / 4);
}
