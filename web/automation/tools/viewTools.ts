/** The page tools that read the editor, measure, compare, zoom and play. */
import { analyzeSound } from "../../engine/analysis";
import { comparisonOf, isPlaying, type ToolContext } from "./context";
import type { ToolPlatform } from "./platform";
import { automationState } from "./state";
import {
  booleanSuffixText,
  browserResampler,
  comparisonMissingText,
  differentSoundText,
  secondSoundText,
  twoSoundsText,
} from "./texts";
import { checkBoolean, checkChoice, checkNumber } from "./validators";

type Args = Record<string, unknown>;

export function getState(_args: Args, context: ToolContext) {
  return automationState(context);
}

export function analyze(args: Args, context: ToolContext) {
  return analyzeSound(context.current.sound, args);
}

export async function ffmpegInfo(_args: Args, _context: ToolContext, platform: ToolPlatform) {
  if (!platform.isDesktop) return { ...browserResampler };
  return await platform.invoke("ffmpeg_info");
}

export function compareWaveforms(args: Args, context: ToolContext) {
  const documents = context.documents;
  const count = documents.length;
  if (typeof args.enabled !== "boolean") throw new Error("enabled" + booleanSuffixText);
  const enabled = args.enabled;
  if (enabled && count < 2) throw new Error(twoSoundsText);
  let index: number | undefined;
  if (args.reference_sound !== undefined) {
    index = checkNumber(args.reference_sound, "reference_sound", 0, count - 1, true);
    if (documents[index] === context.current) throw new Error(differentSoundText);
  }
  const playActive =
    args.play_active === undefined ? undefined : checkBoolean(args.play_active, "play_active");
  const playReference =
    args.play_reference === undefined
      ? undefined
      : checkBoolean(args.play_reference, "play_reference");
  if (playReference !== undefined && count < 2) throw new Error(secondSoundText);
  const comparison = comparisonOf(context);
  if (!comparison) throw new Error(comparisonMissingText);
  comparison.configure(index === undefined ? { enabled } : { enabled, index });
  if (playActive !== undefined) comparison.setPlayback(context.current, playActive);
  if (playReference !== undefined) comparison.setPlayback(comparison.reference, playReference);
  return automationState(context);
}

const viewActions = ["fit", "selection", "in", "out"] as const;

export async function view(args: Args, context: ToolContext) {
  const action = checkChoice(args.action, viewActions, "view action");
  await context.call(`zoom-${action}`);
  return automationState(context);
}

const transportActions = ["play", "pause", "stop"] as const;

export async function transport(args: Args, context: ToolContext) {
  const action = checkChoice(args.action, transportActions, "transport action");
  const playing = isPlaying(context);
  if (action === "play" && !playing) await context.call("play");
  else if (action === "pause" && playing) context.stop(true);
  else if (action === "stop") context.stop();
  return automationState(context);
}
