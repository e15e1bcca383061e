/** The page tools that select and change the current sound: select, generate, effect, edit,
 * channels and history. */
import type { EffectName } from "../../engine/effects";
import { round } from "../../engine/rounding";
import { given, selectionLength, type ToolContext } from "./context";
import { automationState } from "./state";
import {
  agentEffectPrefix,
  changeChannelsLabel,
  emptyClipboardText,
  emptySelectionText,
  emptySoundText,
} from "./texts";
import { checkBoolean, checkChoice, checkNumber, checkSampleBudget } from "./validators";

type Args = Record<string, unknown>;

export function select(args: Args, context: ToolContext) {
  const all = checkBoolean(args.all, "all");
  const sound = context.current.sound;
  const duration = sound.duration;
  const from = all ? 0 : given(args, "start", 0);
  const to = all ? duration : given(args, "end", from);
  const start = checkNumber(from, "start", 0, duration);
  const end = checkNumber(to, "end", start, duration);
  const rate = sound.sampleRate;
  context.select({ start: round(start * rate), end: round(end * rate) }, { final: true });
  return automationState(context);
}

const generatorKinds = ["tone", "silence"] as const;
const waveforms = ["sine", "square", "sawtooth", "triangle"] as const;

export async function generate(args: Args, context: ToolContext) {
  const doc = context.current;
  const sound = doc.sound;
  const rate = sound.sampleRate;
  const kind = checkChoice(given(args, "kind", "tone"), generatorKinds, "kind");
  const seconds = checkNumber(args.seconds, "seconds", 0.001, 300);
  const waveform = checkChoice(given(args, "waveform", "sine"), waveforms, "waveform");
  const frequency = checkNumber(given(args, "frequency", 440), "frequency", 1, rate / 2);
  const amplitude = checkNumber(given(args, "amplitude", 0.8), "amplitude", 0, 1);
  checkSampleBudget(
    sound.length - selectionLength(doc.sel) + round(seconds * rate),
    sound.channelCount,
  );
  // Made in the sound's rate and channels when its turn comes, after any announcement.
  if (kind === "tone") await context.insertTone({ seconds, waveform, frequency, amplitude });
  else await context.insertSilence(seconds);
  return automationState(context);
}

const effectNames: readonly EffectName[] = [
  "amplify",
  "normalize",
  "fadeIn",
  "fadeOut",
  "reverse",
  "silence",
];

export async function effect(args: Args, context: ToolContext) {
  const action = checkChoice(args.action, effectNames, "effect");
  if (context.current.sound.length === 0) throw new Error(emptySoundText);
  let db = args.db;
  if (action === "amplify") checkNumber(db, "db", -60, 60);
  if (action === "normalize") {
    if (db === undefined) db = -1;
    checkNumber(db, "db", -60, 0);
  }
  await context.effect(agentEffectPrefix + action, action, db === undefined ? undefined : { db });
  return automationState(context);
}

const editActions = ["cut", "copy", "paste", "delete", "trim"] as const;

export async function edit(args: Args, context: ToolContext) {
  const action = checkChoice(args.action, editActions, "edit");
  const doc = context.current;
  if (action === "paste") {
    const clip = context.clip;
    if (!clip) throw new Error(emptyClipboardText);
    const sound = doc.sound;
    checkSampleBudget(
      sound.length - selectionLength(doc.sel) + round(clip.duration * sound.sampleRate),
      sound.channelCount,
    );
  } else if (selectionLength(doc.sel) <= 0) {
    throw new Error(emptySelectionText);
  }
  await context.call(action);
  return automationState(context);
}

export async function channels(args: Args, context: ToolContext) {
  const count = checkNumber(args.count, "count", 1, 8, true);
  checkSampleBudget(context.current.sound.length, count);
  await context.changeChannels(changeChannelsLabel, count);
  return automationState(context);
}

const historyActions = ["list", "undo", "redo", "jump"] as const;

export async function history(args: Args, context: ToolContext) {
  const action = checkChoice(given(args, "action", "list"), historyActions, "history action");
  if (action !== "list") {
    context.stop();
    const states = context.current.history.states.length;
    if (action === "jump") {
      const index = checkNumber(args.index, "index", 0, states - 1, true);
      context.current.history.jumpTo(index);
    } else {
      await context.call(action);
    }
  }
  return automationState(context);
}
