/** The texts that playback shows, byte for byte. */

export const checkSoundText = "Check a sound to include it in playback.";
export const playTip = "Play (Space)";
export const pauseTip = "Pause (Space)";
