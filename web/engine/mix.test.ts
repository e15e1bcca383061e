import { describe, expect, it } from "vitest";
import type { Layer } from "./layer";
import { mixLayers, mixSounds } from "./mix";
import { Sound } from "./sound";

const filled = (rate: number, length: number, value: number, channels = 1) =>
  new Sound(
    rate,
    Array.from({ length: channels }, () => new Float32Array(length).fill(value)),
  );
const layer = (sound: Sound, enabled = true, name = "Audio"): Layer => ({ name, enabled, sound });

describe("mixSounds", () => {
  it("gives an empty sound of the asked format for no sounds", () => {
    const mix = mixSounds([], 22050, 3);
    expect([mix.sampleRate, mix.channelCount, mix.length]).toEqual([22050, 3, 0]);
  });

  it("returns one sound itself when its format is already right, or conformed otherwise", () => {
    const sound = filled(44100, 10, 0.5, 2);
    expect(mixSounds([sound], 44100, 2)).toBe(sound);
    const mono = mixSounds([sound], 44100, 1);
    expect([mono.channelCount, mono.length, mono.channels[0][3]]).toEqual([1, 10, 0.5]);
  });

  it("averages: frames past the end of the shorter sound hold half of the longer", () => {
    const mix = mixSounds([filled(8000, 100, 0.5), filled(8000, 50, 0.25)], 8000, 1);
    expect(mix.length).toBe(100);
    expect(mix.channels[0][0]).toBe(0.375);
    expect(mix.channels[0][49]).toBe(0.375);
    expect(mix.channels[0][50]).toBe(0.25);
    expect(mix.channels[0][99]).toBe(0.25);
  });

  it("stores each partial sum as 32-bit float", () => {
    const values = [0.1, 0.2, 0.7];
    const mix = mixSounds(
      values.map((v) => filled(8000, 1, v)),
      8000,
      1,
    );
    let expected = 0;
    for (const v of values) expected = Math.fround(expected + Math.fround(v) / 3);
    expect(mix.channels[0][0]).toBe(expected);
  });

  it("converts rates and channel counts before mixing", () => {
    const mix = mixSounds([filled(4000, 2, 1), filled(8000, 4, 0.5, 2)], 8000, 2);
    expect([mix.length, mix.channelCount]).toEqual([4, 2]);
    expect(Array.from(mix.channels[1])).toEqual([0.75, 0.75, 0.75, 0.75]);
  });

  it("passes an estimate of exactly 1 GiB and fails anything larger before converting", () => {
    // A mono 2^24-frame sound mapped to eight channels (one shared buffer, no copy):
    // (2^24 + 2^24) × 8 × 4 = 2^30 bytes.
    const frames = 2 ** 24;
    const sound = new Sound(frames, [new Float32Array(frames)]);
    const mapped = mixSounds([sound], frames, 8);
    expect(mapped.channelCount).toBe(8);
    expect(mapped.channels.every((channel) => channel === sound.channels[0])).toBe(true);
    // One frame more after conversion: refused before resampling, which would take a moment and
    // 64 MiB. The refusal takes a small part of the time one such resampling takes, measured here
    // beside it so that a loaded machine slows both.
    const refusing = performance.now();
    expect(() => mixSounds([sound], frames + 1, 8)).toThrow(
      new Error("The combined sound is too large to mix."),
    );
    const refusal = performance.now() - refusing;
    const resampling = performance.now();
    expect(mixSounds([sound], frames + 1, 1).length).toBe(frames + 1);
    expect(refusal).toBeLessThan((performance.now() - resampling) / 4);
  });

  it("counts the longest sound once more on top of the sum", () => {
    // Two sounds of 2^27 frames: the sum alone is 1 GiB of mono, the longest added makes 1.5 GiB.
    const one = filled(1, 1, 0);
    expect(() => mixSounds([one, one], 2 ** 27, 1)).toThrow(
      "The combined sound is too large to mix.",
    );
  });

  it.each([
    [0, 2],
    [NaN, 2],
    [44100, 0],
    [44100, 9],
  ])("rejects rate %s with %s channels", (rate, count) => {
    expect(() => mixSounds([filled(8000, 4, 0)], rate, count)).toThrow(new Error("Invalid sound"));
  });
});

