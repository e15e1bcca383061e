/**
 * The action table and its one dispatcher: menus, tool-strip and panel buttons, shortcuts, the
 * debugging hook and the agent entry all run commands through `runAction`. Actions whose part of
 * the editor is not installed have no handler: their controls stay disabled and running them fails.
 */
import type { EffectOptions } from "../../engine/effects";
import { editLabels } from "../../engine/editTexts";
import { actionRules, controlRules, ruleAllows, type ActionStateInput } from "./actionRules";
import { openModal } from "../editor/dialogs";
import { setSelection } from "../editor/documentView";
import { closeDocument, newDocument } from "../editor/documents";
import {
  addAudioLayer,
  changeChannels,
  commitLayers,
  copy,
  cut,
  deleteSelection,
  importAudio,
  insertSilence,
  insertSound,
  insertTone,
  makeMono,
  makeStereo,
  mergeAudioLayers,
  paste,
  redo,
  removeAudioLayer,
  runEffect,
  silenceSelection,
  trim,
  undo,
} from "./edits";
import {
  currentDocument,
  editor,
  hooks,
  installHooks,
  isRecording,
  mainView,
} from "../editor/editorState";
import { afterWaitingSteps, stepsWaiting } from "./longSteps";
import { closeMenus } from "./menus";
import { errorText, showStatus } from "../editor/status";
import { fill, unknownActionText } from "../editor/texts";
import { loopOffText, loopOnText, stopRecordingText, unavailableActionText } from "./texts";

export type ActionHandler = (...args: unknown[]) => unknown;

/** The 48 actions, in the order of the menus and strips. */
export const actionNames = [
  "new",
  "open",
  "import",
  "save",
  "save-as",
  "export-wav",
  "close",
  "exit",
  "undo",
  "redo",
  "cut",
  "copy",
  "paste",
  "delete",
  "trim",
  "silence-selection",
  "select-all",
  "select-none",
  "zoom-in",
  "zoom-out",
  "zoom-fit",
  "zoom-selection",
  "compare-waveforms",
  "generate-tone",
  "generate-silence",
  "amplify",
  "normalize",
  "fade-in",
  "fade-out",
  "reverse",
  "make-mono",
  "make-stereo",
  "analyze-sound",
  "prepare-clip",
  "ai-help",
  "check-updates",
  "donate",
  "revision-history",
  "about",
  "to-start",
  "play",
  "stop",
  "to-end",
  "record",
  "loop",
  "add-audio-layer",
  "remove-audio-layer",
  "merge-audio-layers",
] as const;

export type ActionName = (typeof actionNames)[number];

/** Actions that still run while a recording is under way. */
const allowedWhileRecording: ReadonlySet<string> = new Set(["record", "stop", "play", "exit"]);

/** Actions whose controls other parts of the page enable (the exit handler, recording, comparison). */
const enabledElsewhere: ReadonlySet<string> = new Set(["exit", "record", "compare-waveforms"]);

function showDialog(id: string): ActionHandler | null {
  const dialog = document.getElementById(id);
  return dialog instanceof HTMLDialogElement ? () => openModal(dialog) : null;
}

/** Saving goes through the file flows' hook, which may be installed after the table. */
function saveWith(saveAs: boolean, format?: "wav" | "wugs"): ActionHandler {
  return () => {
    const save = hooks.saveDocument;
    if (!save) throw new Error(unavailableActionText);
    return save(saveAs, currentDocument(), format);
  };
}

/** Actions that run through a hook are available once the hook is installed. */
const hookedActions: Partial<Record<ActionName, () => boolean>> = {
  save: () => hooks.saveDocument !== null,
  "save-as": () => hooks.saveDocument !== null,
  "export-wav": () => hooks.saveDocument !== null,
};

function isAvailable(name: ActionName): boolean {
  return actionTable[name] !== null && (hookedActions[name]?.() ?? true);
}

/** Cursor to a frame after stopping playback, and the view shows it. */
function moveCursorTo(frame: () => number): ActionHandler {
  return () => {
    hooks.stopPlayback();
    const at = frame();
    setSelection({ start: at, end: at });
    mainView().reveal(currentDocument().sel.start);
  };
}

/** Handlers of this editor's own actions; the rest are installed by their parts of the page. */
function ownHandlers(): Partial<Record<ActionName, ActionHandler | null>> {
  return {
    new: () => void newDocument(),
    import: importAudio,
    save: saveWith(false),
    "save-as": saveWith(true),
    "export-wav": saveWith(true, "wav"),
    close: () => closeDocument(currentDocument()),
    // In a plain browser there is nothing to exit; the desktop's exit handler replaces this.
    exit: () => {},
    undo,
    redo,
    cut,
    copy,
    paste,
    delete: deleteSelection,
    trim,
    "silence-selection": silenceSelection,
    "select-all": () => setSelection({ start: 0, end: currentDocument().sound.length }),
    "select-none": () => {
      const start = currentDocument().sel.start;
      setSelection({ start, end: start });
    },
    "zoom-in": () => mainView().zoomBy(2),
    "zoom-out": () => mainView().zoomBy(0.5),
    "zoom-fit": () => mainView().fit(),
    "zoom-selection": () => {
      const { start, end } = currentDocument().sel;
      if (end > start) mainView().zoomTo(start, end);
    },
    normalize: () => runEffect(editLabels.normalize, "normalize", { db: -1 }),
    "fade-in": () => runEffect(editLabels.fadeIn, "fadeIn"),
    "fade-out": () => runEffect(editLabels.fadeOut, "fadeOut"),
    reverse: () => runEffect(editLabels.reverse, "reverse"),
    "make-mono": makeMono,
    "make-stereo": makeStereo,
    "revision-history": showDialog("revision-history-dialog"),
    about: showDialog("about-dialog"),
    "to-start": moveCursorTo(() => 0),
    "to-end": moveCursorTo(() => currentDocument().sound.length),
    stop: () => hooks.stopPlayback(),
    loop: () => {
      editor.loopOn = !editor.loopOn;
      document.getElementById("loop-btn")?.setAttribute("aria-pressed", String(editor.loopOn));
      showStatus(editor.loopOn ? loopOnText : loopOffText);
    },
    "add-audio-layer": addAudioLayer,
    "remove-audio-layer": removeAudioLayer,
    "merge-audio-layers": mergeAudioLayers,
  };
}

