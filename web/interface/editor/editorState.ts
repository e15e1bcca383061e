/**
 * The editor page's state: the open documents, the current one, the clipboard and the shared
 * controllers, plus the hooks through which later-installed parts of the page (playback, actions,
 * saving, comparison) are reached without importing them. One instance per page; the page's
 * single thread reads and changes it.
 */
import type { EffectName } from "../../engine/effects";
import type { ToneRequest } from "../../engine/generators";
import type { Layer } from "../../engine/layer";
import type { Sound } from "../../engine/sound";
import type { HistoryState, SelectionRange, UndoHistory } from "../../engine/history";
import type { BitDepth } from "../../formats/decodedAudio";
import type { WaveformView, ViewPosition } from "../waveform/waveformView";
import type { SoundFile } from "./soundFile";

/** A sound file the native side opened for the page. */
export interface OpenedSound {
  nativePath: string;
  name: string;
}

/** Where Save writes back to: a native record, a browser file handle, or nothing (Save asks). */
export type DocumentHandle = OpenedSound | FileSystemFileHandle | null;

/** One open sound: one tab. */
export class SoundDocument {
  /** Display name without extension; empty means unnamed ("Untitled"). */
  name: string;
  handle: DocumentHandle;
  /**
   * On the desktop, the native path of the file the document was opened from, kept also where
   * `handle` is not (a compressed sound saves as a new project); the save dialog starts beside it.
   */
  openedFrom: string | null = null;
  bitDepth: BitDepth;
  /** 1 to 128 layers; the list and its records are replaced whole, never changed in place. */
  layers: readonly Layer[];
  activeIndex: number;
  sel: SelectionRange = { start: 0, end: 0 };
  /** The main view's zoom and scroll, saved when the document stopped being current. */
  view: ViewPosition | null = null;
  history!: UndoHistory;

  constructor(init: {
    name: string;
    handle: DocumentHandle;
    bitDepth: BitDepth;
    layers: readonly Layer[];
    activeIndex: number;
  }) {
    this.name = init.name;
    this.handle = init.handle;
    this.bitDepth = init.bitDepth;
    this.layers = init.layers;
    this.activeIndex = init.activeIndex;
  }

  /** The sound of the active layer. */
  get sound(): Sound {
    return this.layers[this.activeIndex].sound;
  }

  /** Replaces the layer list by one in which only the active layer holds the new sound. */
  set sound(sound: Sound) {
    this.layers = this.layers.map((layer, i) =>
      i === this.activeIndex ? { ...layer, sound } : layer,
    );
  }
}

/** What the page needs of the player (the playback engine). */
export interface PlayerLike {
  readonly playing: boolean;
  readonly position: number | null;
}

/** What the page needs of a recording in progress. */
export interface RecorderLike {
  readonly duration: number;
}

/** What the page needs of the comparison controller. */
export interface ComparisonLike {
  enabled: boolean;
  reference: SoundDocument | null;
  refresh(): void;
  sync(from: WaveformView, to: WaveformView): void;
  readonly other: WaveformView;
  /** Switches the comparison on or off, with the document at `index` as the reference. */
  configure(options: { enabled: boolean; index?: number }): void;
  /** The sound that playback plays: the mix of the checked documents, or the edited one's layers. */
  playbackSound(): Sound;
  /** Puts the playhead into the comparison's view (null hides it). */
  playhead(frame: number | null): void;
}

/** The editor's module state. */
export interface EditorState {
  documents: SoundDocument[];
  current: SoundDocument | null;
  clipboard: Sound | null;
  player: PlayerLike | null;
  loopOn: boolean;
  waveform: WaveformView | null;
  comparison: ComparisonLike | null;
  pausedPosition: number | null;
  recorder: RecorderLike | null;
  recordingCount: number;
  closing: boolean;
  saveChain: Promise<unknown>;
}

export const editor: EditorState = {
  documents: [],
  current: null,
  clipboard: null,
  player: null,
  loopOn: false,
  waveform: null,
  comparison: null,
  pausedPosition: null,
  recorder: null,
  recordingCount: 0,
  closing: false,
  saveChain: Promise.resolve(),
};

/** The current document; start-up makes sure there always is one. */
export function currentDocument(): SoundDocument {
  const doc = editor.current;
  if (!doc) throw new Error("No document is open.");
  return doc;
}

/** The main waveform view, made at start-up. */
export function mainView(): WaveformView {
  const view = editor.waveform;
  if (!view) throw new Error("The waveform view is not ready.");
  return view;
}

export function isRecording(): boolean {
  return editor.recorder !== null;
}

/**
 * What a save wrote: the document, which is now saved in that file; only the mix of its layers,
 * as an export, which leaves the document as it was; or nothing (cancelled, failed, or its
 * document closed meanwhile).
 */
export type SaveOutcome = "saved" | "exported" | null;

/** Parts of the page that are installed after this module and reached through these hooks. */
export interface EditorHooks {
  /** Stops playback; with pause the position is kept. */
  stopPlayback(pause?: boolean): void;
  /** Recomputes which action controls are enabled. */
  updateActionStates(): void;
  /** Saves a document on the save chain (plain Save when saveAs is false). Null: saving is not available. */
  saveDocument:
    | ((saveAs: boolean, doc?: SoundDocument, format?: "wav" | "wugs") => Promise<SaveOutcome>)
    | null;
  /** Runs a named action. Null: no action table is installed. */
  runAction: ((name: string, ...args: unknown[]) => Promise<unknown>) | null;
  /** The action table, for the debugging hook. */
  actions: Readonly<Record<string, unknown>> | null;
  /** Commits a new layer list as one history step (label, layers, active index). Null: not available. */
  commitLayers: ((label: string, layers: readonly Layer[], index: number) => void) | null;
  /**
   * The edit steps that agents use; null until the edit operations are installed. Each is one
   * history step. All but `insertSound` run as the interface's edits do: on a long sound they say
   * what they do in the status line first and answer a promise that settles once it is done.
   */
  insertSound: ((label: string, sound: Sound) => void) | null;
  applyEffect: ((label: string, effect: EffectName, options?: unknown) => unknown) | null;
  insertTone: ((request: Omit<ToneRequest, "sampleRate" | "channelCount">) => unknown) | null;
  insertSilence: ((seconds: number) => unknown) | null;
  changeChannels: ((label: string, count: number) => unknown) | null;
  /** Opens bytes named like a file as a new document. Null: not available. */
  openFile: ((file: SoundFile) => Promise<SoundDocument | undefined>) | null;
}

export const hooks: EditorHooks = {
  // Without a player nothing can be playing, so there is nothing to stop.
  stopPlayback: () => {},
  updateActionStates: () => {},
  saveDocument: null,
  runAction: null,
  actions: null,
  commitLayers: null,
  insertSound: null,
  applyEffect: null,
  insertTone: null,
  insertSilence: null,
  changeChannels: null,
  openFile: null,
};

/** Installs the hooks of parts of the page that come later. */
export function installHooks(installed: Partial<EditorHooks>): void {
  Object.assign(hooks, installed);
}

export type { HistoryState, SelectionRange };
