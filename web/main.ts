// The page's entry point: starts the editor with the parts of the page that exist.
import { isDesktop } from "./shell";
import { editingParts } from "./interface/editingParts";
import { startEditor, whenStylesReady } from "./interface/startup";

document.documentElement.dataset.desktop = String(isDesktop);

// The waveform view reads its colours from the style sheet, so the editor starts once it applies.
await whenStylesReady();
startEditor({
  ...editingParts,
  // The agent entry (web/automation, installAutomation) is not in the tree yet; when it is,
  // hand it in here as `installAutomation`, so it runs last, after the debugging hook.
});
