import { describe, expect, it } from "vitest";
import { analyzeSound, dbOrNull, type AnalysisOptions } from "./analysis";
import { generateTone } from "./generators";
import { Sound } from "./sound";

const zeros = (length: number) => new Float32Array(length);
const withOnes = (length: number, at: number[]) => {
  const buffer = zeros(length);
  for (const i of at) buffer[i] = 1;
  return buffer;
};
/** 1 second of stereo at 100 Hz. */
const second = new Sound(100, [zeros(100), zeros(100)]);

describe("analyzeSound options", () => {
  it.each<[string, unknown]>([
    ["start after end", { start: 1, end: 0.5 }],
    ["end a millionth of a second past the duration", { end: 1.000001 }],
    ["a negative start", { start: -0.01 }],
    ["a threshold of 0", { threshold: 0 }],
    ["a threshold of 1.5", { threshold: 1.5 }],
    ["a NaN threshold", { threshold: NaN }],
    ["2.5 bins", { bins: 2.5 }],
    ["−1 bins", { bins: -1 }],
    ["4,097 bins", { bins: 4097 }],
    ["infinite bins", { bins: Infinity }],
    ["a start given as text", { start: "0" }],
    ["an end given as null", { end: null }],
    ["an infinite end", { end: Infinity }],
    ["bins given as a boolean", { bins: true }],
  ])("fails for %s", (_, options) => {
    expect(() => analyzeSound(second, options as Record<string, unknown>)).toThrow(
      new Error("Invalid analysis range, threshold or bins"),
    );
  });

  it.each<[string, AnalysisOptions]>([
    ["a threshold of 1", { threshold: 1 }],
    ["4,096 bins", { bins: 4096 }],
    ["an end at the duration", { start: 1, end: 1 }],
    ["a start of −0", { start: -0 }],
  ])("accepts %s", (_, options) => {
    expect(() => analyzeSound(second, options)).not.toThrow();
  });

  it("measures the whole sound with the default threshold and no waveform", () => {
    const analysis = analyzeSound(new Sound(8000, [Float32Array.of(0.5, -0.25)]));
    expect(analysis).toEqual({
      sample_rate: 8000,
      channels: 1,
      samples: 2,
      start_sample: 0,
      end_sample: 2,
      seconds: 2 / 8000,
      peak: 0.5,
      peak_db: 20 * Math.log10(0.5),
      rms_db: 20 * Math.log10(Math.sqrt((0.25 + 0.0625) / 2)),
      threshold: 0.9999,
      near_full_scale_samples: 0,
      near_full_scale_frames: 0,
      longest_run: 0,
      per_channel: [
        {
          peak: 0.5,
          peak_db: 20 * Math.log10(0.5),
          rms: Math.sqrt((0.25 + 0.0625) / 2),
          rms_db: 20 * Math.log10(Math.sqrt((0.25 + 0.0625) / 2)),
          dc: 0.125,
          near_full_scale_samples: 0,
          longest_run: 0,
        },
      ],
    });
    expect("waveform" in analysis).toBe(false);
    expect(Object.keys(analysis.per_channel[0])).toEqual([
      "peak",
      "peak_db",
      "rms",
      "rms_db",
      "dc",
      "near_full_scale_samples",
      "longest_run",
    ]);
  });

  it("takes no options, null and unrelated keys as the defaults", () => {
    const whole = analyzeSound(second);
    expect(analyzeSound(second, null)).toEqual(whole);
    expect(analyzeSound(second, { name: "x", start: undefined })).toEqual(whole);
  });

  it("keeps its keys in order", () => {
    expect(Object.keys(analyzeSound(second, { bins: 2 }))).toEqual([
      "sample_rate",
      "channels",
      "samples",
      "start_sample",
      "end_sample",
      "seconds",
      "peak",
      "peak_db",
      "rms_db",
      "threshold",
      "near_full_scale_samples",
      "near_full_scale_frames",
      "longest_run",
      "per_channel",
      "waveform",
    ]);
  });
});

