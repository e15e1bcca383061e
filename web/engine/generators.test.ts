import { describe, expect, it } from "vitest";
import { generateSilence, generateTone, toneShapes } from "./generators";

describe("tone shapes", () => {
  it.each([
    ["square", [1, 1, -1, -1]],
    ["sawtooth", [-1, -0.5, 0, 0.5]],
    ["triangle", [-1, 0, 1, 0]],
  ])("a %s at 1 Hz sampled at 4 Hz", (waveform, expected) => {
    const tone = generateTone({
      sampleRate: 4,
      channelCount: 1,
      waveform,
      frequency: 1,
      amplitude: 1,
      seconds: 1,
    });
    expect(Array.from(tone.channels[0])).toEqual(expected);
  });

  it("gives a sine for the sine and for unknown names", () => {
    const sine = generateTone({ sampleRate: 8000, channelCount: 1, seconds: 0.01 });
    sine.channels[0].forEach((v, i) =>
      expect(v).toBe(Math.fround(0.8 * Math.sin(2 * Math.PI * ((i * 440) / 8000)))),
    );
    for (const waveform of ["noise", "toString", "__proto__", "Sine"]) {
      const other = generateTone({ sampleRate: 8000, channelCount: 1, seconds: 0.01, waveform });
      expect(other.channels[0]).toEqual(sine.channels[0]);
    }
  });

  it("keeps every shape within −1..1 over many phases", () => {
    for (const shape of Object.values(toneShapes)) {
      for (let x = 0; x < 5; x += 0.0137) {
        expect(Math.abs(shape(x))).toBeLessThanOrEqual(1);
      }
    }
  });
});

describe("generateTone", () => {
  it.each([
    [1, 8000, 8000],
    [0.0000625, 8000, 1],
    [0, 44100, 0],
    [2.5 / 44100, 44100, 3],
  ])("%s seconds at %s Hz give %s frames", (seconds, sampleRate, frames) => {
    expect(generateTone({ sampleRate, channelCount: 2, seconds }).length).toBe(frames);
  });

  it("uses one buffer for every channel", () => {
    const tone = generateTone({ sampleRate: 8000, channelCount: 8, seconds: 0.1 });
    expect(tone.channelCount).toBe(8);
    expect(new Set(tone.channels).size).toBe(1);
  });

  it.each([
    ["a rate of 0", { sampleRate: 0, channelCount: 2 }],
    ["nine channels", { sampleRate: 8000, channelCount: 9 }],
    ["no channels", { sampleRate: 8000, channelCount: 0 }],
    ["negative seconds", { sampleRate: 8000, channelCount: 1, seconds: -1 }],
    ["NaN seconds", { sampleRate: 8000, channelCount: 1, seconds: NaN }],
    ["infinite seconds", { sampleRate: 8000, channelCount: 1, seconds: Infinity }],
  ])("fails for %s", (_, request) => {
    expect(() => generateTone(request)).toThrow(new Error("Invalid sound"));
    expect(() => generateSilence(request)).toThrow(new Error("Invalid sound"));
  });
});

describe("generateSilence", () => {
  it("makes one shared zero buffer of a second by default", () => {
    const silence = generateSilence({ sampleRate: 44100, channelCount: 2 });
    expect([silence.sampleRate, silence.length]).toEqual([44100, 44100]);
    expect(silence.channels[0]).toBe(silence.channels[1]);
    expect(silence.peak()).toBe(0);
  });
});
