/**
 * The document edits of the current document: the two commit steps that make every edit one undo
 * step, the clipboard, inserting, effects, layers and importing. Each builds its result first and
 * changes the document only when nothing more can fail.
 */
import {
  amplifyLabel,
  copySelected,
  cutEdit,
  deleteEdit,
  effectEdit,
  importLabel,
  insertEdit,
  makeMonoEdit,
  makeStereoEdit,
  trimEdit,
  withActiveSound,
  type SoundEdit,
} from "../../engine/documentEdits";
import { effects, type Effect, type EffectName, type EffectOptions } from "../../engine/effects";
import { editLabels } from "../../engine/editTexts";
import type { SelectionRange } from "../../engine/history";
import type { Layer } from "../../engine/layer";
import {
  addLayerEdit,
  isUntouched,
  layerEnabledEdit,
  mergeLayersEdit,
  removeLayerEdit,
  type LayersEdit,
} from "../../engine/layerEdits";
import { generateSilence, generateTone, type ToneRequest } from "../../engine/generators";
import { Sound } from "../../engine/sound";
import { activateDocument } from "../editor/documents";
import { showDocumentSound } from "../editor/documentView";
import {
  currentDocument,
  editor,
  hooks,
  isRecording,
  mainView,
  type SoundDocument,
} from "../editor/editorState";
import { documentNameFromFile } from "../editor/fileNames";
import { chooseSoundToImport, decodePicked, type PickedFile } from "../editor/importPicker";
import { refreshAll } from "../editor/readouts";
import { showStatus } from "../editor/status";
import { fill } from "../editor/texts";
import { channelsSuffix, copiedText, importedConvertedText, monoWord, stereoWord } from "./texts";
import { formatTime } from "../waveform/timeFormat";

/** One history step that replaces the active layer's sound. */
export function commitEdit(
  label: string,
  sound: Sound,
  sel: SelectionRange = currentDocument().sel,
): void {
  const doc = currentDocument();
  const wasEmpty = doc.sound.length === 0;
  doc.sound = sound;
  showDocumentSound(sel);
  if (wasEmpty && sound.length > 0) mainView().fit();
  doc.history.commit(label);
  refreshAll();
}

/** One history step that replaces the layer list and the edited layer. */
export function commitLayers(
  label: string,
  layers: readonly Layer[],
  index: number,
  sel: SelectionRange = currentDocument().sel,
): void {
  const doc = currentDocument();
  doc.layers = layers;
  doc.activeIndex = index;
  showDocumentSound(sel);
  doc.history.commit(label);
}

function commitSoundEdit(edit: SoundEdit | null): void {
  if (edit) commitEdit(edit.label, edit.sound, edit.sel);
}

function commitLayersEdit(edit: LayersEdit | null): void {
  if (edit) commitLayers(edit.label, edit.layers, edit.activeIndex, edit.sel);
}

/** Copies the selected frames of the active layer to the clipboard; false without a selection. */
export function copySelection(): boolean {
  const clip = copySelected(currentDocument());
  if (!clip) return false;
  editor.clipboard = clip;
  hooks.updateActionStates();
  return true;
}

/** Puts a sound in place of the selection, or at the cursor, as one step; it ends up selected. */
export function insertSound(label: string, sound: Sound): void {
  const edit = insertEdit(currentDocument(), label, sound);
  commitSoundEdit(edit);
  mainView().reveal(currentDocument().sel.end);
}

/** Runs an effect on the selection, or the whole sound, as one step; nothing for an empty sound. */
export function applyEffect(
  label: string,
  effect: Effect | EffectName,
  options?: EffectOptions,
): void {
  const run = typeof effect === "string" ? effects[effect] : effect;
  commitSoundEdit(effectEdit(currentDocument(), label, run, options));
}

// The edit actions.

export function cut(): void {
  const result = cutEdit(currentDocument());
  if (!result) return;
  editor.clipboard = result.clip;
  hooks.updateActionStates();
  commitSoundEdit(result.edit);
}

export function copy(): void {
  if (copySelection()) showStatus(fill(copiedText, formatTime(editor.clipboard!.duration)));
}

export function paste(): void {
  const clip = editor.clipboard;
  if (clip) insertSound(editLabels.paste, clip);
}

export function deleteSelection(): void {
  commitSoundEdit(deleteEdit(currentDocument()));
}

export function trim(): void {
  commitSoundEdit(trimEdit(currentDocument()));
}

