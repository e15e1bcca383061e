import { describe, expect, it, vi } from "vitest";
import { analyzeSound } from "./analysis";
import { prepareClip, type PrepareOptions } from "./clipPreparation";
import { generateTone } from "./generators";
import type { Resampler } from "./resampler";
import { Sound } from "./sound";

/** A plain resampler: straight-line interpolation, enough to stand in for a band-limited one. */
const linear: Resampler = async (sound, rate) => sound.conform(rate, sound.channelCount);
const refusing: Resampler = async () => {
  throw new Error("The resampler must not be called.");
};

/** 10 seconds of 44,100 Hz stereo: a tone on the left, a quieter one on the right. */
const tenSeconds = new Sound(44100, [
  generateTone({ sampleRate: 44100, channelCount: 1, seconds: 10, amplitude: 0.5 }).channels[0],
  generateTone({ sampleRate: 44100, channelCount: 1, seconds: 10, amplitude: 0.25, frequency: 220 })
    .channels[0],
]);
const at48k = (values: number[]) => new Sound(48000, [Float32Array.from(values)]);
const ramp = (length: number, rate = 48000) =>
  new Sound(rate, [Float32Array.from({ length }, (_, i) => 0.1 + (0.4 * i) / length)]);
const fails = (
  source: Sound,
  options: PrepareOptions,
  text: string,
  resampler: Resampler | null = linear,
) => expect(prepareClip(source, options, resampler)).rejects.toThrow(new Error(text));

describe("prepareClip options", () => {
  it("names the first unknown option", async () => {
    await fails(tenSeconds, { at: 1, gain: 2, loudness: 3 }, "Unknown preparation option: gain");
    await fails(tenSeconds, { at: -1, gain: 2 }, "Unknown preparation option: gain");
  });

  it.each<[string, PrepareOptions]>([
    ["a sample_rate of 7,999", { sample_rate: 7999 }],
    ["a sample_rate of 192,001", { sample_rate: 192001 }],
    ["a sample_rate of 44,100.5", { sample_rate: 44100.5 }],
    ["a sample_rate given as text", { sample_rate: "48000" }],
    ["mono given as 1", { mono: 1 }],
    ["loop given as text", { loop: "true" }],
    ["a negative at", { at: -0.5 }],
    ["at given as text", { at: "1" }],
    ["an at at the end", { at: 10 }],
    ["secs of 0", { secs: 0 }],
    ["NaN secs", { secs: NaN }],
    ["infinite secs", { secs: Infinity }],
    ["a negative edge", { edge: -0.001 }],
    ["a negative tail", { tail: -1 }],
    ["a negative fade", { fade: -1 }],
    ["a fade given as null", { fade: null }],
    ["a cut a whole frame past the end", { at: 9, secs: 1 + 1 / 44100 }],
  ])("refuses %s", async (_, options) => {
    await fails(tenSeconds, options, "Invalid preparation times or format");
  });

  it("accepts a cut past the end by less than half a source frame", async () => {
    const clip = await prepareClip(
      tenSeconds,
      { at: 9, secs: 1 + 0.4 / 44100, sample_rate: 44100 },
      null,
    );
    expect(clip.sound.length).toBe(44100);
    expect(clip.source_analysis.end_sample).toBe(441000);
  });

  it.each<[string, PrepareOptions]>([
    ["peak 0.98", { peak: 0.98 }],
    ["peak_db −0.18", { peak_db: -0.18 }],
    ["rms 0.98", { rms: 0.98 }],
  ])("accepts %s", async (_, options) => {
    await expect(prepareClip(tenSeconds, { secs: 0.1, ...options }, linear)).resolves.toBeDefined();
  });

  it.each<[string, PrepareOptions, string]>([
    ["peak with rms", { peak: 0.5, rms: 0.3 }, "Choose one of peak, peak_db or rms"],
    ["peak with peak_db", { peak: 0.5, peak_db: -3 }, "Choose one of peak, peak_db or rms"],
    [
      "peak 0.99",
      { peak: 0.99 },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "peak 0",
      { peak: 0 },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "peak as text",
      { peak: "0.5" },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "peak_db −0.17",
      { peak_db: -0.17 },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "peak_db as text",
      { peak_db: "-3" },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "rms 0",
      { rms: 0 },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "rms 1",
      { rms: 1 },
      "Level must be positive and leave at least 0.175 dB headroom (maximum 0.98)",
    ],
    [
      "peakOver other than recording",
      { peakOver: "clip" },
      "peakOver must be recording and requires peak leveling",
    ],
    [
      "peakOver with rms",
      { peakOver: "recording", rms: 0.2 },
      "peakOver must be recording and requires peak leveling",
    ],
  ])("refuses %s", async (_, options, text) => {
    await fails(tenSeconds, { secs: 0.1, ...options }, text);
  });

  it("checks the clip size before cutting: exactly 32 Mi samples pass, one more fails", async () => {
    // A long source declared at 1 Hz costs next to nothing; the sizes come from secs × sample_rate.
    const long = new Sound(1, [new Float32Array(8400)]);
    await fails(
      long,
      { secs: 4194.304, sample_rate: 8000 },
      "A band-limited resampler is required",
      null,
    );
    await fails(
      long,
      { secs: 4194.304125, sample_rate: 8000 },
      "Prepared clip exceeds the 128 MiB sample limit",
      null,
    );
    const stereo = new Sound(1, [new Float32Array(8400), new Float32Array(8400)]);
    await fails(
      stereo,
      { secs: 4194.304, sample_rate: 8000, mono: false },
      "Prepared clip exceeds the 128 MiB sample limit",
    );
  });

  it("treats keys whose value is undefined as absent", async () => {
    const clip = await prepareClip(tenSeconds, { secs: 0.1, peak: undefined, rms: 0.2 }, linear);
    expect(Object.keys(clip.recipe)[0]).toBe("secs");
    expect("peak" in clip.recipe).toBe(false);
  });
});

