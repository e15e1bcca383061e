/** Selection helpers over the current document's active sound. */
import type { SelectionRange } from "../../engine/history";
import { currentDocument } from "./editorState";

/** Whether the current document's selection has extent. */
export function hasSelection(): boolean {
  const sel = currentDocument().sel;
  return sel.end > sel.start;
}

/** The selection when it has extent, else the whole active sound. */
export function selectionOrAll(): [number, number] {
  const doc = currentDocument();
  return doc.sel.end > doc.sel.start ? [doc.sel.start, doc.sel.end] : [0, doc.sound.length];
}

/** The selection ordered and limited to the active sound's frames. */
export function clampSelection(sel: SelectionRange): SelectionRange {
  const [start, end] = currentDocument().sound.range(sel.start, sel.end);
  return { start, end };
}
