/**
 * Recording's texts, byte for byte; a {} marks where a value goes.
 */

// The history's start label of a new take.
export const newRecordingLabel = "New recording";

// Input access, warnings and the ticker.
export const needsSecureInputText = "Audio input needs the desktop app, HTTPS or localhost.";
export const accessRefusedText =
  "Microphone access was refused. Allow Wug Sound to use your audio input in the browser or Windows privacy settings.";

export const noInputText =
  "No audio input device was found. Connect a microphone or choose another input.";

export const inputUnavailableText =
  "This input is unavailable. Choose another device and try again.";

export const couldNotRecordPrefix = "Could not record: ";
export const memoryLimitWarning =
  "Recording stopped at the memory limit. The captured audio has been kept.";

export const inputStoppedWarning =
  "The audio input stopped unexpectedly. The captured audio has been kept.";

export const inputDisconnectedWarning =
  "The audio input disconnected. The captured audio has been kept.";

export const systemDefaultInputText = "System default input";
export const unnamedInputPrefix = "Audio input ";
export const openingInputText = "Opening input…";
export const recordingStatusText = "Recording — press Stop to finish";
export const recordingTickerPrefix = "Recording ";
export const recordingTickerSuffix = " — press Stop to finish";
export const recordingNamePrefix = "Recording ";
export const recordAudioLabel = "Record audio";
export const recordingReadyText = "Recording ready to edit or save";
