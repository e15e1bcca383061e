/**
 * Playback's texts, byte for byte; a {} marks where a value goes.
 */

export const checkSoundText = "Check a sound to include it in playback.";
export const playTip = "Play (Space)";
export const pauseTip = "Pause (Space)";
