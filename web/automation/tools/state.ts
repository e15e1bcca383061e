/** The editor as agents see it: the value most page tools return. */
import { displayName } from "../../interface/editor/names";
import type { SoundDocument } from "../../interface/editor/editorState";
import { comparisonOf, isPlaying, type ToolContext } from "./context";

export interface SoundSummary {
  index: number;
  name: string;
  dirty: boolean;
  sample_rate: number;
  channels: number;
  samples: number;
  seconds: number;
  bit_depth: number;
}

export interface AutomationState {
  active_sound: number;
  sounds: SoundSummary[];
  selection: { start: number; end: number; start_sample: number; end_sample: number };
  peak: number;
  history: { index: number; entries: string[] };
  clipboard: { seconds: number; channels: number } | null;
  playing: boolean;
  recording: boolean;
  comparison: unknown;
}

function summary(doc: SoundDocument, index: number): SoundSummary {
  const sound = doc.sound;
  return {
    index,
    name: displayName(doc),
    dirty: doc.history.dirty,
    sample_rate: sound.sampleRate,
    channels: sound.channelCount,
    samples: sound.length,
    seconds: sound.duration,
    bit_depth: doc.bitDepth,
  };
}

/** The state snapshot; its members keep this order. */
export function automationState(context: ToolContext): AutomationState {
  const doc = context.current;
  const documents = context.documents;
  const sound = doc.sound;
  const rate = sound.sampleRate;
  const clip = context.clip;
  return {
    active_sound: documents.indexOf(doc),
    sounds: documents.map(summary),
    selection: {
      start: doc.sel.start / rate,
      end: doc.sel.end / rate,
      start_sample: doc.sel.start,
      end_sample: doc.sel.end,
    },
    peak: sound.peak(),
    history: {
      index: doc.history.index,
      entries: doc.history.states.map((state) => state.label),
    },
    clipboard: clip ? { seconds: clip.duration, channels: clip.channelCount } : null,
    playing: isPlaying(context),
    recording: context.recorder != null,
    comparison: comparisonOf(context)?.state() ?? null,
  };
}
