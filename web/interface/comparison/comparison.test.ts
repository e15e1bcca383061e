import { describe, expect, it } from "vitest";
import type { Layer } from "../../engine/layer";
import { Sound } from "../../engine/sound";
import {
  chooseReference,
  comparisonPlayhead,
  comparisonState,
  documentDuration,
  syncedPlace,
  timelineSeconds,
  type ComparedDocument,
} from "./comparison";

const silent = (seconds: number, rate = 1000) =>
  new Sound(rate, [new Float32Array(Math.round(seconds * rate))]);

/** A document of layers given as [seconds, enabled], editing the layer at `active`. */
function doc(layers: [number, boolean][], active = 0, rate = 1000): ComparedDocument {
  const list: Layer[] = layers.map(([seconds, enabled], i) => ({
    name: `L${i}`,
    enabled,
    sound: silent(seconds, rate),
  }));
  return { layers: list, sound: list[active].sound };
}

const single = (seconds: number, rate = 1000) => doc([[seconds, true]], 0, rate);

describe("documentDuration", () => {
  it.each([
    ["one layer", doc([[2, true]]), 2],
    [
      "a longer enabled layer",
      doc([
        [1, true],
        [3, true],
      ]),
      3,
    ],
    [
      "a longer muted layer does not count",
      doc([
        [1, true],
        [3, false],
      ]),
      1,
    ],
    [
      "the edited layer counts even when muted",
      doc(
        [
          [1, true],
          [4, false],
        ],
        1,
      ),
      4,
    ],
    ["an empty document", doc([[0, true]]), 0],
  ])("%s", (_, document, seconds) => {
    expect(documentDuration(document)).toBe(seconds);
  });
});

describe("chooseReference", () => {
  const a = single(1);
  const empty1 = single(0);
  const b = single(2);
  const empty2 = single(0);
  const current = single(3);
  const all = [a, empty1, b, empty2, current];

  it.each([
    ["keeps a reference that is still another open document", all, a, a],
    ["replaces a closed reference by the last other one with sound", all, single(5), b],
    ["never keeps the edited document itself", all, current, b],
    ["picks when there was none", all, null, b],
    ["takes the last empty one when no other has sound", [empty1, current, empty2], null, empty2],
    ["has none without other documents", [current], a, null],
  ])("%s", (_, documents, reference, expected) => {
    expect(chooseReference(current, documents, reference)).toBe(expected);
  });
});

describe("timelineSeconds", () => {
  it("spans the longer document while both are shown, else the edited one", () => {
    const short = single(1);
    const long = doc([
      [0.5, true],
      [4, true],
    ]);
    expect(timelineSeconds(true, short, long)).toBe(4);
    expect(timelineSeconds(true, long, short)).toBe(4);
    expect(timelineSeconds(false, short, long)).toBe(1);
    expect(timelineSeconds(true, short, null)).toBe(1);
  });
});

describe("positions across rates", () => {
  it("keeps seconds per pixel and the start time between 44100 and 48000 Hz", () => {
    const main = { spp: 441, fitted: false, viewStart: 44100 };
    const other = syncedPlace(main, 44100, 48000);
    expect(other).toEqual({ spp: 480, fitted: false, viewStart: 48000 });
    expect(other.spp / 48000).toBeCloseTo(main.spp / 44100, 12);
    expect(syncedPlace(other, 48000, 44100).viewStart).toBeCloseTo(44100, 9);
    expect(syncedPlace({ spp: 10, fitted: true, viewStart: 0 }, 8000, 8000).fitted).toBe(true);
  });

  it.each([
    [44100, 48000, 44100, 48000],
    [22050, 22050, 44100, 11025],
    [500, null, 1000, 0.5],
  ])(
    "edited frame %d in a %s Hz comparison beside %d Hz is frame %d",
    (frame, rate, edited, expected) => {
      expect(comparisonPlayhead(frame, rate, edited)).toBeCloseTo(expected, 9);
    },
  );

  it("clears the playhead", () => {
    expect(comparisonPlayhead(null, 48000, 44100)).toBeNull();
  });
});

describe("comparisonState", () => {
  const d0 = single(1, 44100);
  const d1 = single(2, 48000);
  const d2 = single(3, 44100);
  const documents = [d0, d1, d2];
  const view = { viewStart: 22050, spp: 441 };

  function state(
    enabled: boolean,
    excluded: ComparedDocument[] = [],
    recording = false,
    reference: ComparedDocument | null = d1,
  ) {
    return comparisonState({
      enabled,
      recording,
      documents,
      current: d2,
      reference,
      isIncluded: (d) => !excluded.includes(d),
      view,
    });
  }

  it("reports in the agreed key order, times in seconds of the edited sound", () => {
    const reported = state(true);
    expect(Object.keys(reported)).toEqual([
      "enabled",
      "visible",
      "reference_sound",
      "playback_sounds",
      "start",
      "seconds_per_pixel",
    ]);
    expect(reported).toEqual({
      enabled: true,
      visible: true,
      reference_sound: 1,
      playback_sounds: [2, 1],
      start: 0.5,
      seconds_per_pixel: 0.01,
    });
  });

  it.each([
    ["both included", true, [], [2, 1]],
    ["the edited one left out", true, [d2], [1]],
    ["the reference left out", true, [d1], [2]],
    ["both left out", true, [d1, d2], []],
    ["off: the edited one alone, whatever its box", false, [d2], [2]],
  ])("plays %s", (_, enabled, excluded, expected) => {
    expect(state(enabled, excluded).playback_sounds).toEqual(expected);
  });

  it("names no reference when off and is hidden, not off, while recording", () => {
    expect(state(false).reference_sound).toBeNull();
    expect(state(false).visible).toBe(false);
    const recording = state(true, [], true);
    expect(recording.enabled).toBe(true);
    expect(recording.visible).toBe(false);
    expect(recording.reference_sound).toBe(1);
  });
});
