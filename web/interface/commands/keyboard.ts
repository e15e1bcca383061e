/** The keyboard shortcuts: Ctrl (or Cmd) commands through the dispatcher, and the plain editing keys. */
import { actionTable, runAction, type ActionName } from "./actions";
import { setSelection } from "../editor/documentView";
import { anyDialogOpen } from "../editor/dom";
import { currentDocument, isRecording, mainView } from "../editor/editorState";
import { stepsWaiting } from "./longSteps";
import { closeMenus } from "./menus";
import { fieldActions, shortcutAction } from "./shortcutKeys";
import { errorText, showStatus } from "../editor/status";

function inField(): boolean {
  const focused = document.activeElement;
  return (
    focused instanceof HTMLInputElement ||
    focused instanceof HTMLSelectElement ||
    focused instanceof HTMLTextAreaElement
  );
}

function menuOpen(): boolean {
  return document.querySelector("#menubar .menu.open") !== null;
}

/** Runs a handler directly, as the plain keys do; failures go to the status line. */
function runDirect(name: ActionName): void {
  try {
    const result = actionTable[name]?.();
    if (result instanceof Promise) result.catch((error) => showStatus(errorText(error)));
  } catch (error) {
    showStatus(errorText(error));
  }
}

function onCommandKey(event: KeyboardEvent): void {
  const action = shortcutAction(event.key, event.shiftKey);
  if (!action) return;
  if (inField() && fieldActions.has(action)) return;
  event.preventDefault();
  closeMenus();
  runAction(action).catch((error) => showStatus(errorText(error)));
}

/** Plain keys whose default the editor takes over. */
const editingKeys: ReadonlySet<string> = new Set([
  " ",
  "ArrowLeft",
  "ArrowRight",
  "Delete",
  "Backspace",
]);

function onPlainKey(event: KeyboardEvent): void {
  if (inField() || event.altKey || menuOpen()) return;
  // A long step is about to run on the document as it is now: these keys must not change it first.
  if (stepsWaiting()) {
    if (editingKeys.has(event.key)) event.preventDefault();
    return;
  }
  if (event.key === " ") {
    event.preventDefault();
    runDirect(isRecording() ? "stop" : "play");
    return;
  }
  const doc = currentDocument();
  const { start, end } = doc.sel;
  const length = doc.sound.length;
  const spp = mainView().spp;
  const step = event.shiftKey ? Math.max(1, Math.round(spp)) : Math.max(1, Math.round(spp * 10));
  const selected = end > start;
  switch (event.key) {
    case "Home":
      if (event.shiftKey) setSelection({ start: 0, end }, { reveal: true });
      else runDirect("to-start");
      break;
    case "End":
      if (event.shiftKey) setSelection({ start, end: length }, { reveal: true });
      else runDirect("to-end");
      break;
    case "ArrowLeft":
    case "ArrowRight": {
      event.preventDefault();
      const direction = event.key === "ArrowLeft" ? -1 : 1;
      if (event.shiftKey) {
        setSelection({ start, end: Math.max(start, end + direction * step) }, { reveal: true });
        break;
      }
      const at = selected ? (direction < 0 ? start : end) : start + direction * step;
      setSelection({ start: at, end: at }, { reveal: true });
      break;
    }
    case "Delete":
    case "Backspace":
      if (selected) {
        event.preventDefault();
        runDirect("delete");
      }
      break;
    case "Escape":
      if (selected) setSelection({ start, end: start });
      break;
  }
}

/** The window's shortcut handler; runs after the menu and dialog key handlers. */
export function onShortcutKey(event: KeyboardEvent): void {
  if (event.defaultPrevented || event.isComposing || anyDialogOpen()) return;
  if (isRecording() && event.key !== " ") return;
  if (event.ctrlKey || event.metaKey) onCommandKey(event);
  else onPlainKey(event);
}

export function setupKeyboard(): void {
  window.addEventListener("keydown", onShortcutKey);
}