describe("prepareClip results", () => {
  it("with no options makes a mono 48 kHz clip levelled to −2 dBFS with 48-frame edges and a 12,000-frame tail", async () => {
    const clip = await prepareClip(tenSeconds, {}, linear);
    expect(Object.entries(clip.recipe)).toEqual([
      ["at", 0],
      ["secs", 10],
      ["mono", true],
      ["sample_rate", 48000],
      ["edge", 0.001],
      ["tail", 0.25],
      ["loop", false],
      ["fade", 0],
    ]);
    const { sound } = clip;
    expect([sound.sampleRate, sound.channelCount, sound.length]).toEqual([48000, 1, 480000]);

    const converted = (await linear(tenSeconds.conform(44100, 1), 48000)).channels[0];
    let q = 0;
    for (const v of converted) q = Math.max(q, Math.abs(v));
    const gain = Math.min(Math.pow(10, -2 / 20) / q, 0.98 / q);
    const x = sound.channels[0];
    const L = 480000;
    const expectAt = (i: number, factor: number) =>
      expect(x[i]).toBe(Math.fround(converted[i] * (gain * factor)));
    expectAt(0, 0);
    expectAt(1, 1 / 47);
    expectAt(47, 1);
    expectAt(240000, 1);
    expectAt(L - 12000, 11999 / 11999);
    expectAt(L - 12000 + 1, 11998 / 11999);
    expectAt(L - 2, Math.min(1, 1 / 47) * (1 / 11999));
    expectAt(L - 1, 0);
    // Away from the fades the clip peaks at −2 dBFS.
    let middle = 0;
    for (let i = 48; i < L - 12000; i++) middle = Math.max(middle, Math.abs(x[i]));
    expect(20 * Math.log10(middle)).toBeCloseTo(-2, 4);
  });

  it("keeps the source untouched and reports its analysis over the cut", async () => {
    const before = tenSeconds.channels.map((c) => c.slice());
    const clip = await prepareClip(tenSeconds, { at: 2, secs: 3, mono: false }, linear);
    tenSeconds.channels.forEach((c, k) =>
      expect(c.every((v, i) => Object.is(v, before[k][i]))).toBe(true),
    );
    expect(clip.source_analysis).toEqual(analyzeSound(tenSeconds, { start: 2, end: 5 }));
    expect(clip.sound.channelCount).toBe(2);
    expect(Object.keys(clip)).toEqual(["sound", "recipe", "source_analysis"]);
  });

  it("lists given keys first, in the order given, then the defaults not given", async () => {
    const clip = await prepareClip(tenSeconds, { tail: 0, peak_db: -6, at: 1, secs: 0.5 }, linear);
    expect(Object.keys(clip.recipe)).toEqual([
      "tail",
      "peak_db",
      "at",
      "secs",
      "mono",
      "sample_rate",
      "edge",
      "loop",
      "fade",
    ]);
    expect(clip.recipe.peak_db).toBe(-6);
  });

  it("levels against the whole recording's peak with peakOver, still under the ceiling", async () => {
    const values = Float32Array.from(
      { length: 48000 },
      (_, i) => (i < 24000 ? 0.1 : 0.8) * (i % 2 ? 1 : -1),
    );
    const source = new Sound(48000, [values]);
    const options = { secs: 0.25, peak: 0.4, edge: 0, tail: 0 };
    const quiet = await prepareClip(source, { ...options, peakOver: "recording" }, refusing);
    expect(quiet.sound.channels[0][101]).toBe(Math.fround(0.1 * (0.4 / Math.fround(0.8))));
    const own = await prepareClip(source, options, refusing);
    expect(own.sound.channels[0][101]).toBe(Math.fround(0.1 * (0.4 / Math.fround(0.1))));
    const capped = await prepareClip(
      new Sound(48000, [Float32Array.from({ length: 1000 }, (_, i) => (i < 500 ? 0.5 : 0.1))]),
      { at: 0, secs: 0.001, peak: 0.98, edge: 0, tail: 0, peakOver: "recording" },
      refusing,
    );
    expect(capped.sound.channels[0][0]).toBe(Math.fround(0.5 * Math.min(0.98 / 0.5, 0.98 / 0.5)));
  });

  it("measures the whole recording as the mean of its channels when the clip is mono", async () => {
    // 200,000 frames, so the mean is taken over several blocks; the loudest mean lies in the last.
    const length = 200_000;
    const left = Float32Array.from({ length }, (_, i) => (i === 190_000 ? 0.9 : 0.1));
    const right = Float32Array.from({ length }, (_, i) =>
      i === 190_000 ? 0.3 : i === 5 ? 0.95 : 0.1,
    );
    const source = new Sound(48000, [left, right]);
    const options = { secs: 0.001, peak: 0.5, edge: 0, tail: 0, peakOver: "recording" };
    const mean = source.conform(48000, 1).peak();
    expect(mean).toBe(Math.fround(Math.fround(0.9 / 2) + Math.fround(0.3) / 2));
    const mono = await prepareClip(source, options, refusing);
    expect(mono.sound.channels[0][10]).toBe(Math.fround(Math.fround(0.1) * (0.5 / mean)));
    const stereo = await prepareClip(source, { ...options, mono: false }, refusing);
    expect(stereo.sound.channels[0][10]).toBe(
      Math.fround(Math.fround(0.1) * (0.5 / Math.fround(0.95))),
    );
  });

  it("levels to an RMS target, capped so the peak ends at most at 0.98", async () => {
    const square = at48k(Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.25 : -0.25)));
    const clip = await prepareClip(square, { rms: 0.5, edge: 0, tail: 0 }, refusing);
    expect(clip.sound.channels[0][3]).toBe(0.5);
    const spiky = at48k(Array.from({ length: 1000 }, (_, i) => (i === 10 ? 0.9 : 0.01)));
    const capped = await prepareClip(spiky, { rms: 0.5, edge: 0, tail: 0 }, refusing);
    expect(capped.sound.peak()).toBeCloseTo(0.98, 6);
  });

  it("does not amplify a silent cut and still completes", async () => {
    const clip = await prepareClip(at48k(new Array(100).fill(0)), {}, refusing);
    expect(clip.sound.length).toBe(100);
    expect(clip.sound.peak()).toBe(0);
    expect(clip.source_analysis.peak_db).toBeNull();
  });

  it("with loop and no fade only levels the clip", async () => {
    const source = ramp(1000);
    const clip = await prepareClip(source, { loop: true, peak: 0.5 }, refusing);
    const q = source.peak();
    clip.sound.channels[0].forEach((v, i) =>
      expect(v).toBe(Math.fround(source.channels[0][i] * (0.5 / q))),
    );
  });

  it("crossfades a loop with equal power and drops its last fade frames", async () => {
    const source = ramp(1000);
    const x = source.channels[0];
    const y = 48; // 0.001 s at 48 kHz
    const clip = await prepareClip(source, { loop: true, fade: 0.001, peak: 0.98 }, refusing);
    expect(clip.sound.length).toBe(1000 - y);
    const looped = (i: number) =>
      i < y
        ? Math.fround(
            x[i] * Math.sin(((i / y) * Math.PI) / 2) +
              x[1000 - y + i] * Math.cos(((i / y) * Math.PI) / 2),
          )
        : x[i];
    let q = 0;
    for (let i = 0; i < 1000 - y; i++) q = Math.max(q, Math.abs(looped(i)));
    for (const i of [0, 1, 24, 47, 48, 500, 951]) {
      expect(clip.sound.channels[0][i]).toBe(Math.fround(looped(i) * (0.98 / q)));
    }
  });

  it("refuses a loop crossfade of half the clip or more", async () => {
    await fails(
      ramp(1000),
      { loop: true, fade: 500 / 48000 },
      "Loop crossfade must be shorter than half the cut",
    );
    await expect(
      prepareClip(ramp(1000), { loop: true, fade: 499 / 48000 }, refusing),
    ).resolves.toBeDefined();
  });

  it("turns a clip of one frame into a single zero", async () => {
    const clip = await prepareClip(at48k([0.5, 0.5]), { secs: 1 / 48000 }, refusing);
    expect(Array.from(clip.sound.channels[0])).toEqual([0]);
  });

  it("ramps the edges so that they reach full level E − 1 frames in", async () => {
    const clip = await prepareClip(
      at48k(new Array(20).fill(0.5)),
      { edge: 5 / 48000, tail: 0, peak: 0.5 },
      refusing,
    );
    expect(Array.from(clip.sound.channels[0])).toEqual([
      0, 0.125, 0.25, 0.375, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.375,
      0.25, 0.125, 0,
    ]);
  });

  it("keeps the edge within half the clip", async () => {
    const clip = await prepareClip(
      at48k([0.5, 0.5, 0.5, 0.5]),
      { edge: 1, tail: 0, peak: 0.5 },
      refusing,
    );
    expect(Array.from(clip.sound.channels[0])).toEqual([0, 0.5, 0.5, 0]);
  });

  it("fails for a non-finite sample in the cut", async () => {
    await fails(at48k([0.5, NaN, 0.5]), {}, "Audio contains non-finite samples", refusing);
  });
});

