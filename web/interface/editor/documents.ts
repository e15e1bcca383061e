/** Creating, switching and closing documents, and the discard question. */
import { UndoHistory } from "../../engine/history";
import type { Layer } from "../../engine/layer";
import { Sound } from "../../engine/sound";
import type { BitDepth } from "../../formats/decodedAudio";
import { openModal } from "./dialogs";
import { byId } from "./dom";
import { showDocumentSound } from "./documentView";
import { editor, hooks, mainView, SoundDocument, type DocumentHandle } from "./editorState";
import { letGo } from "./memoryRelease";
import { displayName } from "./names";
import { refreshAll, renderHistory, updateTitle } from "./readouts";
import { errorText, showStatus } from "./status";
import {
  defaultLayerName,
  discardClosing,
  discardExiting,
  discardMessageText,
  fill,
  newSoundLabel,
  openLabel,
} from "./texts";
import { renderTabs, revealCurrentTab, tabHandlers } from "./tabs";

export interface AddDocumentOptions {
  name?: string;
  handle?: DocumentHandle;
  bitDepth?: BitDepth;
  /** The label of the history's first state. */
  label?: string;
  layers?: readonly Layer[];
  activeIndex?: number;
  /** Other keys (a decoded file's `sound` or `wav`) are ignored. */
  [other: string]: unknown;
}

/** Opens a sound as a new, clean document at the end of the tabs and makes it current. */
export function addDocument(sound: Sound, options: AddDocumentOptions = {}): SoundDocument {
  const doc = new SoundDocument({
    name: options.name ?? "",
    handle: options.handle ?? null,
    bitDepth: options.bitDepth ?? 16,
    layers: options.layers ?? [{ name: defaultLayerName, enabled: true, sound }],
    activeIndex: options.activeIndex ?? 0,
  });
  doc.history = new UndoHistory(
    () => ({ layers: doc.layers, activeIndex: doc.activeIndex, sel: { ...doc.sel } }),
    (state) => {
      if (state.layers) doc.layers = state.layers;
      doc.activeIndex = state.activeIndex;
      if (doc === editor.current) showDocumentSound(state.sel);
      else doc.sel = { ...state.sel };
    },
  );
  doc.history.reset(options.label ?? openLabel);
  doc.history.onRelease = letGo;
  doc.history.onChange = () => {
    updateTitle();
    hooks.updateActionStates();
    renderHistory();
  };
  editor.documents.push(doc);
  activateDocument(doc);
  return doc;
}

/** The empty, clean "Untitled" tab: 44,100 Hz stereo with no frames. */
export function newDocument(): SoundDocument {
  return addDocument(Sound.empty(44100, 2), { label: newSoundLabel });
}

/** Makes a document current, saving the view of the one it replaces. */
export function activateDocument(doc: SoundDocument): void {
  const comparison = editor.comparison;
  const previous = editor.current;
  if (comparison && comparison.reference === doc && previous !== doc) {
    comparison.reference = previous;
  }
  const view = mainView();
  if (previous) {
    hooks.stopPlayback();
    previous.view = { spp: view.spp, fitted: view.fitted, viewStart: view.viewStart };
  }
  editor.current = doc;
  view.sel = { ...doc.sel };
  if (doc.view) {
    view.spp = doc.view.spp;
    view.fitted = doc.view.fitted;
    view.viewStart = doc.view.viewStart;
  } else {
    view.fitted = true;
    view.viewStart = 0;
  }
  view.setSound(doc.sound);
  refreshAll();
  revealCurrentTab();
}

/** Closes one tab after the discard question; closing the last leaves a new empty one. */
export async function closeDocument(doc: SoundDocument): Promise<void> {
  if (editor.closing || !editor.documents.includes(doc)) return;
  editor.closing = true;
  // The tab the user was working in; closing another tab must not take them away from it.
  const before = editor.current;
  const stayWith = () =>
    before !== doc && before !== null && editor.documents.includes(before) ? before : null;
  try {
    // The question always concerns the visible tab.
    activateDocument(doc);
    if (!(await confirmDiscard(doc))) {
      const back = stayWith();
      if (back && editor.current === doc) activateDocument(back);
      return;
    }
    const index = editor.documents.indexOf(doc);
    if (index < 0) return;
    editor.documents.splice(index, 1);
    if (editor.current === doc) {
      const count = editor.documents.length;
      const back = stayWith();
      if (back) activateDocument(back);
      else if (count > 0) activateDocument(editor.documents[Math.min(index, count - 1)]);
      else newDocument();
    } else {
      renderTabs();
    }
    // Every sample buffer of its history goes with the document.
    letGo(doc.history.bytes());
  } catch (error) {
    showStatus(errorText(error));
  } finally {
    editor.closing = false;
  }
}

/** The discard question's text for a document. */
export function discardQuestion(doc: SoundDocument, exiting: boolean): string {
  return fill(discardMessageText, displayName(doc), exiting ? discardExiting : discardClosing);
}

/** Asks whether a document with unsaved changes may go; true when it is clean, saved clean or discarded. */
export async function confirmDiscard(doc: SoundDocument, exiting = false): Promise<boolean> {
  if (!doc.history.dirty) return true;
  const dialog = byId<HTMLDialogElement>("discard-dialog");
  byId("discard-message").textContent = discardQuestion(doc, exiting);
  const saveButton = dialog.querySelector<HTMLButtonElement>('button[value="save"]');
  // Without the file flows there is no way to save, so the choice is not offered.
  if (saveButton) saveButton.disabled = hooks.saveDocument === null;
  dialog.returnValue = "cancel";
  const answer = await openModal(dialog);
  if (answer === "save") {
    const save = hooks.saveDocument;
    if (!save) return false;
    const current = doc.history.current;
    const bitDepth = doc.bitDepth;
    const outcome = await save(false, doc);
    // A document too large for any project is saved as the mix of its layers, all that can be
    // kept of it: once that is written, it may go unless it changed meanwhile.
    if (outcome === "exported") return doc.history.current === current && doc.bitDepth === bitDepth;
    return !doc.history.dirty;
  }
  return answer === "discard";
}

tabHandlers.activate = activateDocument;
tabHandlers.close = (doc) => void closeDocument(doc);
