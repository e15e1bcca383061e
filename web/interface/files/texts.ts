/**
 * The texts that opening, saving and exiting show, byte for byte; a {} marks where a value goes.
 */

// Opening.
export const stopRecordingToOpenText = "Stop recording before opening sounds.";
export const openingText = "Opening {}…";
export const openedText = "Opened {}";
export const couldNotOpenText = "Could not open {}: {}";
export const dropHintText = "Drop an Wug Sound project or an audio file to open it";

// Saving and exporting.
export const writePermissionRefusedText = "Permission to write the file was refused";
export const chooseExtensionText = "Choose a .{} filename.";
export const exportedText = "Exported {}";
export const savedText = "Saved {}";
export const downloadedText = "Downloaded {}";
export const couldNotSaveText = "Could not save: {}";

// Exiting.
export const stopRecordingToExitText = "Stop recording before exiting.";
export const reviewChangesText = "Review the current changes before exiting.";
export const couldNotExitText = "Could not exit: {}";