describe("mixLayers", () => {
  it("gives an empty sound of the first layer's format when every layer is muted or empty", () => {
    const mix = mixLayers([
      layer(filled(22050, 10, 1, 3), false),
      layer(Sound.empty(44100, 2)),
      layer(filled(8000, 10, 1, 1), false),
    ]);
    expect([mix.sampleRate, mix.channelCount, mix.length]).toEqual([22050, 3, 0]);
  });

  it("returns a lone heard layer's sound itself when no conversion is needed", () => {
    const heard = filled(44100, 10, 0.5, 2);
    expect(mixLayers([layer(heard), layer(filled(44100, 10, 1, 2), false)])).toBe(heard);
  });

  it("mixes at the first layer's rate with the largest channel count among heard layers", () => {
    const mix = mixLayers([
      layer(filled(8000, 4, 0.5, 1)),
      layer(filled(16000, 8, 1, 2)),
      layer(filled(8000, 4, 1, 4), false),
    ]);
    expect([mix.sampleRate, mix.channelCount, mix.length]).toEqual([8000, 2, 4]);
    expect(Array.from(mix.channels[0])).toEqual([0.75, 0.75, 0.75, 0.75]);
  });

  it("takes the rate it is given", () => {
    expect(mixLayers([layer(filled(8000, 4, 1))], 16000).length).toBe(8);
  });

  it("passes a lone heard layer of any length through unmixed; a real mix keeps the limit", () => {
    // 67,108,865 stereo frames: one frame past what the 1 GiB estimate lets through a mix.
    // One buffer stands in both channels, so the test holds 256 MiB rather than 512.
    const frames = 67_108_865;
    const buffer = new Float32Array(frames);
    const long = new Sound(48000, [buffer, buffer]);
    const muted = layer(filled(96000, 10, 1, 1), false);
    expect(mixLayers([layer(long)])).toBe(long);
    expect(mixLayers([muted, layer(long)], 48000)).toBe(long);
    expect(mixLayers([layer(long), muted])).toBe(long);
    const tooLarge = new Error("The combined sound is too large to mix.");
    expect(() => mixLayers([layer(long), layer(long)])).toThrow(tooLarge);
    // A lone layer that needs converting (here to the muted first layer's 96 kHz) would be
    // copied: the limit holds for it too.
    expect(() => mixLayers([muted, layer(long)])).toThrow(tooLarge);
    expect(() => mixSounds([long], 48000, 3)).toThrow(tooLarge);
  });
});

describe("mixing arithmetic", () => {
  let state = 99;
  const random = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return (state / 4294967296) * 2 - 1;
  };
  const noise = (length: number) =>
    new Sound(8000, [
      Float32Array.from({ length }, random),
      Float32Array.from({ length }, () => random() * 1e-30),
    ]);

  it.each([
    ["2 sounds of different lengths", [70_000, 140_000]],
    ["3 sounds", [140_000, 70_000, 139_000]],
    ["4 equal sounds", [140_000, 140_000, 140_000, 140_000]],
    ["5 sounds", [140_000, 1, 140_000, 140_000, 131_072]],
    ["6 sounds", [70_000, 71_000, 140_000, 73_000, 74_000, 140_000]],
    ["7 sounds", [140_000, 140_000, 140_000, 140_000, 140_000, 140_000, 100]],
    ["8 equal sounds", new Array(8).fill(140_000)],
    [
      "8 sounds of different lengths",
      [70_000, 140_000, 72_000, 65_536, 65_537, 140_000, 1000, 139_999],
    ],
  ])("matches a plain sum of sample ÷ count, stored as 32-bit float, for %s", (_, lengths) => {
    const count = lengths.length;
    const sounds = lengths.map((length) => noise(length));
    const mix = mixSounds(sounds, 8000, 2);
    for (let c = 0; c < 2; c++) {
      const expected = new Float32Array(mix.length);
      for (const sound of sounds) {
        const x = sound.channels[c];
        for (let h = 0; h < x.length; h++) expected[h] = expected[h] + x[h] / count;
      }
      expect(mix.channels[c].every((v, h) => Object.is(v, expected[h]))).toBe(true);
    }
  });
});
