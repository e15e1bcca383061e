/**
 * A bound a caller sets on the sound a decoding may make, beside the longest sound a channel can
 * hold: the agent tools, for one, take no more than a budget of samples. A decoder checks it
 * against the length a file announces and again as the sound arrives, before it takes memory for
 * more; its refusal is a verdict on the file, which no other decoder is asked to overturn.
 */
export interface SoundLimit {
  /** The most samples (frames times channels) the sound may hold. */
  readonly samples: number;
  /** The refusal's message. */
  readonly text: string;
}

/** The refusal of a sound larger than the caller's limit. */
export class SoundLimitError extends Error {}

/** The most frames of `channels` channels within `limit` (no bound without one). */
export function limitFrames(limit: SoundLimit | undefined, channels: number): number {
  return limit ? Math.floor(limit.samples / Math.max(channels, 1)) : Infinity;
}

/** Fails with `SoundLimitError` when `frames` frames of `channels` channels exceed `limit`. */
export function checkSoundLimit(
  limit: SoundLimit | undefined,
  frames: number,
  channels: number,
): void {
  if (limit && frames * channels > limit.samples) throw new SoundLimitError(limit.text);
}
