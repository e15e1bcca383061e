/** The page's debugging hook, `window.__wugsound`, and the editor context handed to the agent entry. */
import type { EffectName } from "../../engine/effects";
import type { ToneRequest } from "../../engine/generators";
import { Sound } from "../../engine/sound";
import type { SelectionRange } from "../../engine/history";
import { writeWav } from "../../formats/wavWriter";
import { activateDocument, addDocument, type AddDocumentOptions } from "./documents";
import { setSelection, type SetSelectionOptions } from "./documentView";
import { soundFileOfBytes } from "./soundFile";
import { currentDocument, editor, hooks, type SoundDocument } from "./editorState";
import { fill, unknownActionText } from "./texts";

declare global {
  interface Window {
    __wugsound?: unknown;
  }
}

/** Runs a named action through the installed action table. */
export function runAction(name: string, ...args: unknown[]): Promise<unknown> {
  const run = hooks.runAction;
  if (!run) return Promise.reject(new Error(fill(unknownActionText, name)));
  return run(name, ...args);
}

/** A hook that must be installed before it is used. */
function installed<T>(hook: T | null, what: string): T {
  if (hook === null) throw new Error(`${what} is not available in this build.`);
  return hook;
}

export function installDebugHook(): void {
  window.__wugsound = {
    call: runAction,
    get actions() {
      return hooks.actions;
    },
    get waveform() {
      return editor.waveform;
    },
    get comparison() {
      return editor.comparison;
    },
    get player() {
      return editor.player;
    },
    get history() {
      return currentDocument().history;
    },
    get doc() {
      return editor.current;
    },
    get documents() {
      return editor.documents.slice();
    },
    get recorder() {
      return editor.recorder;
    },
    get sound() {
      return currentDocument().sound;
    },
    get sel() {
      return { ...currentDocument().sel };
    },
    activate(index: number) {
      const doc = editor.documents[index];
      if (doc) activateDocument(doc);
    },
    select(start: number, end: number = start) {
      setSelection({ start, end });
    },
    load(sound: Sound, options?: AddDocumentOptions) {
      return addDocument(sound, options);
    },
    openBytes(bytes: Uint8Array | ArrayBuffer, name = "test.wav") {
      const open = installed(hooks.openFile, "Opening files");
      const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      return open(soundFileOfBytes(data, name));
    },
    encode(bitDepth: number = currentDocument().bitDepth) {
      return writeWav(currentDocument().sound, bitDepth);
    },
    Sound,
  };
}

/** What the agent entry may use of the editor. */
export interface AutomationContext {
  readonly current: SoundDocument;
  readonly documents: SoundDocument[];
  readonly clip: Sound | null;
  readonly recorder: unknown;
  readonly comparison: unknown;
  readonly player: unknown;
  load(sound: Sound, options?: AddDocumentOptions): SoundDocument;
  activate(doc: SoundDocument): void;
  insert(label: string, sound: Sound): void;
  select(sel: SelectionRange, options?: SetSelectionOptions): void;
  // The edits below are steps of the interface: on a long sound they say what they do in the
  // status line before the page blocks, and answer a promise that settles once they are done.
  effect(label: string, effect: EffectName, options?: unknown): unknown;
  insertTone(request: Omit<ToneRequest, "sampleRate" | "channelCount">): unknown;
  insertSilence(seconds: number): unknown;
  changeChannels(label: string, count: number): unknown;
  call(name: string, ...args: unknown[]): Promise<unknown>;
  stop(pause?: boolean): void;
}

export function automationContext(): AutomationContext {
  return {
    get current() {
      return currentDocument();
    },
    get documents() {
      return editor.documents;
    },
    get clip() {
      return editor.clipboard;
    },
    get recorder() {
      return editor.recorder;
    },
    get comparison() {
      return editor.comparison;
    },
    get player() {
      return editor.player;
    },
    load: addDocument,
    activate: activateDocument,
    insert: (label, sound) => installed(hooks.insertSound, "Inserting sound")(label, sound),
    select: setSelection,
    effect: (label, effect, options) =>
      installed(hooks.applyEffect, "Applying effects")(label, effect, options),
    insertTone: (request) => installed(hooks.insertTone, "Generating sound")(request),
    insertSilence: (seconds) => installed(hooks.insertSilence, "Generating sound")(seconds),
    changeChannels: (label, count) =>
      installed(hooks.changeChannels, "Changing channels")(label, count),
    call: runAction,
    stop: (pause) => hooks.stopPlayback(pause),
  };
}
