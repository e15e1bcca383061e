/** The page's one Web Audio context for playback and decoding: made on first use, never closed. */

let context: AudioContext | null = null;

export function sharedAudioContext(): AudioContext {
  context ??= new AudioContext();
  return context;
}
