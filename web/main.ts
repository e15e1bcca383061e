// The page's entry point: starts the editor with the parts of the page that exist.
import { isDesktop } from "./shell";
import { installAIHelpAction } from "./aiHelp/aiHelpAction";
import { automationParts } from "./automation/automationParts";
import { comparisonParts } from "./interface/comparison/comparisonParts";
import { editingParts } from "./interface/commands/editingParts";
import { fileParts } from "./interface/files/fileParts";
import { installRecentFiles } from "./interface/recent/recentParts";
import { startEditor, whenStylesReady } from "./interface/editor/startup";
import { createTransport } from "./interface/playback/transportParts";
import { updateParts } from "./interface/updates/updateParts";

document.documentElement.dataset.desktop = String(isDesktop);

// The waveform view reads its colours from the style sheet, so the editor starts once it applies.
await whenStylesReady();
// The agent dialog's action is in the table before start-up wires and enables the controls.
installAIHelpAction();
startEditor({
  ...comparisonParts,
  ...editingParts(installRecentFiles),
  ...fileParts,
  ...updateParts,
  ...createTransport().parts,
  // The agent entry with the page tools runs last, after the debugging hook.
  ...automationParts,
});