describe("prepareClip resampling", () => {
  it("does not call the resampler when the rate is already right", async () => {
    const resampler = vi.fn(linear);
    await prepareClip(ramp(100), {}, resampler);
    expect(resampler).not.toHaveBeenCalled();
  });

  it("needs a resampler for another rate", async () => {
    await fails(ramp(100, 44100), {}, "A band-limited resampler is required", null);
  });

  it("hands the resampler the mono cut at the source rate", async () => {
    const resampler = vi.fn(linear);
    await prepareClip(tenSeconds, { at: 1, secs: 2 }, resampler);
    const [cut, rate] = resampler.mock.calls[0];
    expect([cut.sampleRate, cut.channelCount, cut.length, rate]).toEqual([44100, 1, 88200, 48000]);
  });

  it.each<[string, Resampler, string]>([
    ["a wrong rate", async (sound) => sound, "Resampler returned the wrong sample rate"],
    [
      "something other than a sound",
      async () => ({ sampleRate: 48000 }) as unknown as Sound,
      "Resampler returned the wrong sample rate",
    ],
    [
      "its own error",
      async () => {
        throw new Error("FFmpeg is not available");
      },
      "FFmpeg is not available",
    ],
    [
      "a rejection with a bare text",
      () => Promise.reject("Resampling failed (os error 2)"),
      "Resampling failed (os error 2)",
    ],
  ])("fails with %s", async (_, resampler, text) => {
    await fails(ramp(100, 44100), {}, text, resampler);
  });
});
