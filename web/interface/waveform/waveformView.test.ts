// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Sound } from "../../engine/sound";
import { WaveformView, type LivePeaksView } from "./waveformView";

/** A view whose stage is `width` × 300 CSS px. */
function makeView(width = 1000): WaveformView {
  const stage = document.createElement("div");
  const spacer = document.createElement("div");
  const canvas = document.createElement("canvas");
  spacer.append(canvas);
  stage.append(spacer);
  document.body.append(stage);
  Object.defineProperty(stage, "clientWidth", { value: width });
  Object.defineProperty(stage, "clientHeight", { value: 300 });
  return new WaveformView({ stage, spacer, canvas });
}

const silent = (frames: number, rate = 1000) => new Sound(rate, [new Float32Array(frames)]);

let view: WaveformView;
beforeEach(() => {
  document.body.innerHTML = "";
  view = makeView();
});

describe("fit and zoom", () => {
  it("fits a 10-frame sound at 32 px per frame", () => {
    view.setSound(silent(10));
    expect(view.spp).toBe(1 / 32);
    expect(view.fitted).toBe(true);
  });

  it("fits a long sound with 40 px to spare and sizes the spacer", () => {
    view.setSound(silent(96000));
    expect(view.spp).toBe(100);
    expect(view.spacer.style.width).toBe("1000px");
  });

  it("zooms between 1/64 spp and the fit, around the anchor", () => {
    view.setSound(silent(96000));
    view.zoomBy(4, 500);
    expect(view.fitted).toBe(false);
    expect(view.spp).toBe(25);
    expect(view.viewStart + 500 * 25).toBeCloseTo(500 * 100);
    view.zoom(1e-6);
    expect(view.spp).toBe(1 / 64);
    view.zoom(1e6);
    expect(view.spp).toBe(100);
    view.fit();
    expect(view.fitted).toBe(true);
    expect(view.viewStart).toBe(0);
  });

  it("zooms to a range with 20 px before and 40 px after it", () => {
    view.setSound(silent(96000));
    view.zoomTo(10000, 19400);
    expect(view.spp).toBe(10);
    expect(view.xOf(10000)).toBeCloseTo(20);
    expect(view.xOf(19400)).toBeCloseTo(960);
    view.zoomTo(500, 500);
    expect(view.spp).toBe(10);
  });

  it("keeps a free zoom when another sound comes, but never wider than its fit", () => {
    view.setSound(silent(96000));
    view.zoom(50);
    view.setSound(silent(9600));
    expect(view.fitted).toBe(false);
    expect(view.spp).toBe(10);
  });
});

describe("scrolling", () => {
  it("scrolls to frames within the timeline and reports every change", () => {
    const onView = vi.fn();
    view.setSound(silent(96000));
    view.zoom(10, 0);
    view.onView = onView;
    view.scrollTo(50000);
    expect(view.viewStart).toBe(50000);
    expect(view.expectedScroll).toBe(5000);
    view.scrollTo(1e9);
    expect(view.viewStart).toBe(96000 - 960 * 10);
    expect(onView).toHaveBeenCalledTimes(2);
  });

  it("follows the stage's own scrolling but not the offsets it set itself", () => {
    const onView = vi.fn();
    view.setSound(silent(96000));
    view.zoom(10, 0);
    view.onView = onView;
    view.stage.scrollLeft = view.expectedScroll;
    view.fromScroll();
    expect(onView).not.toHaveBeenCalled();
    view.stage.scrollLeft = 3000;
    view.fromScroll();
    expect(view.viewStart).toBe(30000);
    expect(onView).toHaveBeenCalledTimes(1);
  });

  it("scrolls with the wheel by the larger delta times spp, and zooms with Ctrl", () => {
    view.setSound(silent(96000));
    view.zoom(10, 0);
    const wheel = new WheelEvent("wheel", { deltaX: 5, deltaY: 30, cancelable: true });
    view.wheel(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(view.viewStart).toBe(300);
    const zoomWheel = new WheelEvent("wheel", { deltaY: 400, clientX: 0 });
    Object.defineProperty(zoomWheel, "ctrlKey", { value: true });
    view.wheel(zoomWheel);
    expect(view.spp).toBeCloseTo(10 / Math.exp(-1));
  });

  it("leaves the wheel alone without a sound", () => {
    const wheel = new WheelEvent("wheel", { deltaY: 30, cancelable: true });
    view.wheel(wheel);
    expect(wheel.defaultPrevented).toBe(false);
  });

  it.each([
    ["inside the margins: nothing", 5000, false, 0],
    ["beyond the right edge: centred", 20000, false, 20000 - 5000],
    ["beyond the right edge, following: 20 px from the left", 20000, true, 20000 - 200],
  ])("reveals a frame %s", (_name, frame, follow, start) => {
    view.setSound(silent(96000));
    view.zoom(10, 0);
    view.reveal(frame, follow);
    expect(view.viewStart).toBe(start);
  });
});

describe("selection", () => {
  it("orders the ends and reports whether the gesture is final", () => {
    const onSelect = vi.fn();
    view.setSound(silent(1000));
    view.onSelect = onSelect;
    view.select(300, 100, false);
    expect(view.sel).toEqual({ start: 100, end: 300 });
    expect(onSelect).toHaveBeenLastCalledWith(
      { start: 100, end: 300 },
      { final: false, first: false },
    );
    view.canvas.dispatchEvent(new MouseEvent("dblclick"));
    expect(onSelect).toHaveBeenLastCalledWith(
      { start: 0, end: 1000 },
      { final: true, first: true },
    );
  });
});

describe("recording", () => {
  const take = (seconds: number): LivePeaksView => ({
    sampleRate: 1000,
    length: seconds * 1000,
    channelCount: 1,
    channels: [{ min: [], max: [] }],
  });

  it("shows ten seconds across the width, keeps the take's end in view, and restores the view after", () => {
    view.setSound(silent(96000));
    view.zoom(20, 0);
    view.scrollTo(4000);
    view.beginRecording(take(5));
    expect(view.spp).toBeCloseTo(10000 / 960);
    expect(view.viewStart).toBe(0);
    const peaks = take(25);
    view.recording = peaks;
    view.updateRecording();
    expect(view.viewStart).toBeCloseTo(25000 - 10000);
    // No selection, no zoom and no wheel scrolling while recording.
    view.select(1, 2, true);
    view.zoom(1);
    const wheel = new WheelEvent("wheel", { deltaY: 30, cancelable: true });
    view.wheel(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(view.sel).toEqual({ start: 0, end: 0 });
    expect(view.spp).toBeCloseTo(10000 / 960);
    view.endRecording();
    expect(view.spp).toBe(20);
    expect(view.viewStart).toBe(4000);
    expect(view.fitted).toBe(false);
  });
});

describe("repaints", () => {
  it("coalesce into one paint per animation frame", async () => {
    const paint = vi.spyOn(view, "paint");
    view.setSound(silent(1000));
    view.draw();
    view.draw();
    view.select(1, 5, true);
    await new Promise((done) => requestAnimationFrame(() => done(undefined)));
    await new Promise((done) => setTimeout(done, 30));
    expect(paint).toHaveBeenCalledTimes(1);
  });
});
