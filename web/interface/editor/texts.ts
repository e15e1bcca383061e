/**
 * The editor's own texts that its scripts show, byte for byte, and `fill`. A {} marks where a value
 * goes. Texts that only the markup shows live in index.html, once.
 */

/** Puts the values in place of the {} marks, in order. */
export function fill(text: string, ...values: (string | number)[]): string {
  let i = 0;
  return text.replace(/\{\}/g, () => String(values[i++] ?? ""));
}

// Names and titles.
export const untitledName = "Untitled";
export const windowTitleText = "{} — Wug Sound";
export const dirtyTitlePrefix = "• ";
export const dirtyMark = " •";
export const closeSoundLabel = "Close {}";
export const closeSoundGlyph = "×";

// Version label and build lines.
export const versionBadgeText = "v{}";
export const buildInfoText = "Version {}. Built November 26, 2026 11:42am";

// Document defaults and history start labels.
export const defaultLayerName = "Audio";
export const openLabel = "Open";
export const newSoundLabel = "New sound";

// The discard question.
export const discardMessageText = "Save {} before {}, or discard its changes.";
export const discardClosing = "closing it";
export const discardExiting = "exiting";

// Sound panel.
export const hzSuffix = " Hz";
export const stereoText = "Stereo";
export const noValueText = "—";
export const dbfsSuffix = " dBFS";
export const peakTipSelection = "Loudest sample in the selection";
export const peakTipSound = "Loudest sample in the sound";
export const wavFormatSetText = "WAV format set to {}";

// Layers panel.
export const mutedSuffix = " (muted)";
export const enableLayerLabel = "Enable audio layer";
export const muteLayerLabel = "Mute audio layer";

// Selection and zoom readouts.
export const selectionText = "Selection {} – {} ({})";
export const cursorText = "Cursor {}";

// Start-up.
export const couldNotOpenQueuedText = "Could not open the file: {}";

// The action dispatcher, for a name outside its table.
export const unknownActionText = "Unknown action: {}";

// Reading chosen files.
export const readPermissionRefusedText = "Permission to read the file was refused";
export const noFileToReadText = "There is no file to read.";
