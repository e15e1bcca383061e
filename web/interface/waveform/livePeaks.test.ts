import { describe, expect, it } from "vitest";
import { LivePeaks } from "./livePeaks";

const ramp = (from: number, frames: number, scale = 1): Float32Array =>
  Float32Array.from({ length: frames }, (_, i) => (from + i) * scale);

describe("LivePeaks", () => {
  it("keeps one minimum and maximum per 256 frames across blocks", () => {
    const peaks = new LivePeaks(48000);
    peaks.append([ramp(0, 300)]);
    peaks.append([ramp(300, 300)]);
    expect(peaks.length).toBe(600);
    expect(peaks.channelCount).toBe(1);
    expect(peaks.channels[0].min).toEqual([0, 256, 512]);
    expect(peaks.channels[0].max).toEqual([255, 511, 599]);
  });

  it("adds a channel as a copy of channel 0, and feeds missing channels from channel 0", () => {
    const peaks = new LivePeaks(44100);
    peaks.append([ramp(1, 256, -1)]);
    peaks.append([ramp(0, 256, 0.5), ramp(0, 256, 2)]);
    peaks.append([ramp(0, 10, 100)]);
    expect(peaks.channelCount).toBe(2);
    expect(peaks.channels[0].min).toEqual([-256, 0, 0]);
    expect(peaks.channels[0].max).toEqual([-1, 127.5, 900]);
    expect(peaks.channels[1].min).toEqual([-256, 0, 0]);
    expect(peaks.channels[1].max).toEqual([-1, 510, 900]);
    expect(peaks.length).toBe(522);
  });

  it("ignores a block without channels", () => {
    const peaks = new LivePeaks(44100);
    peaks.append([]);
    expect(peaks.length).toBe(0);
    expect(peaks.channelCount).toBe(0);
  });
});
