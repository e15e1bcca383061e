/** The editor engine: sounds, conversions, effects, generators, analysis, clip preparation and undo history. */

export { analyzeSound, dbOrNull, maxAnalysisBins } from "./analysis";
export type {
  AnalysisOptions,
  ChannelAnalysis,
  SoundAnalysis,
  UncheckedOptions,
  WaveformBin,
} from "./analysis";
export {
  prepareClip,
  prepareOptionKeys,
  type PrepareOptions,
  type PreparedClip,
} from "./clipPreparation";
export { isChannelCount, mapChannels, resampleLinear } from "./conversions";
export {
  effectKernel,
  effects,
  type Effect,
  type EffectKernel,
  type EffectName,
  type EffectOptions,
} from "./effects";
export { generateSilence, generateTone, toneShapes } from "./generators";
export type { SilenceRequest, ToneRequest, ToneShape, ToneShapeName } from "./generators";
export { UndoHistory, maxHistoryBytes, maxHistoryStates } from "./history";
export type { HistoryState, SelectionRange, Snapshot } from "./history";
export { maxLayers, type Layer } from "./layer";
export { dbToGain, gainToDb } from "./levels";
export { mixLayers, mixSounds } from "./mix";
export { makeBandLimitedResample } from "./resampler";
export type { OfflineRendering, RenderedAudio, Resampler, ResamplingPlatform } from "./resampler";
export { round } from "./rounding";
export {
  Sound,
  SoundTooLongError,
  checkSoundLength,
  maxChannels,
  maxSoundFrames,
  type ChangeFunction,
  type TransformFunction,
} from "./sound";
export * from "./texts";
