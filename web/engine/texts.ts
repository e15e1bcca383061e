/** The engine's error sentences, shown to the user or returned to an agent as they stand. */

export const invalidSoundText = "Invalid sound";
export const mixTooLargeText = "The combined sound is too large to mix.";
