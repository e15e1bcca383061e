/**
 * The document edits of the current document: the two commit steps that make every edit one undo
 * step, the clipboard, inserting, effects, layers and importing. Each builds its result first and
 * changes the document only when nothing more can fail.
 */
import {
  amplifyLabel,
  clampSelection,
  copySelected,
  checkInsertEdit,
  cutEdit,
  deleteEdit,
  effectEdit,
  hasSelection,
  importLabel,
  insertEdit,
  makeMonoEdit,
  makeStereoEdit,
  selectionOrAll,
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
  canMergeLayers,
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
import { runStep, type Step } from "./longSteps";
import {
  channelsSize,
  copySize,
  effectSize,
  insertSize,
  mixSize,
  monoSize,
  removeSize,
  toneSize,
  type FrameRange,
} from "./stepSizes";
import {
  channelsSuffix,
  copiedText,
  importedConvertedText,
  importingText,
  monoWord,
  stereoWord,
  workingTexts,
} from "./texts";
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

// The edit actions. Each is one step (longSteps.ts): said first in the status line when it is
// large, and run in turn after any step still waiting to show its message.

/** The selection brought to the active sound's frames. */
function selectedRange(doc: SoundDocument): FrameRange {
  const { start, end } = clampSelection(doc.sound, doc.sel);
  return [start, end];
}

/** A step that is never long enough to announce; it still waits its turn. */
function quietStep(run: () => void): unknown {
  return runStep(() => ({ text: "", samples: 0, run }));
}

/**
 * A step on the current document's selection, which must have extent: `size` tells how much it
 * does; nothing is done without a selection.
 */
function selectionStep(
  text: string,
  size: (doc: SoundDocument, range: FrameRange) => number,
  run: () => void,
): unknown {
  return runStep((): Step | null => {
    const doc = currentDocument();
    if (!hasSelection(doc.sel)) return null;
    return { text, samples: size(doc, selectedRange(doc)), run };
  });
}

/** `applyEffect` as a step, said first by the effect's name when the sound is long. */
export function runEffect(label: string, effect: EffectName, options?: EffectOptions): unknown {
  return runStep((): Step | null => {
    const doc = currentDocument();
    const sound = doc.sound;
    if (sound.length === 0) return null;
    const range = selectionOrAll(sound, doc.sel);
    return {
      text: workingTexts[effect],
      samples: effectSize(sound, range, effect === "normalize"),
      run: () => applyEffect(label, effect, options),
    };
  });
}

/**
 * Makes `seconds` of sound in the current sound's format and puts it in place of the selection as
 * a step, said first with `text` when it is large; `making` is what making its frames costs
 * beyond their samples.
 */
function insertMadeStep(
  text: string,
  label: string,
  make: (rate: number, channels: number) => Sound,
  seconds: number,
  making: (frames: number) => number,
): unknown {
  return runStep((): Step => {
    const doc = currentDocument();
    const { sampleRate, channelCount } = doc.sound;
    const length = Math.round(seconds * sampleRate);
    return {
      text,
      samples:
        making(length) +
        insertSize(doc.sound, selectedRange(doc), { sampleRate, length, channelCount }),
      run: () => {
        const sound = currentDocument().sound;
        insertSound(label, make(sound.sampleRate, sound.channelCount));
      },
    };
  });
}

export function cut(): unknown {
  return selectionStep(
    workingTexts.cut,
    (doc, range) => copySize(doc.sound, range) + removeSize(doc.sound, range),
    () => {
      const result = cutEdit(currentDocument());
      if (!result) return;
      editor.clipboard = result.clip;
      hooks.updateActionStates();
      commitSoundEdit(result.edit);
    },
  );
}

export function copy(): unknown {
  return selectionStep(
    workingTexts.copy,
    (doc, range) => copySize(doc.sound, range),
    () => {
      if (copySelection()) showStatus(fill(copiedText, formatTime(editor.clipboard!.duration)));
    },
  );
}

export function paste(): unknown {
  return runStep((): Step | null => {
    const clip = editor.clipboard;
    if (!clip) return null;
    const doc = currentDocument();
    // A paste there is no room for is refused at once, not after its working message.
    checkInsertEdit(doc, clip);
    return {
      text: workingTexts.paste,
      samples: insertSize(doc.sound, selectedRange(doc), clip),
      run: () => insertSound(editLabels.paste, clip),
    };
  });
}

export function deleteSelection(): unknown {
  return selectionStep(
    workingTexts.delete,
    (doc, range) => removeSize(doc.sound, range),
    () => commitSoundEdit(deleteEdit(currentDocument())),
  );
}

export function trim(): unknown {
  return selectionStep(
    workingTexts.trim,
    (doc, range) => copySize(doc.sound, range),
    () => commitSoundEdit(trimEdit(currentDocument())),
  );
}

export function silenceSelection(): unknown {
  return selectionStep(
    workingTexts.silence,
    (doc, range) => effectSize(doc.sound, range),
    () => {
      // Only ever the selection: without one the effect would take the whole sound.
      if (hasSelection(currentDocument().sel)) applyEffect(editLabels.silence, effects.silence);
    },
  );
}

export function makeMono(): unknown {
  return runStep((): Step | null => {
    const sound = currentDocument().sound;
    if (sound.channelCount <= 1) return null;
    return {
      text: workingTexts.makeMono,
      samples: monoSize(sound),
      run: () => commitSoundEdit(makeMonoEdit(currentDocument())),
    };
  });
}

/**
 * The whole sound in `count` channels as one step named `label`, also when the count stays;
 * said first when a long sound is mixed down to mono.
 */
export function changeChannels(label: string, count: number): unknown {
  return runStep((): Step => ({
    text: workingTexts.makeMono,
    samples: channelsSize(currentDocument().sound, count),
    run: () => {
      const sound = currentDocument().sound;
      commitEdit(label, sound.conform(sound.sampleRate, count));
    },
  }));
}

/** Two channels share the mono buffer or keep two of several: nothing is copied, so it is quick. */
export function makeStereo(): unknown {
  return quietStep(() => commitSoundEdit(makeStereoEdit(currentDocument())));
}

/** A history step back or forward only swaps sounds that exist: quick on any length. */
export function undo(): unknown {
  return quietStep(() => {
    hooks.stopPlayback();
    currentDocument().history.undo();
  });
}

export function redo(): unknown {
  return quietStep(() => {
    hooks.stopPlayback();
    currentDocument().history.redo();
  });
}

// The edits behind the amplify, tone and silence dialogs; the dialogs limit the values.

/** Amplifies the selection, or the whole sound, by `db`; a gain of 0 makes no step. */
export function amplify(db: number): unknown {
  if (db === 0) return undefined;
  return runEffect(amplifyLabel(db), "amplify", { db });
}

/** Puts a tone at the sound's rate and channel count in place of the selection or at the cursor. */
export function insertTone(request: Omit<ToneRequest, "sampleRate" | "channelCount">): unknown {
  return insertMadeStep(
    workingTexts.generateTone,
    editLabels.generateTone,
    (sampleRate, channelCount) => generateTone({ ...request, sampleRate, channelCount }),
    request.seconds ?? 1,
    toneSize,
  );
}

/** Puts `seconds` of silence in place of the selection or at the cursor. */
export function insertSilence(seconds: number): unknown {
  return insertMadeStep(
    workingTexts.generateSilence,
    editLabels.generateSilence,
    (sampleRate, channelCount) => generateSilence({ sampleRate, channelCount, seconds }),
    seconds,
    () => 0,
  );
}

// Layers.

/** Includes the edited layer in the mix or mutes it, as one step. */
export function setLayerEnabled(enabled: boolean): void {
  commitLayersEdit(layerEnabledEdit(currentDocument(), enabled));
}

export function removeAudioLayer(): unknown {
  return quietStep(() => commitLayersEdit(removeLayerEdit(currentDocument())));
}

export function mergeAudioLayers(): unknown {
  return runStep((): Step | null => {
    const layers = currentDocument().layers;
    if (!canMergeLayers(layers)) return null;
    const heard = layers.filter((layer) => layer.enabled).map((layer) => layer.sound);
    return {
      text: workingTexts.mergeLayers,
      samples: mixSize(heard, layers[0].sound.sampleRate),
      run: () => commitLayersEdit(mergeLayersEdit(currentDocument())),
    };
  });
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

/** Puts a decoded file in at the cursor of the current document, converted to its format. */
function insertImported(name: string, incoming: Sound): void {
  const doc = currentDocument();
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
    importLabel(name),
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
        name,
        sound.sampleRate.toLocaleString(),
        channelWords(sound.channelCount),
      ),
    );
  }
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
  await runStep((): Step => ({
    text: fill(importingText, file.name),
    samples: insertSize(doc.sound, selectedRange(doc), incoming),
    run: () => insertImported(file.name, incoming),
  }));
}
