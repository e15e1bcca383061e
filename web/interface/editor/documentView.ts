/** Shows the current document in the main view and keeps its selection. */
import type { SelectionRange } from "../../engine/history";
import type { SelectInfo } from "../waveform/waveformView";
import { currentDocument, editor, hooks, mainView } from "./editorState";
import { refreshAll, updatePeakInfo, updateSelectionInfo } from "./readouts";
import { clampSelection, hasSelection } from "./selection";

/** Shows the active sound after the document's layers changed, with the given selection. */
export function showDocumentSound(sel: SelectionRange = currentDocument().sel): void {
  hooks.stopPlayback();
  const doc = currentDocument();
  const view = mainView();
  doc.sel = clampSelection(sel);
  view.sel = { ...doc.sel };
  view.setSound(doc.sound);
  if (view.spp > view.maxSpp) view.fit();
  refreshAll();
}

export interface SetSelectionOptions {
  /** The end of a gesture (true) or a step of one in progress (false). */
  final?: boolean;
  /** Scroll the main view to show the end that moved. */
  reveal?: boolean;
}

/** Sets the current document's selection without a history step. */
export function setSelection(sel: SelectionRange, options: SetSelectionOptions = {}): void {
  const { final = true, reveal = false } = options;
  editor.pausedPosition = null;
  const doc = currentDocument();
  const view = mainView();
  const clamped = clampSelection(sel);
  doc.sel = clamped;
  view.sel = { ...clamped };
  view.draw();
  if (reveal) view.reveal(clamped.start === sel.start ? clamped.end : clamped.start);
  if (final) doc.history.touchSelection(clamped);
  updateSelectionInfo();
  hooks.updateActionStates();
  if (final) updatePeakInfo();
}

/** Whether the document had a selection when the present mouse gesture began. */
let selectedAtGestureStart = false;

/**
 * The main view's selection callback. A click or a drag while playing from the cursor stops
 * playback; while a selection plays, a new selection does not. The gesture is judged by the
 * selection it began with, since a drag's or Shift+click's first steps already make a selection.
 */
export function onViewSelect(sel: SelectionRange, info: SelectInfo): void {
  if (info.first) selectedAtGestureStart = hasSelection();
  if (editor.player?.playing && info.final && !selectedAtGestureStart) hooks.stopPlayback();
  setSelection(sel, { final: info.final });
}
