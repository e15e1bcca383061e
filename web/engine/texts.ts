/** The engine's error sentences, shown to the user or returned to an agent as they stand. */

export const invalidSoundText = "Invalid sound";
export const mixTooLargeText = "The combined sound is too large to mix.";
export const amplifyNeedsGainText = "The amplify effect needs a gain in decibels.";
export const invalidAnalysisText = "Invalid analysis range, threshold or bins";
export const nonFiniteSamplesText = "Audio contains non-finite samples";
