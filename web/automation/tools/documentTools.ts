/** The page tools that add, switch and export documents: new, open, import, export, activate, clip. */
import { analyzeSound } from "../../engine/analysis";
import { prepareClip } from "../../engine/clipPreparation";
import { round } from "../../engine/rounding";
import { Sound } from "../../engine/sound";
import { writeWav } from "../../formats/wavWriter";
import { displayName } from "../../interface/editor/names";
import { clipNameText } from "../../interface/commands/texts";
import { fill, newSoundLabel } from "../../interface/editor/texts";
import { preparedClipLabel } from "../../interface/commands/texts";
import { bytesToBase64, decodeAutomationAudio, maxAutomationBytes } from "./audio";
import { given, selectionLength, type ToolContext } from "./context";
import type { ToolPlatform } from "./platform";
import { automationState } from "./state";
import {
  agentImportLabel,
  exportLimitText,
  nameLengthText,
  nameTextText,
  tabClosedText,
} from "./texts";
import { checkChoice, checkNumber, checkSampleBudget } from "./validators";

type Args = Record<string, unknown>;

/** Longest document name an agent may give, in UTF-16 code units. */
const maxNameLength = 255;

function checkName(value: unknown): string {
  if (typeof value !== "string" || value.length > maxNameLength) throw new Error(nameLengthText);
  return value;
}

/** A file name less its last extension: the final dot and what follows, when that is not empty. */
export function nameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

export function newSound(args: Args, context: ToolContext) {
  const { sample_rate = 44100, channels = 2, name = "" } = args;
  const rate = checkNumber(sample_rate, "sample_rate", 8000, 192000, true);
  const count = checkNumber(channels, "channels", 1, 8, true);
  const checkedName = checkName(name);
  context.load(Sound.empty(rate, count), { name: checkedName, label: newSoundLabel });
  return automationState(context);
}

export async function openSound(args: Args, context: ToolContext, platform: ToolPlatform) {
  if (typeof args.name !== "string") throw new Error(nameTextText);
  const name = nameWithoutExtension(args.name);
  const decoded = await decodeAutomationAudio(args, platform.decode);
  context.load(decoded.sound, { name, bitDepth: decoded.bitDepth });
  return automationState(context);
}

export async function importSound(args: Args, context: ToolContext, platform: ToolPlatform) {
  const destination = context.current;
  const decoded = await decodeAutomationAudio(args, platform.decode);
  if (!context.documents.includes(destination)) throw new Error(tabClosedText);
  if (context.current !== destination) context.activate(destination);
  const sound = destination.sound;
  const incoming = decoded.sound;
  const added = round((incoming.length * sound.sampleRate) / incoming.sampleRate);
  checkSampleBudget(sound.length - selectionLength(destination.sel) + added, sound.channelCount);
  context.insert(agentImportLabel, incoming);
  return automationState(context);
}

/** Fails when the WAV of a sound this size would exceed the export limit (header: 64 bytes at most). */
export function checkExportSize(frames: number, channels: number, bitDepth: number): void {
  if ((frames * channels * bitDepth) / 8 + 64 > maxAutomationBytes) {
    throw new Error(exportLimitText);
  }
}

export function exportSound(args: Args, context: ToolContext) {
  const doc = context.current;
  const bitDepth = checkChoice(given(args, "bit_depth", doc.bitDepth), [16, 24, 32], "bit_depth");
  const sound = doc.sound;
  checkExportSize(sound.length, sound.channelCount, bitDepth);
  return { base64: bytesToBase64(writeWav(sound, bitDepth)), bit_depth: bitDepth };
}

export function activateSound(args: Args, context: ToolContext) {
  const documents = context.documents;
  const index = checkNumber(args.index, "index", 0, documents.length - 1, true);
  context.activate(documents[index]);
  return automationState(context);
}

export async function prepareClipTool(args: Args, context: ToolContext, platform: ToolPlatform) {
  const { name, ...options } = args;
  const clipName = name === undefined ? "" : checkName(name);
  const source = context.current;
  const clip = await prepareClip(source.sound, options, platform.resample);
  const made = context.load(clip.sound, {
    name: clipName || fill(clipNameText, displayName(source)),
    bitDepth: 16,
    label: preparedClipLabel,
  });
  made.history.markDirty();
  return {
    ...automationState(context),
    recipe: clip.recipe,
    source_analysis: clip.source_analysis,
    analysis: analyzeSound(clip.sound),
  };
}
