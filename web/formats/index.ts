/** The sound formats: WAV reading and writing, project files, and decoding of every other sound file. */

export { hostIsLittleEndian } from "./byteOrder";
export type { BitDepth, DecodedAudio } from "./decodedAudio";
export { decodeAudio, type PlatformAudio, type PlatformAudioDecoder } from "./decodeAudio";
export {
  maxProjectBytes,
  maxProjectHeaderBytes,
  projectMagic,
  type ProjectContents,
} from "./projectFormat";
export { damagedProjectError, readProject } from "./projectReader";
export { fitsInProject, writeProject } from "./projectWriter";
export * from "./texts";
export { bitDepthLabels, isWav } from "./wavFormat";
export { readWav } from "./wavReader";
export { writeWav } from "./wavWriter";
