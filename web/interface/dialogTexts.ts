/** The texts of the tone, silence, amplify, analysis and clip dialogs' actions; a {} marks a value. */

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