describe("analyzeSound measurements", () => {
  it("reports an empty range as silence, with an empty waveform", () => {
    const analysis = analyzeSound(second, { start: 0.5, end: 0.5, bins: 4 });
    expect(analysis).toMatchObject({
      samples: 0,
      start_sample: 50,
      end_sample: 50,
      peak: 0,
      peak_db: null,
      rms_db: null,
    });
    expect(analysis.per_channel[1]).toMatchObject({ rms: 0, dc: 0, rms_db: null, peak_db: null });
    expect(analysis.waveform).toEqual([]);
  });

  it("pools runs over frames while each channel keeps its own", () => {
    const sound = new Sound(100, [withOnes(20, [10, 11]), withOnes(20, [12])]);
    const analysis = analyzeSound(sound);
    expect(analysis).toMatchObject({
      near_full_scale_samples: 3,
      near_full_scale_frames: 3,
      longest_run: 3,
    });
    expect(analysis.per_channel.map((c) => c.longest_run)).toEqual([2, 1]);
    expect(analysis.per_channel.map((c) => c.near_full_scale_samples)).toEqual([2, 1]);
  });

  it("breaks runs at frames below the threshold and counts the threshold itself", () => {
    const buffer = Float32Array.of(0.5, 0.5, 0, 0.5, 0.5, 0.5, 0.4);
    const analysis = analyzeSound(new Sound(7, [buffer, zeros(7)]), { threshold: 0.5 });
    expect(analysis).toMatchObject({
      near_full_scale_samples: 5,
      near_full_scale_frames: 5,
      longest_run: 3,
    });
  });

  it("reads a full-scale square as 0 dB RMS with no DC, and a constant as its DC", () => {
    const square = generateTone({
      sampleRate: 8000,
      channelCount: 1,
      waveform: "square",
      frequency: 100,
      amplitude: 1,
    });
    const analysis = analyzeSound(square);
    expect(analysis.rms_db).toBeCloseTo(0, 12);
    expect(Math.abs(analysis.per_channel[0].dc)).toBeLessThan(1e-9);
    const constant = new Sound(8000, [new Float32Array(10).fill(0.5)]);
    expect(analyzeSound(constant).per_channel[0].dc).toBe(0.5);
  });

  it("measures only the range between start and end", () => {
    const buffer = Float32Array.from({ length: 100 }, (_, i) =>
      i === 5 ? 0.9 : i === 50 ? 0.3 : 0,
    );
    const analysis = analyzeSound(new Sound(100, [buffer]), { start: 0.2, end: 0.8 });
    expect(analysis).toMatchObject({
      start_sample: 20,
      end_sample: 80,
      samples: 60,
      peak: Math.fround(0.3),
    });
    expect(analysis.seconds).toBeCloseTo(0.6, 12);
  });

  it("rounds range ends with halves toward positive infinity", () => {
    const analysis = analyzeSound(new Sound(2, [zeros(4)]), { start: 0.25, end: 1.25 });
    expect([analysis.start_sample, analysis.end_sample]).toEqual([1, 3]);
  });

  it.each([
    [
      "10 bins over 5 frames",
      5,
      10,
      [
        [0, 1],
        [1, 2],
        [2, 3],
        [3, 4],
        [4, 5],
      ],
    ],
    [
      "3 bins over 10 frames",
      10,
      3,
      [
        [0, 3],
        [3, 6],
        [6, 10],
      ],
    ],
  ])("splits %s", (_, frames, bins, expected) => {
    const sound = new Sound(10, [Float32Array.from({ length: frames }, (_, i) => i - 2)]);
    const waveform = analyzeSound(sound, { bins }).waveform ?? [];
    expect(waveform.map((bin) => [bin.start * 10, bin.end * 10])).toEqual(expected);
  });

  it("gives each bin the signed min, max and RMS per channel", () => {
    const sound = new Sound(4, [Float32Array.of(-0.5, 0.25, 1, 1), Float32Array.of(0, 0, 0, 0)]);
    const [first, second] = analyzeSound(sound, { bins: 2 }).waveform ?? [];
    expect(first).toEqual({
      start: 0,
      end: 0.5,
      channels: [
        { min: -0.5, max: 0.25, rms: Math.sqrt((0.25 + 0.0625) / 2) },
        { min: 0, max: 0, rms: 0 },
      ],
    });
    expect(second.channels[0]).toEqual({ min: 1, max: 1, rms: 1 });
  });

  it.each([
    ["NaN in the last channel", NaN, 1, 99],
    ["+∞ in the first channel", Infinity, 0, 0],
    ["−∞ in the middle", -Infinity, 1, 50],
  ])("fails for %s", (_, value, channel, index) => {
    const channels = [zeros(100), zeros(100)];
    channels[channel][index] = value;
    expect(() => analyzeSound(new Sound(100, channels))).toThrow(
      new Error("Audio contains non-finite samples"),
    );
  });

  it("ignores non-finite samples outside the range", () => {
    const buffer = zeros(100);
    buffer[99] = NaN;
    expect(analyzeSound(new Sound(100, [buffer]), { end: 0.5 }).samples).toBe(50);
  });

  it("returns null decibels only for silence", () => {
    expect([dbOrNull(0), dbOrNull(-1), dbOrNull(1)]).toEqual([null, null, 0]);
  });
});

