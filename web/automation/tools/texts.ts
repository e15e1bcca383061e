/** The page tools' own messages and labels, shown to agents as they stand. */

export const sampleBudgetText = "Automation sounds are limited to 128 MiB of decoded samples";
export const base64InputText = "Provide base64 audio up to 64 MiB";
export const exportLimitText = "Automation WAV exports are limited to 64 MiB";
export const nameTextText = "name must be a string";
export const nameLengthText = "name must be a string up to 255 characters";
export const tabClosedText = "The destination tab was closed during decoding";
export const booleanSuffixText = " must be boolean";
export const twoSoundsText = "Open at least two sounds to compare";
export const differentSoundText = "Choose a different sound for comparison";
export const secondSoundText = "Open a second sound first";
/** When the page was started without its comparison view. */
export const comparisonMissingText = "Comparing waveforms is not available in this build.";
export const emptySoundText = "The sound is empty";
export const emptyClipboardText = "The internal clipboard is empty";
export const emptySelectionText = "Select a non-empty range first";

export const agentImportLabel = "Agent import";
export const agentEffectPrefix = "Agent ";
export const generatePrefix = "Generate ";
export const changeChannelsLabel = "Change channels";

/** What `ffmpeg_info` answers in a plain browser. */
export const browserResampler = Object.freeze({
  available: false,
  engine: "Web Audio OfflineAudioContext",
  note: "The browser uses its own band-limited resampler. FFmpeg is a separate desktop program.",
});
