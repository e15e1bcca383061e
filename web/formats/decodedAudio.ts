import type { Sound } from "../engine/sound";

/** The WAV depths a document can be saved with. */
export type BitDepth = 16 | 24 | 32;

/** The result of decoding a sound file. */
export interface DecodedAudio {
  readonly sound: Sound;
  /** The depth the document uses when it is saved as WAV again. */
  readonly bitDepth: BitDepth;
  /** True when the editor's own WAV reader decoded the file, so its samples are exact. */
  readonly wav: boolean;
}