export function silenceSelection(): void {
  const doc = currentDocument();
  if (doc.sel.end > doc.sel.start) applyEffect(editLabels.silence, effects.silence);
}

export function makeMono(): void {
  commitSoundEdit(makeMonoEdit(currentDocument()));
}

export function makeStereo(): void {
  commitSoundEdit(makeStereoEdit(currentDocument()));
}

export function undo(): void {
  hooks.stopPlayback();
  currentDocument().history.undo();
}

export function redo(): void {
  hooks.stopPlayback();
  currentDocument().history.redo();
}

// The edits behind the amplify, tone and silence dialogs; the dialogs limit the values.

/** Amplifies the selection, or the whole sound, by `db`; a gain of 0 makes no step. */
export function amplify(db: number): void {
  if (db === 0) return;
  applyEffect(amplifyLabel(db), "amplify", { db });
}

/** Puts a tone at the sound's rate and channel count in place of the selection or at the cursor. */
export function insertTone(request: Omit<ToneRequest, "sampleRate" | "channelCount">): void {
  const { sampleRate, channelCount } = currentDocument().sound;
  insertSound(editLabels.generateTone, generateTone({ ...request, sampleRate, channelCount }));
}

/** Puts `seconds` of silence in place of the selection or at the cursor. */
export function insertSilence(seconds: number): void {
  const { sampleRate, channelCount } = currentDocument().sound;
  insertSound(editLabels.generateSilence, generateSilence({ sampleRate, channelCount, seconds }));
}

// Layers.

/** Includes the edited layer in the mix or mutes it, as one step. */
export function setLayerEnabled(enabled: boolean): void {
  commitLayersEdit(layerEnabledEdit(currentDocument(), enabled));
}

export function removeAudioLayer(): void {
  commitLayersEdit(removeLayerEdit(currentDocument()));
}

export function mergeAudioLayers(): void {
  commitLayersEdit(mergeLayersEdit(currentDocument()));
}

/** Where a chosen file comes from; the file flows may give their own picker. */
export const importSource: {
  choose: () => Promise<PickedFile | null>;
} = { choose: chooseSoundToImport };

function stillOpen(doc: SoundDocument): boolean {
  return editor.documents.includes(doc);
}

/** Adds a chosen audio file as a new layer in its own rate and channel count. */
export async function addAudioLayer(): Promise<void> {
  const doc = currentDocument();
  const file = await importSource.choose();
  if (!file) return;
  const decoded = await decodePicked(file);
  if (!stillOpen(doc) || isRecording()) return;
  const layer: Layer = {
    name: documentNameFromFile(file.name),
    enabled: true,
    sound: decoded.sound,
  };
  const untouched = isUntouched(doc, doc.name, doc.history.canUndo());
  const edit = addLayerEdit(doc, layer, untouched);
  if (!edit) return;
  if (editor.current !== doc) activateDocument(doc);
  commitLayersEdit(edit);
  mainView().fit();
}

/** "mono", "stereo" or the count and " channels", for the conversion message. */
function channelWords(count: number): string {
  return count === 1 ? monoWord : count === 2 ? stereoWord : `${count}${channelsSuffix}`;
}

/** Imports a chosen audio file at the cursor, converted to the sound's format. */
export async function importAudio(): Promise<void> {
  const doc = currentDocument();
  const file = await importSource.choose();
  if (!file) return;
  const decoded = await decodePicked(file);
  if (!stillOpen(doc)) return;
  if (editor.current !== doc) activateDocument(doc);
  const incoming = decoded.sound;
  // An untouched document takes the file's format as it is; any other converts the file.
  const untouched = doc.sound.length === 0 && !doc.history.canUndo();
  const target = untouched ? Sound.empty(incoming.sampleRate, incoming.channelCount) : doc.sound;
  const converted =
    incoming.sampleRate !== target.sampleRate || incoming.channelCount !== target.channelCount;
  const edit = insertEdit(
    {
      layers: withActiveSound(doc.layers, doc.activeIndex, target),
      activeIndex: doc.activeIndex,
      sel: doc.sel,
    },
    importLabel(file.name),
    incoming,
  );
  if (untouched) {
    doc.sound = target;
    mainView().setSound(target);
  }
  commitSoundEdit(edit);
  mainView().reveal(currentDocument().sel.end);
  if (converted) {
    const sound = currentDocument().sound;
    showStatus(
      fill(
        importedConvertedText,
        file.name,
        sound.sampleRate.toLocaleString(),
        channelWords(sound.channelCount),
      ),
    );
  }
}
