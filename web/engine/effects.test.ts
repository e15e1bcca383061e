import { describe, expect, it } from "vitest";
import { effects, type EffectName } from "./effects";
import { dbToGain, gainToDb } from "./levels";
import { Sound } from "./sound";

const f32 = (...values: number[]) => Float32Array.from(values);
const run = (name: EffectName, channels: number[][], db?: number) => {
  const buffers = channels.map((values) => Float32Array.from(values));
  effects[name](buffers, db === undefined ? undefined : { db });
  return buffers.map((buffer) => Array.from(buffer));
};
/** Deterministic noise between −1 and 1, with a few exact zeros and −0. */
const noise = (length: number, seed: number) => {
  let state = seed;
  return Float32Array.from({ length }, (_, i) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    if (i % 17 === 0) return i % 2 ? -0 : 0;
    return (state / 1073741824 - 1) * (i % 3 === 0 ? 3 : 1);
  });
};

describe("levels", () => {
  it.each([
    [0, 1],
    [20, 10],
    [-40, 0.01],
    [-Infinity, 0],
  ])("dbToGain(%s) is %s", (db, gain) => {
    expect(dbToGain(db)).toBeCloseTo(gain, 12);
  });
  it.each([
    [1, 0],
    [0.1, -20],
    [0, -Infinity],
  ])("gainToDb(%s) is %s", (gain, db) => {
    expect(gainToDb(gain)).toBeCloseTo(db, 12);
  });
});

describe("effects", () => {
  it("lists the effects in their order", () => {
    expect(Object.keys(effects)).toEqual([
      "amplify",
      "normalize",
      "fadeIn",
      "fadeOut",
      "reverse",
      "silence",
    ]);
  });

  it.each<[string, EffectName, number[][], number | undefined, number[][]]>([
    [
      "amplify by +6 dB without limiting",
      "amplify",
      [[0.6, -1]],
      6,
      [[Math.fround(0.6 * dbToGain(6)), Math.fround(-dbToGain(6))]],
    ],
    ["amplify by 0 dB", "amplify", [[0.6, -0.1]], 0, [[Math.fround(0.6), Math.fround(-0.1)]]],
    ["fadeIn over 4 samples", "fadeIn", [[1, 1, 1, 1]], undefined, [[0, 0.25, 0.5, 0.75]]],
    ["fadeOut over 4 samples", "fadeOut", [[1, 1, 1, 1]], undefined, [[1, 0.75, 0.5, 0.25]]],
    ["fadeIn of one sample", "fadeIn", [[0.5]], undefined, [[0]]],
    ["fadeOut of one sample", "fadeOut", [[0.5]], undefined, [[0.5]]],
    [
      "reverse of every channel",
      "reverse",
      [
        [1, 2, 3],
        [4, 5, 6],
      ],
      undefined,
      [
        [3, 2, 1],
        [6, 5, 4],
      ],
    ],
    [
      "silence",
      "silence",
      [
        [1, NaN],
        [-Infinity, 2],
      ],
      undefined,
      [
        [0, 0],
        [0, 0],
      ],
    ],
    ["normalize of silence", "normalize", [[0, -0, 0]], undefined, [[0, -0, 0]]],
    [
      "normalize of a range holding NaN",
      "normalize",
      [[0.5, NaN, 0.25]],
      undefined,
      [[0.5, NaN, 0.25]],
    ],
    ["normalize of NaN before the peak", "normalize", [[NaN, 0.5]], -6, [[NaN, 0.5]]],
    ["any effect over empty channels", "fadeIn", [[], []], undefined, [[], []]],
  ])("%s", (_, name, input, db, expected) => {
    expect(run(name, input, db)).toEqual(expected);
  });

  it("amplifies by the gain of the decibels and stores 32-bit floats", () => {
    const [[out]] = run("amplify", [[0.6]], 6);
    expect(out).toBeCloseTo(1.197, 3);
  });

  it("normalizes the loudest sample to −1 dB by default, keeping the channels' balance", () => {
    const [left, right] = run("normalize", [
      [0.5, -0.1],
      [0.25, 0],
    ]);
    expect(left[0]).toBeCloseTo(0.891, 3);
    expect(left[0] / right[0]).toBeCloseTo(2, 6);
    expect(left[0]).toBe(Math.fround(0.5 * dbToGain(-1 - gainToDb(0.5))));
  });

  it.each([0, 1, 2, 3, 4, 5, 6, 7, 8])(
    "leaves a range unchanged with a NaN at index %s of 9",
    (at) => {
      const values = [0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.25];
      values[at] = NaN;
      expect(run("normalize", [values.map(() => 0.5), values])).toEqual([
        values.map(() => 0.5),
        values.map(Math.fround),
      ]);
    },
  );

  it.each([0, 1, 2, 3, 4, 5, 6])("finds the peak wherever it lies (index %s of 7)", (at) => {
    const values = [0.1, -0.2, 0.1, -0.2, 0.1, -0.2, 0.1];
    values[at] = -0.5;
    const [out] = run("normalize", [values], -6);
    expect(Math.abs(out[at])).toBeCloseTo(dbToGain(-6), 6);
  });

  it("normalizes to the level it is given from a negative peak", () => {
    const [[out]] = run("normalize", [[-0.25]], -6);
    expect(out).toBeCloseTo(-dbToGain(-6), 6);
  });

  it("refuses to amplify without a gain", () => {
    expect(() => effects.amplify([f32(1)])).toThrow(
      new Error("The amplify effect needs a gain in decibels."),
    );
  });

  it("changes only the range when used through process", () => {
    const sound = new Sound(8000, [f32(0, 1, 2, 3, 4, 5)]);
    const reversed = sound.process(1, 4, (channels) => effects.reverse(channels));
    expect(Array.from(reversed.channels[0])).toEqual([0, 3, 2, 1, 4, 5]);
  });

  describe("properties over noise", () => {
    const seeds = [1, 7, 42, 1234];
    it.each(seeds)("reversing twice gives the samples back (seed %s)", (seed) => {
      const original = noise(1001, seed);
      const copy = original.slice();
      effects.reverse([copy]);
      effects.reverse([copy]);
      expect(copy).toEqual(original);
    });

    it.each(seeds)("fades never raise a sample's magnitude (seed %s)", (seed) => {
      const original = noise(999, seed);
      for (const name of ["fadeIn", "fadeOut"] as const) {
        const copy = original.slice();
        effects[name]([copy]);
        copy.forEach((v, i) => expect(Math.abs(v)).toBeLessThanOrEqual(Math.abs(original[i])));
      }
    });

    it.each(seeds)("normalizing puts the peak at the level asked (seed %s)", (seed) => {
      const channels = [noise(500, seed), noise(500, seed + 1)];
      effects.normalize(channels, { db: -3 });
      const peak = Math.max(...channels.flatMap((c) => Array.from(c, Math.abs)));
      expect(peak).toBeCloseTo(dbToGain(-3), 6);
    });
  });
});
