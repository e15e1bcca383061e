/**
 * The rules of the comparison, free of the page: which other document is the reference, how long
 * the shared timeline is, how a view position carries over between sounds of different rates,
 * which documents playback includes, and the state reported to agents.
 */
import type { Layer } from "../../engine/layer";
import type { Sound } from "../../engine/sound";

/** What the comparison reads of a document. */
export interface ComparedDocument {
  readonly layers: readonly Layer[];
  readonly sound: Sound;
}

/** A document's length in seconds: the longest of its enabled layers and its edited layer. */
export function documentDuration(doc: ComparedDocument): number {
  let seconds = doc.sound.duration;
  for (const layer of doc.layers) {
    if (layer.enabled && layer.sound.duration > seconds) seconds = layer.sound.duration;
  }
  return seconds;
}

/**
 * The reference after the documents changed: the present one while it is still another open
 * document, else the last other document that holds sound, else the last other one, else none.
 */
export function chooseReference<D extends ComparedDocument>(
  current: D,
  documents: readonly D[],
  reference: D | null,
): D | null {
  const others = documents.filter((doc) => doc !== current);
  if (reference !== null && others.includes(reference)) return reference;
  for (let i = others.length - 1; i >= 0; i--) {
    if (others[i].sound.length > 0) return others[i];
  }
  return others.length > 0 ? others[others.length - 1] : null;
}

/** The shared timeline in seconds: the longer document while both are shown, else the edited one. */
export function timelineSeconds(
  visible: boolean,
  current: ComparedDocument,
  reference: ComparedDocument | null,
): number {
  const own = documentDuration(current);
  if (!visible || reference === null) return own;
  return Math.max(own, documentDuration(reference));
}

/** A view's zoom and scroll, in frames of its own sound. */
export interface ViewPlace {
  spp: number;
  fitted: boolean;
  viewStart: number;
}

/** The same seconds per pixel from the same time, in frames of a sound at `targetRate`. */
export function syncedPlace(source: ViewPlace, sourceRate: number, targetRate: number): ViewPlace {
  return {
    fitted: source.fitted,
    spp: (source.spp * targetRate) / sourceRate,
    viewStart: (source.viewStart * targetRate) / sourceRate,
  };
}

/** The edited sound's playhead in frames of the comparison's sound (its rate, or 1 without one). */
export function comparisonPlayhead(
  frame: number | null,
  comparisonRate: number | null,
  editedRate: number,
): number | null {
  if (frame === null) return null;
  return (frame * (comparisonRate ?? 1)) / editedRate;
}

/**
 * The documents that playback mixes, in order: with the comparison on, the edited one and the
 * reference, each only when it is included; with it off, the edited one alone.
 */
export function playbackDocuments<D>(
  enabled: boolean,
  current: D,
  reference: D | null,
  isIncluded: (doc: D) => boolean,
): D[] {
  if (!enabled) return [current];
  const chosen: D[] = [];
  if (isIncluded(current)) chosen.push(current);
  if (reference !== null && isIncluded(reference)) chosen.push(reference);
  return chosen;
}

/** The comparison as agents see it (`get_state.comparison`); the keys keep this order. */
export interface ComparisonState {
  enabled: boolean;
  visible: boolean;
  reference_sound: number | null;
  playback_sounds: number[];
  start: number;
  seconds_per_pixel: number;
}

export interface ComparisonStateInput<D extends ComparedDocument> {
  enabled: boolean;
  recording: boolean;
  documents: readonly D[];
  current: D;
  reference: D | null;
  isIncluded(doc: D): boolean;
  /** The main view's position, in frames of the edited sound. */
  view: { viewStart: number; spp: number };
}

export function comparisonState<D extends ComparedDocument>(
  input: ComparisonStateInput<D>,
): ComparisonState {
  const { enabled, documents, current, reference } = input;
  const indexOf = (doc: D) => documents.indexOf(doc);
  const referenceIndex = enabled && reference !== null ? indexOf(reference) : -1;
  const rate = current.sound.sampleRate;
  return {
    enabled,
    visible: enabled && !input.recording,
    reference_sound: referenceIndex >= 0 ? referenceIndex : null,
    playback_sounds: playbackDocuments(enabled, current, reference, (doc) => input.isIncluded(doc))
      .map(indexOf)
      .filter((index) => index >= 0),
    start: input.view.viewStart / rate,
    seconds_per_pixel: input.view.spp / rate,
  };
}
