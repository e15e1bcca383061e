/**
 * The editor page's own texts that its scripts show, byte for byte. A {} marks where a value goes
 * (see `fill`). Texts that only the markup shows live in index.html, once.
 */

/** Puts the values in place of the {} marks, in order. */
export function fill(text: string, ...values: (string | number)[]): string {
  let i = 0;
  return text.replace(/\{\}/g, () => String(values[i++] ?? ""));
}

// Names and titles.
export const appName = "Wug Sound";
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
export const preparedClipLabel = "Prepared clip";
export const newRecordingLabel = "New recording";

// The discard question.
export const discardMessageText = "Save {} before {}, or discard its changes.";
export const discardClosing = "closing it";
export const discardExiting = "exiting";

// Sound panel.
export const hzSuffix = " Hz";
export const monoText = "Mono";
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
export const inViewSuffix = " in view";
export const secondsUnit = " s";
export const millisecondsUnit = " ms";

// Start-up.
export const couldNotOpenQueuedText = "Could not open the file: {}";

// Waveform view.
export const channelNameLeft = "Left";
export const channelNameRight = "Right";
export const channelNamePrefix = "Channel ";
export const emptyViewText = "No sound yet. Open or drop a sound file, or choose Generate › Tone…";
export const recordingLabelPrefix = "Recording ";
export const waveformFont = '"Segoe UI", system-ui, sans-serif';

// The action dispatcher, for a name outside its table.
export const unknownActionText = "Unknown action: {}";

// Edit actions and the action dispatcher.
export const copiedText = "Copied {}";
export const importedConvertedText = "Imported {}, converted to {} Hz {}";
export const monoWord = "mono";
export const stereoWord = "stereo";
export const channelsSuffix = " channels";
export const stopRecordingText = "Stop recording before editing sounds.";
export const loopOnText = "Loop on: a selection repeats while it plays";
export const loopOffText = "Loop off";
/** For an action whose part of the editor is not in this build; its controls stay disabled. */
export const unavailableActionText = "This command is not available yet.";
