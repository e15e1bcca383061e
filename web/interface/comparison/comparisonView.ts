/**
 * The comparison controller: a second, non-interactive waveform view under the edited sound, on
 * one timeline with it, showing another open document (the reference). It keeps both views at the
 * same time and seconds per pixel, decides which of the two documents playback includes, and
 * reports its state to agents. Runs on the page's single thread.
 */
import type { Sound } from "../../engine/sound";
import {
  chooseReference,
  comparisonPlayhead,
  comparisonState,
  syncedPlace,
  timelineSeconds,
  type ComparisonState,
} from "./comparison";
import { comparisonPlaybackSound } from "./comparisonMix";
import { byId } from "../editor/dom";
import type { ComparisonLike, SoundDocument } from "../editor/editorState";
import { displayName } from "../editor/names";
import { WaveformView } from "../waveform/waveformView";

/** What the comparison needs of the editor around it. */
export interface ComparisonApp {
  /** The edited document; none only before the page has made its first one. */
  current(): SoundDocument | null;
  /** All documents in tab order. */
  documents(): readonly SoundDocument[];
  recording(): boolean;
  /** Stops playback. */
  stop(): void;
  /** Switches to a document's tab. */
  activate(doc: SoundDocument): void;
  /** The mix of a document's enabled layers, at `rate` or else its first layer's rate. */
  mix(doc: SoundDocument, rate?: number): Sound;
}

export interface ComparisonOptions {
  enabled: boolean;
  /** The reference's index among all documents. */
  index?: number;
}

const compareAction = '[data-action="compare-waveforms"]';

export class ComparisonView implements ComparisonLike {
  enabled = false;
  reference: SoundDocument | null = null;
  /** False for a document whose playback box is unchecked; no entry counts as included. */
  readonly included = new WeakMap<SoundDocument, boolean>();
  /** Set while one view copies the other's position, so the copy does not echo back. */
  syncing = false;
  readonly other: WaveformView;
  private readonly list: HTMLSelectElement;
  private readonly playPrimary: HTMLInputElement;
  private readonly playComparison: HTMLInputElement;

  constructor(
    readonly app: ComparisonApp,
    readonly waveform: WaveformView,
  ) {
    this.other = new WaveformView({
      stage: byId("compare-stage"),
      spacer: byId("compare-spacer"),
      canvas: byId<HTMLCanvasElement>("compare-wave"),
      interactive: false,
    });
    this.other.onView = () => this.sync(this.other, this.waveform);
    this.list = byId<HTMLSelectElement>("compare-sound");
    this.playPrimary = byId<HTMLInputElement>("play-primary");
    this.playComparison = byId<HTMLInputElement>("play-comparison");
    this.list.addEventListener("change", () =>
      this.configure({ enabled: true, index: Number(this.list.value) }),
    );
    byId("edit-comparison").addEventListener("click", () => {
      if (this.reference) this.app.activate(this.reference);
    });
    this.playPrimary.addEventListener("change", () => {
      const current = this.app.current();
      if (current) this.setPlayback(current, this.playPrimary.checked);
    });
    this.playComparison.addEventListener("change", () =>
      this.setPlayback(this.reference, this.playComparison.checked),
    );
  }

  /** Shown: asked for and no recording in progress. */
  get visible(): boolean {
    return this.enabled && !this.app.recording();
  }

  isIncluded(doc: SoundDocument): boolean {
    return this.included.get(doc) !== false;
  }

  /** Includes a document in playback or leaves it out; playback stops first. */
  setPlayback(doc: SoundDocument | null, on: boolean): void {
    this.app.stop();
    if (doc) this.included.set(doc, on);
    this.refresh();
  }

  /** Turns the comparison on or off, optionally choosing the reference by index; playback stops first. */
  configure(options: ComparisonOptions): void {
    this.app.stop();
    this.enabled = options.enabled;
    if (options.index !== undefined) this.reference = this.app.documents()[options.index] ?? null;
    this.refresh();
  }

  /** Brings the reference, the controls and both views in line with the documents. */
  refresh(): void {
    const current = this.app.current();
    if (!current) return;
    const documents = this.app.documents();
    const others = documents.filter((doc) => doc !== current);
    this.reference = chooseReference(current, documents, this.reference);
    if (!this.reference) this.enabled = false;
    const reference = this.reference;
    const recording = this.app.recording();
    const visible = this.enabled && !recording;

    byId("waveforms").classList.toggle("comparing", visible);
    byId("primary-heading").hidden = !visible;
    byId("comparison-pane").hidden = !visible;
    for (const control of document.querySelectorAll<HTMLButtonElement>(compareAction)) {
      control.setAttribute("aria-pressed", String(this.enabled));
      control.disabled = others.length === 0 || recording;
    }
    byId("primary-name").textContent = displayName(current);
    this.playPrimary.checked = this.isIncluded(current);
    this.list.replaceChildren(
      ...others.map((doc) => {
        const option = document.createElement("option");
        option.textContent = displayName(doc);
        option.value = String(documents.indexOf(doc));
        option.selected = doc === reference;
        return option;
      }),
    );
    this.playComparison.checked = reference !== null && this.isIncluded(reference);

    const seconds = timelineSeconds(visible, current, reference);
    this.waveform.timelineDuration = seconds;
    this.other.timelineDuration = seconds;
    if (visible && reference) {
      this.other.sel = { start: 0, end: 0 };
      this.syncing = true;
      try {
        this.other.setSound(reference.sound);
      } finally {
        this.syncing = false;
      }
    } else {
      this.other.setSound(null);
    }
    this.waveform.layout();
    this.sync(this.waveform, this.other);
  }

  /** Gives `to` the zoom and scroll of `from`: the same seconds per pixel from the same time. */
  sync(from: WaveformView, to: WaveformView): void {
    if (!this.enabled || this.app.recording() || this.syncing) return;
    if (!from.sound || !to.sound) return;
    this.syncing = true;
    try {
      const place = syncedPlace(from, from.sound.sampleRate, to.sound.sampleRate);
      to.fitted = place.fitted;
      to.spp = place.spp;
      to.viewStart = place.viewStart;
      to.layout();
    } finally {
      this.syncing = false;
    }
  }

  /** Shows the edited sound's playhead (a frame of it, or null for none) in the comparison view. */
  playhead(frame: number | null): void {
    const edited = this.app.current()?.sound ?? this.waveform.sound;
    const rate = edited?.sampleRate ?? 1;
    this.other.playhead = comparisonPlayhead(frame, this.other.sound?.sampleRate ?? null, rate);
    this.other.draw();
  }

  /** The sound that playback plays, at the edited sound's rate (an empty sound when nothing is checked). */
  playbackSound(): Sound {
    const current = this.requireCurrent();
    return comparisonPlaybackSound({
      enabled: this.enabled,
      current,
      reference: this.reference,
      isIncluded: (doc) => this.isIncluded(doc),
      mix: (doc, rate) => this.app.mix(doc, rate),
    });
  }

  /** The comparison as agents see it. */
  state(): ComparisonState {
    return comparisonState({
      enabled: this.enabled,
      recording: this.app.recording(),
      documents: this.app.documents(),
      current: this.requireCurrent(),
      reference: this.reference,
      isIncluded: (doc) => this.isIncluded(doc),
      view: this.waveform,
    });
  }

  private requireCurrent(): SoundDocument {
    const current = this.app.current();
    if (!current) throw new Error("No document is open.");
    return current;
  }
}
