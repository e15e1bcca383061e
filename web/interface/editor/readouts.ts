/** The readouts of the current document: titles, the Sound, Layers, Selection and History panels, and the zoom. */
import { byId } from "./dom";
import { editor, hooks, isRecording, mainView, currentDocument } from "./editorState";
import { displayName } from "./names";
import { hasSelection, selectionOrAll } from "./selection";
import { monoText } from "../waveform/texts";
import {
  cursorText,
  dbfsSuffix,
  dirtyMark,
  dirtyTitlePrefix,
  fill,
  hzSuffix,
  mutedSuffix,
  noValueText,
  peakTipSelection,
  peakTipSound,
  selectionText,
  stereoText,
  windowTitleText,
} from "./texts";
import { renderTabs } from "./tabs";
import { formatTime } from "../waveform/timeFormat";
import { sliderPosition, zoomReadout } from "../waveform/waveformGeometry";

/** The debounce of the peak readout, in ms. */
export const peakDelay = 120;

/** The window title of a document: "{} — Wug Sound", with "• " in front while it has unsaved changes. */
export function windowTitle(name: string, dirty: boolean): string {
  return (dirty ? dirtyTitlePrefix : "") + fill(windowTitleText, name);
}

export function updateTitle(): void {
  const doc = currentDocument();
  const name = displayName(doc);
  const dirty = doc.history.dirty;
  const title = byId("doc-title");
  title.textContent = name;
  if (dirty) {
    const mark = document.createElement("span");
    mark.className = "dirty";
    mark.textContent = dirtyMark;
    title.append(mark);
  }
  document.title = windowTitle(name, dirty);
  renderTabs();
}

/** "Mono", "Stereo" or the channel count. */
export function channelsText(count: number): string {
  return count === 1 ? monoText : count === 2 ? stereoText : String(count);
}

export function updateSoundInfo(): void {
  const doc = currentDocument();
  const sound = doc.sound;
  byId("info-rate").textContent = sound.sampleRate.toLocaleString() + hzSuffix;
  byId("info-channels").textContent = channelsText(sound.channelCount);
  byId("info-length").textContent = formatTime(sound.duration);
  updatePeakInfo();
  byId<HTMLSelectElement>("bit-depth").value = String(doc.bitDepth);
}

/** The peak readout's text for a linear peak: dBFS with one decimal, or "—" for silence. */
export function peakText(peak: number): string {
  return peak > 0 ? (20 * Math.log10(peak)).toFixed(1) + dbfsSuffix : noValueText;
}

let peakTimer: number | undefined;

/**
 * Measures the peak at most once per 120 ms burst of changes, on the page's own timer, which ends
 * with the page.
 */
export function updatePeakInfo(): void {
  window.clearTimeout(peakTimer);
  peakTimer = window.setTimeout(() => {
    const doc = editor.current;
    if (!doc) return;
    const [start, end] = selectionOrAll();
    const readout = byId("info-peak");
    readout.textContent = peakText(doc.sound.peak(start, end));
    readout.title = hasSelection() ? peakTipSelection : peakTipSound;
  }, peakDelay);
}

/** Seconds rounded to 3 decimals, as the selection inputs show them. */
function secondsField(frames: number, rate: number): string {
  return (frames / rate).toFixed(3);
}

/** The status line's selection text: "Selection a – b (length)" or "Cursor t". */
export function selectionStatus(start: number, end: number, rate: number): string {
  if (end > start) {
    return fill(
      selectionText,
      formatTime(start / rate),
      formatTime(end / rate),
      formatTime((end - start) / rate),
    );
  }
  return fill(cursorText, formatTime(start / rate));
}

export function updateSelectionInfo(): void {
  const doc = currentDocument();
  const rate = doc.sound.sampleRate;
  const { start, end } = doc.sel;
  const fields: [string, number][] = [
    ["sel-start", start],
    ["sel-end", end],
    ["sel-length", end - start],
  ];
  for (const [id, frames] of fields) {
    const input = byId<HTMLInputElement>(id);
    if (document.activeElement !== input) input.value = secondsField(frames, rate);
  }
  byId("status-selection").textContent = selectionStatus(start, end, rate);
  const readout = byId("time-readout");
  const recorder = editor.recorder;
  if (recorder) readout.textContent = formatTime(recorder.duration);
  else if (!editor.player?.playing) readout.textContent = formatTime(start / rate);
}

/** The main view's onView: the zoom slider and the seconds in view. */
export function updateZoomInfo(): void {
  const view = mainView();
  const comparison = editor.comparison;
  comparison?.sync(view, comparison.other);
  byId<HTMLInputElement>("zoom-slider").value = String(sliderPosition(view.spp, view.maxSpp));
  const rate = view.displaySound?.sampleRate ?? editor.current?.sound.sampleRate ?? 44100;
  byId("status-zoom").textContent = zoomReadout(view.visibleSamples / rate);
}

export function renderLayers(): void {
  const doc = currentDocument();
  const select = byId<HTMLSelectElement>("audio-layer");
  select.replaceChildren(
    ...doc.layers.map((layer, index) => {
      const option = document.createElement("option");
      option.value = String(index);
      option.textContent = layer.enabled ? layer.name : layer.name + mutedSuffix;
      option.selected = index === doc.activeIndex;
      return option;
    }),
  );
  select.value = String(doc.activeIndex);
  byId<HTMLInputElement>("audio-layer-enabled").checked = doc.layers[doc.activeIndex].enabled;
}

export function renderHistory(): void {
  const doc = editor.current;
  if (!doc) return;
  const history = doc.history;
  const list = byId("history-list");
  list.replaceChildren(
    ...history.states.map((state, index) => {
      const item = document.createElement("li");
      item.textContent = state.label;
      if (index === history.index) item.className = "current";
      else if (index > history.index) item.className = "future";
      item.addEventListener("click", () => {
        if (isRecording()) return;
        hooks.stopPlayback();
        history.jumpTo(index);
      });
      return item;
    }),
  );
  const currentItem = list.children[history.index];
  if (currentItem instanceof HTMLElement) scrollListTo(list, currentItem);
}

/**
 * Scrolls a list by itself just far enough to show one of its items whole (nearest edge). Only
 * the list moves: `scrollIntoView` would also scroll the panel around it.
 */
function scrollListTo(list: HTMLElement, item: HTMLElement): void {
  const view = list.getBoundingClientRect();
  const box = item.getBoundingClientRect();
  const top = box.top - view.top - list.clientTop + list.scrollTop;
  const bottom = top + box.height;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
}

/** Refreshes every readout of the current document. */
export function refreshAll(): void {
  updateTitle();
  updateSoundInfo();
  renderLayers();
  updateSelectionInfo();
  hooks.updateActionStates();
  updateZoomInfo();
  renderHistory();
}