/** The action table: every name, with its handler or null while its part is not installed. */
export const actionTable: Record<ActionName, ActionHandler | null> = Object.fromEntries(
  actionNames.map((name) => [name, null]),
) as Record<ActionName, ActionHandler | null>;

function isActionName(name: string): name is ActionName {
  return Object.hasOwn(actionTable, name);
}

/** Routes actions to the parts of the page that implement them, as those parts start. */
export function installActions(handlers: Partial<Record<ActionName, ActionHandler>>): void {
  for (const [name, handler] of Object.entries(handlers)) {
    if (isActionName(name) && handler) {
      actionTable[name] = handler;
      delete hookedActions[name];
    }
  }
  hooks.updateActionStates();
}

/**
 * Runs a named action; refused with a status while recording, except record, stop, play and exit.
 * While a long step waits for its message to be painted, the action waits until it has started.
 */
export async function runAction(name: string, ...args: unknown[]): Promise<unknown> {
  if (!isActionName(name)) throw new Error(fill(unknownActionText, name));
  while (stepsWaiting()) await afterWaitingSteps();
  if (isRecording() && !allowedWhileRecording.has(name)) {
    showStatus(stopRecordingText);
    return undefined;
  }
  const handler = actionTable[name];
  if (!handler || !isAvailable(name)) throw new Error(unavailableActionText);
  return handler(...args);
}

function stateInput(): ActionStateInput | null {
  const doc = editor.current;
  if (!doc) return null;
  return {
    layers: doc.layers,
    activeIndex: doc.activeIndex,
    sel: doc.sel,
    clipboard: editor.clipboard,
    canUndo: doc.history.canUndo(),
    canRedo: doc.history.canRedo(),
    recording: isRecording(),
  };
}

function setDisabled(element: Element, disabled: boolean): void {
  if ("disabled" in element) (element as HTMLButtonElement).disabled = disabled;
  else element.toggleAttribute("aria-disabled", disabled);
}

/** Recomputes which action controls are enabled. */
export function updateActionStates(): void {
  const input = stateInput();
  if (!input) return;
  for (const element of document.querySelectorAll<HTMLElement>("[data-action]")) {
    const name = element.dataset.action ?? "";
    if (!isActionName(name)) continue;
    const available = isAvailable(name);
    const rule = actionRules[name];
    if (rule) setDisabled(element, !available || !ruleAllows(rule, input));
    else if (!available) setDisabled(element, true);
    else if (!enabledElsewhere.has(name)) setDisabled(element, false);
  }
  for (const [id, rule] of Object.entries(controlRules)) {
    const element = document.getElementById(id);
    if (element) setDisabled(element, !ruleAllows(rule, input));
  }
}

function reportFailure(error: unknown): void {
  showStatus(errorText(error));
}

/**
 * Buttons that call their handlers directly; disabled while recording, which guards them. The
 * status bar's zoom buttons are wired with the other status-bar controls.
 */
const directButtons: readonly [string, ActionName][] = [
  ["history-undo", "undo"],
  ["history-redo", "redo"],
  ["menubar-undo", "undo"],
  ["menubar-redo", "redo"],
];

/** Fills the table and wires every control that carries an action. */
export function setupActions(): void {
  for (const [name, handler] of Object.entries(ownHandlers())) {
    if (isActionName(name) && handler) actionTable[name] = handler;
  }
  installHooks({
    updateActionStates,
    runAction,
    actions: actionTable,
    commitLayers: (label, layers, index) => commitLayers(label, layers, index),
    insertSound,
    applyEffect: (label, effect, options) =>
      runEffect(label, effect, options as EffectOptions | undefined),
    insertTone,
    insertSilence,
    changeChannels,
  });
  for (const element of document.querySelectorAll<HTMLElement>("[data-action]")) {
    element.addEventListener("click", (event) => {
      if (element.closest(".dropdown")) closeMenus();
      event.stopPropagation();
      runAction(element.dataset.action ?? "").catch(reportFailure);
    });
  }
  for (const [id, name] of directButtons) {
    document.getElementById(id)?.addEventListener("click", () => {
      try {
        const result = actionTable[name]?.();
        if (result instanceof Promise) result.catch(reportFailure);
      } catch (error) {
        reportFailure(error);
      }
    });
  }
  updateActionStates();
}
