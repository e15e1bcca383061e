import type { Sound } from "./sound";

/** The largest number of layers a document holds. */
export const maxLayers = 128;

/** One layer of a document; replaced as a whole, never changed in place. */
export interface Layer {
  readonly name: string;
  /** Whether the layer is heard, saved to WAV and merged. */
  readonly enabled: boolean;
  /** The layer's sound, in its own rate and channel count. */
  readonly sound: Sound;
}
