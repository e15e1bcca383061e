/** History labels and messages of the document edits, shown as they stand. */

export const editLabels = Object.freeze({
  cut: "Cut",
  paste: "Paste",
  delete: "Delete",
  trim: "Trim to selection",
  silence: "Silence",
  normalize: "Normalize",
  fadeIn: "Fade in",
  fadeOut: "Fade out",
  reverse: "Reverse",
  makeMono: "Make mono",
  makeStereo: "Make stereo",
  generateTone: "Generate tone",
  generateSilence: "Generate silence",
  addLayer: "Add audio layer",
  removeLayer: "Remove audio layer",
  mergeLayers: "Merge audio layers",
  enableLayer: "Enable audio layer",
  muteLayer: "Mute audio layer",
});

/** "Amplify {} dB", the gain signed, in place of {}. */
export const amplifyLabelText = "Amplify {} dB";
/** "Import {}", the file's name in place of {}. */
export const importLabelText = "Import {}";
/** The name of the one layer that merging leaves. */
export const mixLayerName = "Mix";
/** Raised when converting a pasted or imported sound would need more memory than the page has. */
export const conversionTooLargeText = "The converted sound is too large to edit.";
/** Raised when an insert that needs no conversion would make a sound larger than the page has room for. */
export const editTooLargeText = "The edited sound would be too large.";

/** Puts `values` in place of the {} marks of `text`, in order. */
export function fillText(text: string, ...values: readonly (string | number)[]): string {
  let next = 0;
  return text.replace(/\{\}/g, () => String(values[next++] ?? ""));
}
