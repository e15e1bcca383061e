/**
 * The waveform view's texts, byte for byte.
 */

// Sound panel.
export const monoText = "Mono";

// Selection and zoom readouts.
export const inViewSuffix = " in view";
export const secondsUnit = " s";
export const millisecondsUnit = " ms";

// Waveform view.
export const channelNameLeft = "Left";
export const channelNameRight = "Right";
export const channelNamePrefix = "Channel ";
export const emptyViewText = "No sound yet. Open or drop a sound file, or choose Generate › Tone…";
export const recordingLabelPrefix = "Recording ";
export const waveformFont = '"Segoe UI", system-ui, sans-serif';
