/**
 * Which action controls are enabled, worked out from a plain summary of the editor's state so the
 * rules can be checked without a page. `updateActionStates` applies the answers to the controls.
 */
import { hasSelection } from "../../engine/documentEdits";
import { maxLayers, type Layer } from "../../engine/layer";
import { canMergeLayers } from "../../engine/layerEdits";
import type { SelectionRange } from "../../engine/history";
import type { Sound } from "../../engine/sound";

/** What the enable rules read of the editor. */
export interface ActionStateInput {
  readonly layers: readonly Layer[];
  readonly activeIndex: number;
  readonly sel: SelectionRange;
  readonly clipboard: Sound | null;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  readonly recording: boolean;
}

type Rule = (input: ActionStateInput) => boolean;

const sound = (input: ActionStateInput) => input.layers[input.activeIndex].sound;
const selected: Rule = (input) => hasSelection(input.sel);
const hasSound: Rule = (input) => sound(input).length > 0;
const always: Rule = () => true;

/** The rules by action name; every control carrying the action follows its rule. */
export const actionRules: Readonly<Record<string, Rule>> = Object.freeze({
  cut: selected,
  copy: selected,
  delete: selected,
  trim: selected,
  "silence-selection": selected,
  "zoom-selection": selected,
  paste: (input) => input.clipboard !== null,
  amplify: hasSound,
  normalize: hasSound,
  "fade-in": hasSound,
  "fade-out": hasSound,
  reverse: hasSound,
  "select-all": hasSound,
  "prepare-clip": hasSound,
  "analyze-sound": hasSound,
  play: (input) => input.layers.some((layer) => layer.enabled && layer.sound.length > 0),
  "add-audio-layer": (input) => input.layers.length < maxLayers,
  "remove-audio-layer": (input) => input.layers.length > 1,
  "merge-audio-layers": (input) => canMergeLayers(input.layers),
  "make-mono": (input) => sound(input).channelCount > 1,
  "make-stereo": (input) => sound(input).channelCount !== 2,
  undo: (input) => input.canUndo,
  redo: (input) => input.canRedo,
  "zoom-in": always,
  "zoom-out": always,
  "zoom-fit": always,
});

/** The rules of controls found by id rather than by action. */
export const controlRules: Readonly<Record<string, Rule>> = Object.freeze({
  "menubar-undo": actionRules.undo,
  "history-undo": actionRules.undo,
  "menubar-redo": actionRules.redo,
  "history-redo": actionRules.redo,
  "sel-start": hasSound,
  "sel-end": hasSound,
  "sel-length": hasSound,
  "audio-layer": always,
  "audio-layer-enabled": always,
  "bit-depth": always,
  "zoom-slider": always,
  "zoom-in-btn": always,
  "zoom-out-btn": always,
});

/** Whether a rule allows its controls now; every ruled control is disabled while recording. */
export function ruleAllows(rule: Rule, input: ActionStateInput): boolean {
  return !input.recording && rule(input);
}
