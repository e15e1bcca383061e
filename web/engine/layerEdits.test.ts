import { describe, expect, it } from "vitest";
import type { EditableDocument } from "./documentEdits";
import { maxLayers, type Layer } from "./layer";
import {
  addLayerEdit,
  isUntouched,
  layerEnabledEdit,
  mergeLayersEdit,
  removeLayerEdit,
} from "./layerEdits";
import { Sound } from "./sound";

const tone = (value: number, length = 4, sampleRate = 8000, channelCount = 1) =>
  new Sound(
    sampleRate,
    Array.from({ length: channelCount }, () => new Float32Array(length).fill(value)),
  );

const layer = (name: string, sound = tone(0.5), enabled = true): Layer => ({
  name,
  enabled,
  sound,
});

const layersOf = (count: number) => Array.from({ length: count }, (_, i) => layer(`L${i}`));

const doc = (layers: Layer[], activeIndex = 0): EditableDocument => ({
  layers,
  activeIndex,
  sel: { start: 1, end: 3 },
});

describe("adding a layer", () => {
  it.each([
    ["one layer", 1, 2],
    ["127 layers", 127, 128],
  ])("to %s appends it and edits it", (_, count, after) => {
    const before = layersOf(count);
    const edit = addLayerEdit(doc(before), layer("New"), false)!;
    expect(edit.label).toBe("Add audio layer");
    expect(edit.layers.length).toBe(after);
    expect(edit.layers.slice(0, count)).toEqual(before);
    expect(edit.activeIndex).toBe(after - 1);
    expect(edit.sel).toEqual({ start: 0, end: 0 });
  });

  it("to a document holding 128 layers does nothing", () => {
    expect(addLayerEdit(doc(layersOf(maxLayers)), layer("New"), false)).toBeNull();
  });

  it("to an untouched document replaces its empty layer", () => {
    const fresh = doc([layer("Audio", Sound.empty())]);
    expect(isUntouched(fresh, "", false)).toBe(true);
    const edit = addLayerEdit(fresh, layer("take"), true)!;
    expect(edit.layers.map((l) => l.name)).toEqual(["take"]);
    expect(edit.activeIndex).toBe(0);
  });

  it.each([
    ["a named document", [layer("Audio", Sound.empty())], "song", false],
    ["a document with undo steps", [layer("Audio", Sound.empty())], "", true],
    ["a document with sound", [layer("Audio")], "", false],
    ["two empty layers", [layer("A", Sound.empty()), layer("B", Sound.empty())], "", false],
  ])("%s is not untouched", (_, layers, name, canUndo) => {
    expect(isUntouched(doc(layers), name, canUndo)).toBe(false);
  });
});

describe("removing a layer", () => {
  it.each([
    ["the first of three", 3, 0, ["L1", "L2"], 0],
    ["the middle of three", 3, 1, ["L0", "L2"], 1],
    ["the last of three", 3, 2, ["L0", "L1"], 1],
    ["the last of 128", 128, 127, null, 126],
  ])("%s edits its neighbour", (_, count, active, names, next) => {
    const edit = removeLayerEdit(doc(layersOf(count), active))!;
    expect(edit.label).toBe("Remove audio layer");
    expect(edit.layers.length).toBe(count - 1);
    if (names) expect(edit.layers.map((l) => l.name)).toEqual(names);
    expect(edit.activeIndex).toBe(next);
    expect(edit.sel).toEqual({ start: 0, end: 0 });
  });

  it("leaves the only layer alone", () => {
    expect(removeLayerEdit(doc(layersOf(1)))).toBeNull();
  });
});

describe("merging layers", () => {
  it("averages two enabled layers of different rates at the first layer's rate", () => {
    const a = layer("A", tone(0.5, 4, 8000));
    const b = layer("B", tone(0.25, 8, 16000, 2));
    const edit = mergeLayersEdit(doc([a, b], 1))!;
    expect(edit.label).toBe("Merge audio layers");
    expect(edit.layers.length).toBe(1);
    const mix = edit.layers[0];
    expect(mix.name).toBe("Mix");
    expect(mix.enabled).toBe(true);
    expect(mix.sound.sampleRate).toBe(8000);
    expect(mix.sound.channelCount).toBe(2);
    expect(Array.from(mix.sound.channels[1])).toEqual([0.375, 0.375, 0.375, 0.375]);
    expect(edit.activeIndex).toBe(0);
    expect(edit.sel).toEqual({ start: 0, end: 0 });
  });

  it("drops muted layers from the mix", () => {
    const edit = mergeLayersEdit(
      doc([layer("A", tone(0.5)), layer("B", tone(0.1), false), layer("C", tone(0.25))]),
    )!;
    expect(Array.from(edit.layers[0].sound.channels[0])).toEqual([0.375, 0.375, 0.375, 0.375]);
  });

  it.each([
    ["one layer", [layer("A")]],
    ["only muted layers", [layer("A", tone(1), false), layer("B", tone(1), false)]],
  ])("does nothing with %s", (_, layers) => {
    expect(mergeLayersEdit(doc(layers))).toBeNull();
  });

  it("merges 128 layers into one", () => {
    const edit = mergeLayersEdit(doc(layersOf(maxLayers)))!;
    expect(edit.layers.length).toBe(1);
    expect(edit.layers[0].sound.channels[0][0]).toBeCloseTo(0.5, 5);
  });
});

describe("muting and including", () => {
  it.each([
    [false, "Mute audio layer"],
    [true, "Enable audio layer"],
  ])("enabled %s reads %s and replaces only the edited layer", (enabled, label) => {
    const before = layersOf(3);
    const edit = layerEnabledEdit(doc(before, 1), enabled);
    expect(edit.label).toBe(label);
    expect(edit.layers[0]).toBe(before[0]);
    expect(edit.layers[2]).toBe(before[2]);
    expect(edit.layers[1]).not.toBe(before[1]);
    expect(edit.layers[1]).toEqual({ ...before[1], enabled });
    expect(before[1].enabled).toBe(true);
    expect(edit.activeIndex).toBe(1);
    expect(edit.sel).toEqual({ start: 1, end: 3 });
  });
});
