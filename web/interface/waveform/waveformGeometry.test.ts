import { describe, expect, it } from "vitest";
import {
  anchoredViewStart,
  clampSpp,
  clampViewStart,
  extendAnchor,
  maxSppFor,
  minSpp,
  revealStart,
  scrollMapping,
  scrollOffsetFor,
  viewStartForOffset,
  rulerTicks,
  scrollScale,
  sliderPosition,
  sliderSpp,
  spacerWidth,
  timelineFrames,
  zoomReadout,
} from "./waveformGeometry";

describe("zoom limits", () => {
  it("fits a 10-frame sound in 1000 px at 1/32 spp, not at its geometric fit", () => {
    expect(maxSppFor(10, 1000)).toBe(1 / 32);
  });
  it("fits a long sound with 40 px to spare", () => {
    expect(maxSppFor(96000, 1000)).toBe(100);
  });
  it("stops zooming at 1/64 and at the fit", () => {
    expect(clampSpp(1 / 1000, 100)).toBe(minSpp);
    expect(clampSpp(5000, 100)).toBe(100);
  });
  it("uses 64 spp for an empty timeline", () => {
    expect(maxSppFor(0, 1000)).toBe(64);
  });
  it("takes the shared timeline except while recording", () => {
    expect(timelineFrames(100, 2, 1000, false)).toBe(2000);
    expect(timelineFrames(100, 2, 1000, true)).toBe(100);
    expect(timelineFrames(null, 1, null, false)).toBe(44100);
  });
});

describe("scrolling", () => {
  it("scrolls unscaled up to 8,000,000 px and through a scale beyond", () => {
    expect(scrollScale(8_000_000)).toBe(1);
    expect(scrollScale(16_000_000)).toBe(0.5);
    expect(spacerWidth(1000, 16_000_000 - 40, 1)).toBe(8_000_000);
  });
  it("maps offsets one px per spp frames while unscaled", () => {
    const m = scrollMapping(100_000, 1000, 10);
    expect(m.scale).toBe(1);
    expect(scrollOffsetFor(5000, m)).toBe(500);
    expect(viewStartForOffset(500, m)).toBe(5000);
    expect(viewStartForOffset(m.lastOffset, m)).toBe(m.lastStart);
  });
  it("still reaches the timeline's end at the end of a scaled scroll bar", () => {
    const m = scrollMapping(172_800_000, 1400, 1 / 64);
    expect(m.scale).toBeLessThan(1);
    expect(m.lastOffset).toBe(8_000_000 - 1400);
    expect(viewStartForOffset(m.lastOffset, m)).toBe(m.lastStart);
    expect(m.lastStart + (1400 - 40) / 64).toBeCloseTo(172_800_000, 6);
    expect(scrollOffsetFor(m.lastStart, m)).toBe(m.lastOffset);
    expect(scrollOffsetFor(m.lastStart / 2, m)).toBe(Math.round(m.lastOffset / 2));
  });
  it("keeps the timeline's end 40 px before the right edge", () => {
    expect(clampViewStart(1e9, 10000, 1040, 1)).toBe(9000);
    expect(clampViewStart(-5, 10000, 1040, 1)).toBe(0);
    expect(clampViewStart(Number.NaN, 10000, 1040, 1)).toBe(0);
  });
  it("keeps the anchored frame under the anchor", () => {
    const start = anchoredViewStart(1000, 10, 5, 200);
    expect(start + 200 * 5).toBe(1000 + 200 * 10);
  });
});

describe("selection gestures", () => {
  it.each([
    ["nearer the start moves the start", 110, 300],
    ["exactly midway moves the end", 200, 100],
    ["nearer the end moves the end", 290, 100],
  ])("Shift+click %s", (_name, n, anchor) => {
    expect(extendAnchor(n, { start: 100, end: 300 })).toBe(anchor);
  });
});

describe("reveal", () => {
  it("leaves a frame well inside alone, follows 20 px from the left, otherwise centres", () => {
    expect(revealStart(500, 0, 1, 1000, false)).toBeNull();
    expect(revealStart(1500, 0, 1, 1000, true)).toBe(1480);
    expect(revealStart(1500, 0, 1, 1000, false)).toBe(1000);
    expect(revealStart(10, 0, 1, 1000, false)).toBe(-490);
  });
});

describe("ruler", () => {
  it("puts major ticks at least 90 px apart, labelled, with four minor ticks between", () => {
    // 1 s per 100 px: 1 s is the first step at ≥ 90 px.
    const ticks = rulerTicks(0, 441, 44100, 400);
    const major = ticks.filter((t) => t.major);
    expect(major.map((t) => t.x)).toEqual([0, 100, 200, 300, 400]);
    expect(major.map((t) => t.label)).toEqual(["0:00", "0:01", "0:02", "0:03", "0:04"]);
    expect(
      ticks
        .filter((t) => !t.major)
        .slice(0, 4)
        .map((t) => t.x),
    ).toEqual([20, 40, 60, 80]);
  });
  it("labels sub-second steps with decimals", () => {
    const ticks = rulerTicks(0, 4.41, 44100, 200); // 0.1 ms per px → 0.01 s step
    expect(ticks.find((t) => t.major && t.x === 100)?.label).toBe("0:00.01");
  });
});

describe("zoom readout", () => {
  it.each([
    [9.5, "9.5 s in view"],
    [10, "10 s in view"],
    [123.4, "123 s in view"],
    [1, "1.0 s in view"],
    [0.5, "500 ms in view"],
    [0.01, "10 ms in view"],
    [0.0005, "0.5 ms in view"],
  ])("%f seconds read as %s", (seconds, text) => {
    expect(zoomReadout(seconds)).toBe(text);
  });

  it("maps the slider between the fit (0) and the closest zoom (1000)", () => {
    expect(sliderPosition(100, 100)).toBe(0);
    expect(sliderPosition(minSpp, 100)).toBe(1000);
    expect(sliderSpp(0, 100)).toBeCloseTo(100);
    expect(sliderSpp(1000, 100)).toBeCloseTo(minSpp);
    expect(sliderPosition(sliderSpp(437, 100), 100)).toBe(437);
  });
});
