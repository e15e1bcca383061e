/** The sound that playback plays, with or without the comparison: a pure function of the documents. */
import { mixSounds } from "../../engine/mix";
import type { Sound } from "../../engine/sound";
import { playbackDocuments, type ComparedDocument } from "./comparison";

export interface PlaybackMixInput<D extends ComparedDocument> {
  enabled: boolean;
  current: D;
  reference: D | null;
  isIncluded(doc: D): boolean;
  /** The mix of a document's enabled layers, at `rate` or else its first layer's rate. */
  mix(doc: D, rate?: number): Sound;
}

/**
 * Without the comparison: the edited document's layers mixed at the edited sound's rate. With it:
 * the included documents, each mixed at its own rate, then averaged from time zero at the edited
 * sound's rate with the most channels among the edited sound and the mixes. Nothing included gives
 * an empty sound.
 */
export function comparisonPlaybackSound<D extends ComparedDocument>(
  input: PlaybackMixInput<D>,
): Sound {
  const edited = input.current.sound;
  if (!input.enabled) return input.mix(input.current, edited.sampleRate);
  const mixes = playbackDocuments(true, input.current, input.reference, (doc) =>
    input.isIncluded(doc),
  ).map((doc) => input.mix(doc));
  let channels = edited.channelCount;
  for (const mix of mixes) if (mix.channelCount > channels) channels = mix.channelCount;
  return mixSounds(mixes, edited.sampleRate, channels);
}
