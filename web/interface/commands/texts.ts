/**
 * The texts of the actions, the edits and the dialogs' actions, byte for byte; a {} marks a value.
 */

// The history's start label of a prepared clip.
export const preparedClipLabel = "Prepared clip";

// Edit actions and the action dispatcher.
export const copiedText = "Copied {}";
export const importedConvertedText = "Imported {}, converted to {} Hz {}";
export const monoWord = "mono";
export const stereoWord = "stereo";
export const channelsSuffix = " channels";
export const stopRecordingText = "Stop recording before editing sounds.";
export const loopOnText = "Loop on: a selection repeats while it plays";
export const loopOffText = "Loop off";
/** For an action whose part of the editor is not in this build; its controls stay disabled. */
export const unavailableActionText = "This command is not available yet.";

// Said in the status line before a step that will keep the page busy on a long sound; the
// effects by their Effect menu names. The step's own message, if it has one, follows.
export const workingTexts = Object.freeze({
  amplify: "Applying Amplify…",
  normalize: "Applying Normalize…",
  fadeIn: "Applying Fade in…",
  fadeOut: "Applying Fade out…",
  reverse: "Applying Reverse…",
  silence: "Silencing the selection…",
  cut: "Cutting the selection…",
  copy: "Copying the selection…",
  paste: "Pasting…",
  delete: "Deleting the selection…",
  trim: "Trimming to the selection…",
  makeMono: "Converting to mono…",
  generateTone: "Generating a tone…",
  generateSilence: "Generating silence…",
  mergeLayers: "Merging audio layers…",
  analyze: "Analyzing the sound…",
  prepareClip: "Preparing the clip…",
});
/** Before a chosen file goes into the sound: the file's name. */
export const importingText = "Importing {}…";

// The amplify dialog's hint.
export const silentHintText = "The {} is silent.";
export const selectionWord = "selection";
export const soundWord = "sound";
export const headroomHintText =
  "Up to {} dB raises the loudest sample to full scale without clipping. Negative values make it quieter.";

export const analysisSelection = "Selection";
export const analysisWholeSound = "Whole sound";
export const analysisHeadText = "{}: {} s, {} Hz, {} channel(s)";
export const analysisPeakText = "Peak: {}";
export const analysisRmsText = "RMS: {}";
export const analysisNearFullScaleText = "Near full scale (|sample| ≥ {}): {} frames";
export const analysisLongestRunText = "Longest consecutive run: {} frames ({} ms)";
export const analysisSilenceText = "Silence";
export const analysisDbfsSuffix = " dBFS";
export const analysisNoteText =
  "Near-full-scale peaks may already be saturated. Lowering their level cannot recover lost detail. RMS is a sample measurement, not LUFS.";

export const clipNameText = "{}-clip";
export const preparedClipText = "Prepared a new clip; the source tab is unchanged";
