/** The engine's error sentences, shown to the user or returned to an agent as they stand. */

export const invalidSoundText = "Invalid sound";
/** A file's sound is longer than a channel can hold: the sample rate in Hz, then the longest at it. */
export const soundTooLongText = "This sound is too long: at {} Hz, Wug Sound can hold at most {}.";
export const mixTooLargeText = "The combined sound is too large to mix.";
export const amplifyNeedsGainText = "The amplify effect needs a gain in decibels.";
export const invalidAnalysisText = "Invalid analysis range, threshold or bins";
export const nonFiniteSamplesText = "Audio contains non-finite samples";
export const unknownPreparationOptionText = "Unknown preparation option: {}";
export const invalidPreparationText = "Invalid preparation times or format";
export const clipTooLargeText = "Prepared clip exceeds the 128 MiB sample limit";
export const oneLevelTargetText = "Choose one of peak, peak_db or rms";
export const levelHeadroomText =
  "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)";
export const peakOverText = "peakOver must be recording and requires peak leveling";
export const emptyCutText = "The cut has no samples";
export const resamplerRequiredText = "A band-limited resampler is required";
export const wrongResampledRateText = "Resampler returned the wrong sample rate";
export const loopCrossfadeText = "Loop crossfade must be shorter than half the cut";
