/**
 * The editor page's start-up, in its fixed order. Parts of the page that are built as separate
 * modules hand their set-up steps in through `StartupParts`; a step that is not given is skipped.
 */
import { automationContext, installDebugHook, type AutomationContext } from "./debugHook";
import { wireDialogCloseButtons } from "./dialogs";
import { byId } from "./dom";
import { newDocument } from "./documents";
import { onViewSelect } from "./documentView";
import { editor, hooks, type ComparisonLike } from "./editorState";
import { setupPanelInputs, setupPanelToggles } from "./panelInputs";
import { updateZoomInfo } from "./readouts";
import { installFocusReturn } from "./focusReturn";
import { installKeyFocusMarks } from "./keyFocus";
import { errorText, showStatus } from "./status";
import { couldNotOpenQueuedText, fill } from "./texts";
import { keepCurrentTabInView, scrollTabsWithWheel } from "./tabs";
import { showVersion } from "./version";
import { WaveformView } from "../waveform/waveformView";

export interface StartupParts {
  /** The comparison controller over the main view. */
  createComparison?: (main: WaveformView) => ComparisonLike;
  /** Recording input controls and device-change listening. */
  setupRecording?: () => void;
  /** The volume slider and the initial volume. */
  setupVolume?: () => void;
  /** The Recent submenu, the menu keyboard, dialog mnemonics and the menu buttons. */
  setupMenus?: () => void;
  /** The update checker and the donation opener. */
  setupUpdates?: () => void;
  /** The exit handler (desktop: also the window's close request). */
  installExitHandler?: () => void;
  /** The action table and the click handlers of every data-action control. */
  installActions?: () => void;
  /** The unload guard, page-hide and drag-and-drop handlers. */
  setupFileHandlers?: () => void;
  /** The keyboard shortcuts. */
  setupShortcuts?: () => void;
  /** Refreshes the list of recording inputs. */
  refreshInputs?: () => void;
  /** Starts watching the sounds that the native side queues for opening. */
  watchOpenRequests?: (report: (error: unknown) => void) => void;
  /** Installs the agent entry `window.__wugsoundAutomation`. */
  installAutomation?: (context: AutomationContext) => void;
}

/**
 * Resolves once every linked style sheet has loaded (or failed to). Module scripts may run before
 * the sheets apply in some web views, and the waveform view reads its colours from them.
 */
export function whenStylesReady(): Promise<void> {
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter(
    (link) => !link.sheet,
  );
  return Promise.all(
    pending.map(
      (link) =>
        new Promise<void>((done) => {
          link.addEventListener("load", () => done(), { once: true });
          link.addEventListener("error", () => done(), { once: true });
        }),
    ),
  ).then(() => undefined);
}

/** Disables every action control whose action no installed table can run. */
export function disableUnavailableActions(): void {
  const table = hooks.actions;
  for (const control of document.querySelectorAll<HTMLButtonElement>("[data-action]")) {
    const action = control.dataset.action ?? "";
    if (!table || !(action in table)) control.disabled = true;
  }
  if (!table) {
    for (const id of ["history-undo", "history-redo", "menubar-undo", "menubar-redo"]) {
      byId<HTMLButtonElement>(id).disabled = true;
    }
  }
}

export function startEditor(parts: StartupParts = {}): void {
  // Before any key handler: the note of whether the keyboard moved the focus.
  installKeyFocusMarks();
  // The focus goes back to the page after every dialog and menu.
  installFocusReturn();
  // 1. The main view and the comparison controller.
  const waveform = new WaveformView({
    stage: byId("stage"),
    spacer: byId("wave-spacer"),
    canvas: byId<HTMLCanvasElement>("wave"),
  });
  editor.waveform = waveform;
  editor.comparison = parts.createComparison?.(waveform) ?? null;
  waveform.onSelect = onViewSelect;
  waveform.onView = updateZoomInfo;
  // 2. Recording controls and volume; controls without their part stay disabled.
  if (parts.setupRecording) parts.setupRecording();
  else
    for (const id of ["record-input", "record-inputs"]) byId<HTMLButtonElement>(id).disabled = true;
  if (parts.setupVolume) parts.setupVolume();
  else byId<HTMLInputElement>("volume").disabled = true;
  // 3. Menus; a click anywhere else closes them.
  parts.setupMenus?.();
  // 4. Panel toggles; dialog buttons that close.
  setupPanelToggles();
  wireDialogCloseButtons();
  // 5. Updates, donation and exit.
  parts.setupUpdates?.();
  parts.installExitHandler?.();
  // 6. Actions, panel inputs and history buttons.
  parts.installActions?.();
  disableUnavailableActions();
  setupPanelInputs();
  // 7. Files and keyboard.
  parts.setupFileHandlers?.();
  parts.setupShortcuts?.();
  // 8. Version label.
  showVersion();
  // 9. The first, empty document; its tab stays in view as the window changes size, and a
  // vertical wheel scrolls the strip of tabs.
  newDocument();
  keepCurrentTabInView();
  scrollTabsWithWheel();
  // 10. Recording inputs.
  parts.refreshInputs?.();
  // 11. Queued native opens.
  parts.watchOpenRequests?.((error) => showStatus(fill(couldNotOpenQueuedText, errorText(error))));
  // 12. Debugging hook and the agent entry.
  installDebugHook();
  parts.installAutomation?.(automationContext());
}
