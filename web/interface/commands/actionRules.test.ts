import { describe, expect, it } from "vitest";
import type { Layer } from "../../engine/layer";
import { Sound } from "../../engine/sound";
import { actionRules, controlRules, ruleAllows, type ActionStateInput } from "./actionRules";
import { macShortcutLabel, shortcutAction } from "./shortcutKeys";

const sound = (length: number, channels = 2) =>
  new Sound(
    44100,
    Array.from({ length: channels }, () => new Float32Array(length)),
  );
const layer = (length: number, enabled = true, channels = 2): Layer => ({
  name: "Audio",
  enabled,
  sound: sound(length, channels),
});

const base: ActionStateInput = {
  layers: [layer(100)],
  activeIndex: 0,
  sel: { start: 10, end: 10 },
  clipboard: null,
  canUndo: false,
  canRedo: false,
  recording: false,
};

const enabled = (input: Partial<ActionStateInput>) => {
  const merged = { ...base, ...input };
  const all = { ...actionRules, ...controlRules };
  return Object.fromEntries(
    Object.entries(all).map(([name, rule]) => [name, ruleAllows(rule, merged)]),
  );
};

const selectionActions = ["cut", "copy", "delete", "trim", "silence-selection", "zoom-selection"];
const soundActions = [
  "amplify",
  "normalize",
  "fade-in",
  "fade-out",
  "reverse",
  "select-all",
  "prepare-clip",
  "analyze-sound",
];

describe("action enable rules", () => {
  it.each([
    ["a cursor", { start: 10, end: 10 }, false],
    ["a selection", { start: 10, end: 20 }, true],
  ])("selection actions with %s", (_, sel, expected) => {
    const states = enabled({ sel });
    for (const name of selectionActions) expect([name, states[name]]).toEqual([name, expected]);
  });

  it("an empty document disables the sound actions, Play and the selection inputs", () => {
    const states = enabled({ layers: [layer(0)], sel: { start: 0, end: 0 } });
    for (const name of [...soundActions, "play", "sel-start", "sel-end", "sel-length"]) {
      expect([name, states[name]]).toEqual([name, false]);
    }
    for (const name of ["zoom-in", "zoom-out", "zoom-fit", "bit-depth", "audio-layer"]) {
      expect([name, states[name]]).toEqual([name, true]);
    }
  });

  it("paste follows the clipboard, whichever tab filled it", () => {
    expect(enabled({ clipboard: null }).paste).toBe(false);
    expect(enabled({ clipboard: sound(5, 1), layers: [layer(0)] }).paste).toBe(true);
  });

  it.each([
    ["one layer", [layer(10)], [true, false, false]],
    ["two layers", [layer(10), layer(5)], [true, true, true]],
    ["two muted layers", [layer(10, false), layer(5, false)], [true, true, false]],
    ["128 layers", Array.from({ length: 128 }, () => layer(1)), [false, true, true]],
  ])("layer actions with %s", (_, layers, [add, remove, merge]) => {
    const states = enabled({ layers });
    expect(states["add-audio-layer"]).toBe(add);
    expect(states["remove-audio-layer"]).toBe(remove);
    expect(states["merge-audio-layers"]).toBe(merge);
  });

  it("play needs an enabled layer with sound, not necessarily the edited one", () => {
    expect(enabled({ layers: [layer(0), layer(5)] }).play).toBe(true);
    expect(enabled({ layers: [layer(5, false), layer(0)], activeIndex: 1 }).play).toBe(false);
  });

  it.each([
    [1, false, true],
    [2, true, false],
    [8, true, true],
  ])("%d channels: make mono %s, make stereo %s", (channels, mono, stereo) => {
    const states = enabled({ layers: [layer(4, true, channels)] });
    expect(states["make-mono"]).toBe(mono);
    expect(states["make-stereo"]).toBe(stereo);
  });

  it("undo and redo buttons follow the history", () => {
    const states = enabled({ canUndo: true, canRedo: false });
    expect([states.undo, states["menubar-undo"], states["history-undo"]]).toEqual([
      true,
      true,
      true,
    ]);
    expect([states.redo, states["menubar-redo"], states["history-redo"]]).toEqual([
      false,
      false,
      false,
    ]);
  });

  it("recording disables every ruled control", () => {
    const states = enabled({
      recording: true,
      sel: { start: 1, end: 50 },
      clipboard: sound(1),
      canUndo: true,
      canRedo: true,
    });
    expect(Object.entries(states).filter(([, on]) => on)).toEqual([]);
  });
});

describe("shortcuts", () => {
  it.each([
    ["z", false, "undo"],
    ["Z", true, "redo"],
    ["y", false, "redo"],
    ["S", true, "save-as"],
    ["I", true, "import"],
    ["i", false, null],
    ["O", true, null],
    ["Y", true, null],
    ["+", true, "zoom-in"],
    ["=", false, "zoom-in"],
    ["-", false, "zoom-out"],
    ["1", false, "zoom-in"],
    ["3", false, "zoom-out"],
    ["e", false, "zoom-selection"],
    ["q", false, null],
    ["constructor", false, null],
  ])("Ctrl+%s (shift %s) runs %s", (key, shift, action) => {
    expect(shortcutAction(key, shift)).toBe(action);
  });

  it.each([
    ["Ctrl+Shift+S", "MacIntel", "⇧⌘S"],
    ["Undo (Ctrl+Z)", "MacIntel", "Undo (⌘Z)"],
    ["Ctrl+Shift+S", "Linux x86_64", "Ctrl+Shift+S"],
    ["Del", "MacIntel", "Del"],
  ])("%s on %s reads %s", (text, platform, label) => {
    expect(macShortcutLabel(text, platform)).toBe(label);
  });
});
