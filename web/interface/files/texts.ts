/**
 * The texts that opening, saving and exiting show, byte for byte; a {} marks where a value goes.
 */

// Opening.
export const stopRecordingToOpenText = "Stop recording before opening sounds.";
export const openingText = "Opening {}…";
/** While a long file opens: its name and how much of it is decoded, in whole percent. */
export const openingProgressText = "Opening {}… {}%";
export const openedText = "Opened {}";
export const couldNotOpenText = "Could not open {}: {}";
export const dropHintText = "Drop an Wug Sound project or an audio file to open it";
/** Between the failures of one batch when the batch ends with them in the status line. */
export const openFailureSeparator = " · ";

// Saving and exporting.
export const writePermissionRefusedText = "Permission to write the file was refused";
export const chooseExtensionText = "Choose a .{} filename.";
export const exportedText = "Exported {}";
export const savedText = "Saved {}";
/** While a long sound is saved: the file's name and how much of it is made, in whole percent;
 * then, while the made bytes are written, the name alone. */
export const savingProgressText = "Saving {}… {}%";
export const savingText = "Saving {}…";
export const downloadedText = "Downloaded {}";
export const couldNotSaveText = "Could not save: {}";
/** Before the file dialog, when a document is too large for a project. */
export const savedAsWavText =
  "This sound is too large for a Wug Sound project, so it is saved as WAV.";
export const savedAsMixText =
  "This sound's layers are too large for a Wug Sound project, so the WAV file holds their mix and the sound stays unsaved.";

// The window's page was loaded afresh after its web process ended, and the sounds with it.
export const pageRestoredText =
  "The editor's page stopped unexpectedly and was reloaded; the sounds that were open in it are gone.";

// Exiting.
export const stopRecordingToExitText = "Stop recording before exiting.";
export const reviewChangesText = "Review the current changes before exiting.";
export const couldNotExitText = "Could not exit: {}";