/** The measurements of a range computed the plain way: per channel, then per frame. */
function plainAnalysis(sound: Sound, a: number, b: number, threshold: number) {
  const n = b - a;
  const perChannel = sound.channels.map((x) => {
    let peak = 0;
    let sum = 0;
    let squares = 0;
    let near = 0;
    let run = 0;
    let longest = 0;
    for (let i = a; i < b; i++) {
      const m = Math.abs(x[i]);
      peak = Math.max(peak, m);
      sum += x[i];
      squares += x[i] * x[i];
      run = m >= threshold ? run + 1 : 0;
      near += m >= threshold ? 1 : 0;
      longest = Math.max(longest, run);
    }
    return { peak, sum, squares, near, longest };
  });
  let frames = 0;
  let run = 0;
  let longest = 0;
  for (let i = a; i < b; i++) {
    const near = sound.channels.some((x) => Math.abs(x[i]) >= threshold);
    run = near ? run + 1 : 0;
    frames += near ? 1 : 0;
    longest = Math.max(longest, run);
  }
  return { n, perChannel, frames, longest };
}

describe("analyzeSound over long sounds", () => {
  const frames = 200_000;
  let state = 12345;
  const random = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
  const channels = [0, 1, 2].map(() =>
    Float32Array.from({ length: frames }, () => random() * 2 - 1),
  );
  // Runs at and across the boundaries of the blocks the analysis may scan in.
  for (const [channel, from, to] of [
    [0, 65530, 65540],
    [1, 65536, 65600],
    [2, 131000, 131072],
    [0, 131072, 131100],
    [1, 199990, 200000],
  ]) {
    for (let i = from; i < to; i++) channels[channel][i] = i % 2 ? 1 : -1;
  }
  const sound = new Sound(1000, channels);

  it.each([
    ["the whole sound", 0, 200, 0.9999],
    ["a range starting inside a run", 65.535, 180, 0.9999],
    ["a low threshold", 1, 199.5, 0.5],
  ])("agrees with a plain two-pass scan over %s", (_, start, end, threshold) => {
    const analysis = analyzeSound(sound, { start, end, threshold });
    const plain = plainAnalysis(sound, analysis.start_sample, analysis.end_sample, threshold);
    expect(analysis.samples).toBe(plain.n);
    expect(analysis.near_full_scale_frames).toBe(plain.frames);
    expect(analysis.longest_run).toBe(plain.longest);
    analysis.per_channel.forEach((channel, k) => {
      const expected = plain.perChannel[k];
      expect(channel.peak).toBe(expected.peak);
      expect(channel.dc).toBe(expected.sum / plain.n);
      expect(channel.rms).toBe(Math.sqrt(expected.squares / plain.n));
      expect(channel.near_full_scale_samples).toBe(expected.near);
      expect(channel.longest_run).toBe(expected.longest);
    });
  });

  it("counts a frame run that crosses block boundaries through several channels", () => {
    const analysis = analyzeSound(sound, { start: 65.5, end: 65.7 });
    // Channel 0 covers 65530..65539 and channel 1 continues 65536..65599.
    expect(analysis.longest_run).toBe(70);
    expect(analysis.per_channel.map((c) => c.longest_run)).toEqual([10, 64, 0]);
  });

  it("fails for a non-finite sample deep in the sound", () => {
    const late = channels.map((x) => x.slice());
    late[2][150_000] = NaN;
    expect(() => analyzeSound(new Sound(1000, late))).toThrow("Audio contains non-finite samples");
  });
});
