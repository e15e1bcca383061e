import { checkInsert, conformForInsert } from "./clipboard";
import { effectKernel, type Effect, type EffectOptions } from "./effects";
import { amplifyLabelText, editLabels, fillText, importLabelText } from "./editTexts";
import type { SelectionRange } from "./history";
import type { Layer } from "./layer";
import type { Sound } from "./sound";

/** What an edit reads of a document: its layers, the edited layer and the selection. */
export interface EditableDocument {
  readonly layers: readonly Layer[];
  readonly activeIndex: number;
  readonly sel: SelectionRange;
}

/** One step that replaces the active layer's sound and leaves the given selection. */
export interface SoundEdit {
  readonly label: string;
  readonly sound: Sound;
  readonly sel: SelectionRange;
}

/** The sound of the document's active layer. */
export function activeSound(doc: EditableDocument): Sound {
  return doc.layers[doc.activeIndex].sound;
}

/** Whether the selection has extent (a cursor has none). */
export function hasSelection(sel: SelectionRange): boolean {
  return sel.end > sel.start;
}

/** The selection as an ordered pair, or the whole sound when there is only a cursor. */
export function selectionOrAll(sound: Sound, sel: SelectionRange): [number, number] {
  return hasSelection(sel) ? [sel.start, sel.end] : [0, sound.length];
}

/** The selection ordered and brought to whole frames within the sound. */
export function clampSelection(sound: Sound, sel: SelectionRange): SelectionRange {
  const [start, end] = sound.range(sel.start, sel.end);
  return { start, end };
}

/** A new layer list in which only the layer at `index` is replaced, by a copy carrying `sound`. */
export function withActiveSound(layers: readonly Layer[], index: number, sound: Sound): Layer[] {
  return layers.map((layer, i) => (i === index ? { ...layer, sound } : layer));
}

/** The selected frames of the active sound, or null when nothing is selected. */
export function copySelected(doc: EditableDocument): Sound | null {
  if (!hasSelection(doc.sel)) return null;
  return activeSound(doc).slice(doc.sel.start, doc.sel.end);
}

/** The active sound less the selection, with the cursor where the selection began. */
function removeSelected(doc: EditableDocument, label: string): SoundEdit | null {
  if (!hasSelection(doc.sel)) return null;
  const sound = activeSound(doc);
  const { start, end } = clampSelection(sound, doc.sel);
  return { label, sound: sound.remove(start, end), sel: { start, end: start } };
}

/** Cut: the clipboard's new sound and the step, or null without a selection. */
export function cutEdit(doc: EditableDocument): { clip: Sound; edit: SoundEdit } | null {
  const clip = copySelected(doc);
  const edit = removeSelected(doc, editLabels.cut);
  return clip && edit ? { clip, edit } : null;
}

export function deleteEdit(doc: EditableDocument): SoundEdit | null {
  return removeSelected(doc, editLabels.delete);
}

/** Keeps only the selected frames, all of them selected. */
export function trimEdit(doc: EditableDocument): SoundEdit | null {
  if (!hasSelection(doc.sel)) return null;
  const sound = activeSound(doc);
  const { start, end } = clampSelection(sound, doc.sel);
  return {
    label: editLabels.trim,
    sound: sound.slice(start, end),
    sel: { start: 0, end: end - start },
  };
}

/** Fails as `insertEdit` would for want of room, without making anything. */
export function checkInsertEdit(doc: EditableDocument, inserted: Sound): void {
  const sound = activeSound(doc);
  const { start, end } = clampSelection(sound, doc.sel);
  checkInsert(inserted, sound, end - start);
}

/**
 * Puts `inserted`, brought to the active sound's rate and channel count, in place of the
 * selection (or at the cursor); the inserted frames end up selected.
 */
export function insertEdit(doc: EditableDocument, label: string, inserted: Sound): SoundEdit {
  const sound = activeSound(doc);
  const { start, end } = clampSelection(sound, doc.sel);
  const conformed = conformForInsert(inserted, sound, end - start);
  return {
    label,
    sound: sound.replace(start, end, conformed),
    sel: { start, end: start + conformed.length },
  };
}

/**
 * Runs `effect` over the selection, or the whole sound without one, keeping the selection;
 * null for an empty sound. The step is made even when no sample changes.
 */
export function effectEdit(
  doc: EditableDocument,
  label: string,
  effect: Effect,
  options?: EffectOptions,
): SoundEdit | null {
  const sound = activeSound(doc);
  if (sound.length === 0) return null;
  const [a, b] = selectionOrAll(sound, doc.sel);
  // The table's effects write straight from the old samples into the new sound's buffers.
  const kernel = effectKernel(effect);
  const changed = kernel
    ? sound.transform(a, b, (sources, targets) => kernel(sources, targets, options))
    : sound.process(a, b, (channels) => effect(channels, options));
  return { label, sound: changed, sel: { start: doc.sel.start, end: doc.sel.end } };
}

/** The whole sound as the mean of its channels; null when it has one channel. */
export function makeMonoEdit(doc: EditableDocument): SoundEdit | null {
  const sound = activeSound(doc);
  if (sound.channelCount <= 1) return null;
  return {
    label: editLabels.makeMono,
    sound: sound.conform(sound.sampleRate, 1),
    sel: { ...doc.sel },
  };
}

/** The whole sound in two channels (mono doubled, further channels dropped); null when stereo. */
export function makeStereoEdit(doc: EditableDocument): SoundEdit | null {
  const sound = activeSound(doc);
  if (sound.channelCount === 2) return null;
  return {
    label: editLabels.makeStereo,
    sound: sound.conform(sound.sampleRate, 2),
    sel: { ...doc.sel },
  };
}

/** A number in its shortest plain decimal form, never in exponent notation. */
export function plainDecimal(value: number): string {
  const text = String(value);
  if (!/e/i.test(text)) return text;
  return value
    .toFixed(20)
    .replace(/(\.\d*?)0+$/, "$1")
    .replace(/\.$/, "");
}

/** "Amplify +3 dB", "Amplify -6.5 dB": a plus sign only for a positive gain. */
export function amplifyLabel(db: number): string {
  return fillText(amplifyLabelText, (db > 0 ? "+" : "") + plainDecimal(db));
}

export function importLabel(fileName: string): string {
  return fillText(importLabelText, fileName);
}
