/** Texts of the edit actions and the action dispatcher, byte for byte; {} marks a value. */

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
