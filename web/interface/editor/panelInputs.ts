/** The panel's inputs, the panel toggles and the status bar's zoom controls. */
import type { BitDepth } from "../../formats/decodedAudio";
import { bitDepthLabels } from "../../formats/wavFormat";
import { byId } from "./dom";
import { showDocumentSound, setSelection } from "./documentView";
import { currentDocument, hooks, isRecording, mainView } from "./editorState";
import { updateSelectionInfo } from "./readouts";
import { hasSelection } from "./selection";
import { showStatus } from "./status";
import { enableLayerLabel, fill, muteLayerLabel, wavFormatSetText } from "./texts";
import { sliderSpp } from "../waveform/waveformGeometry";

/** Seconds typed into a selection field: negative or not a number counts as 0. */
export function fieldSeconds(value: string): number {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

/** The selection that a typed start, end or length asks for, in frames. */
export function selectionFromField(
  field: "start" | "end" | "length",
  frames: number,
  sel: { start: number; end: number },
): { start: number; end: number } {
  if (field === "start") return { start: frames, end: Math.max(frames, sel.end) };
  if (field === "end") return { start: Math.min(sel.start, frames), end: frames };
  return { start: sel.start, end: sel.start + frames };
}

/** The x where the zoom slider anchors its zoom: the cursor, or the middle when the cursor is out of view. */
export function sliderAnchor(cursorX: number | null, width: number): number {
  const x = cursorX ?? 0;
  return x < 0 || x > width ? width / 2 : x;
}

/** Each panel heading folds its section. */
export function setupPanelToggles(): void {
  for (const heading of document.querySelectorAll<HTMLElement>(".panel-toggle")) {
    heading.addEventListener("click", () =>
      heading.closest(".collapsible")?.classList.toggle("collapsed"),
    );
  }
}

export function setupPanelInputs(): void {
  byId<HTMLSelectElement>("bit-depth").addEventListener("change", (event) => {
    const doc = currentDocument();
    const depth = Number((event.target as HTMLSelectElement).value) as BitDepth;
    doc.bitDepth = depth;
    doc.history.markDirty();
    showStatus(fill(wavFormatSetText, bitDepthLabels[depth] ?? String(depth)));
  });

  byId<HTMLSelectElement>("audio-layer").addEventListener("change", (event) => {
    const doc = currentDocument();
    const index = Number((event.target as HTMLSelectElement).value);
    if (!(index >= 0 && index < doc.layers.length)) return;
    doc.activeIndex = index;
    showDocumentSound({ start: 0, end: 0 });
    const state = doc.history.current;
    if (state) state.activeIndex = index;
    doc.history.touchSelection(doc.sel);
  });

  const enabledBox = byId<HTMLInputElement>("audio-layer-enabled");
  enabledBox.addEventListener("change", () => {
    const commit = hooks.commitLayers;
    if (!commit) return;
    const doc = currentDocument();
    const on = enabledBox.checked;
    const layers = doc.layers.map((layer, i) =>
      i === doc.activeIndex ? { ...layer, enabled: on } : layer,
    );
    commit(on ? enableLayerLabel : muteLayerLabel, layers, doc.activeIndex);
  });
  // Muting a layer is a history step; without the edit steps the box only shows the state.
  if (!hooks.commitLayers) enabledBox.disabled = true;

  for (const field of ["start", "end", "length"] as const) {
    const input = byId<HTMLInputElement>(`sel-${field}`);
    input.addEventListener("change", () => {
      const doc = currentDocument();
      const frames = fieldSeconds(input.value) * doc.sound.sampleRate;
      setSelection(selectionFromField(field, frames, doc.sel), { reveal: true });
      updateSelectionInfo();
    });
  }

  byId<HTMLInputElement>("zoom-slider").addEventListener("input", (event) => {
    if (isRecording()) return;
    const view = mainView();
    const doc = currentDocument();
    const value = Number((event.target as HTMLInputElement).value);
    const cursorX = hasSelection() || doc.sel.start !== 0 ? view.xOf(doc.sel.start) : null;
    view.zoom(sliderSpp(value, view.maxSpp), sliderAnchor(cursorX, view.width));
  });
  byId("zoom-in-btn").addEventListener("click", () => mainView().zoomBy(2));
  byId("zoom-out-btn").addEventListener("click", () => mainView().zoomBy(0.5));
}
