import { describe, expect, it } from "vitest";
import {
  choosePlayRange,
  playedPosition,
  stopOutcome,
  volumeGain,
  wholeFrames,
} from "./playbackRange";

describe("playedPosition", () => {
  it.each([
    ["at the start", 0, 100],
    ["half a second in", 0.5, 100 + 22050],
    ["before the clock moved", -0.01, 100],
    ["past the end", 10, 44200],
  ])("%s", (_name, elapsed, expected) => {
    expect(playedPosition({ start: 100, end: 44200 }, elapsed, 44100)).toBe(expected);
  });
});

describe("choosePlayRange", () => {
  it.each([
    [
      "a selection plays exactly its frames",
      { start: 100, end: 200 },
      null,
      { start: 100, end: 200 },
    ],
    [
      "a selection past the end stops at the end",
      { start: 900, end: 1500 },
      null,
      { start: 900, end: 1000 },
    ],
    [
      "a selection wholly past the end plays the whole sound",
      { start: 1200, end: 1500 },
      null,
      { start: 0, end: 1000 },
    ],
    [
      "a selection ignores a paused position",
      { start: 100, end: 200 },
      500.5,
      { start: 100, end: 200 },
    ],
    ["the cursor plays to the end", { start: 250, end: 250 }, null, { start: 250, end: 1000 }],
    [
      "a pause resumes at its exact frame",
      { start: 250, end: 250 },
      660.25,
      { start: 660.25, end: 1000 },
    ],
    [
      "the cursor at the end plays the whole sound",
      { start: 1000, end: 1000 },
      null,
      { start: 0, end: 1000 },
    ],
    [
      "a pause at the end plays the whole sound",
      { start: 0, end: 0 },
      1000,
      { start: 0, end: 1000 },
    ],
  ])("%s", (_name, sel, paused, expected) => {
    expect(choosePlayRange(1000, sel, paused)).toEqual(expected);
  });
});

describe("wholeFrames", () => {
  it.each([
    [
      { start: 100, end: 200 },
      { first: 100, count: 100 },
    ],
    [
      { start: 660.75, end: 1000 },
      { first: 660, count: 340 },
    ],
    [
      { start: 10.2, end: 10.7 },
      { first: 10, count: 0 },
    ],
  ])("%o copies %o", (range, expected) => {
    expect(wholeFrames(range)).toEqual(expected);
  });
});

describe("stopOutcome", () => {
  it.each([
    [
      "a pause without a selection keeps the exact position",
      true,
      66150.7,
      false,
      66150.7,
      66150.7,
    ],
    ["a pause while a selection plays forgets the position", true, 150.5, true, null, null],
    ["a stop forgets the position", false, 66150.7, false, null, null],
    ["a pause with nothing playing keeps nothing", true, null, false, null, null],
  ])("%s", (_name, pause, position, selected, cursor, paused) => {
    expect(stopOutcome(pause, position, selected)).toEqual({ cursor, pausedPosition: paused });
  });
});

describe("volumeGain", () => {
  it.each([
    [80, 0.64],
    [50, 0.25],
    [100, 1],
    [0, 0],
    [150, 1],
    [Number.NaN, 0],
  ])("slider %d gives gain %d", (value, gain) => {
    expect(volumeGain(value)).toBeCloseTo(gain, 12);
  });
});
