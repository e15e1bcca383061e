import { describe, expect, it, vi } from "vitest";
import { Sound, SoundTooLongError, checkSoundLength, maxChannels, maxSoundFrames } from "./sound";

const f32 = (...values: number[]) => Float32Array.from(values);
const ramp = (length: number, offset = 0) => Float32Array.from({ length }, (_, i) => i + offset);
const stereo = (length: number) => new Sound(44100, [ramp(length), ramp(length, 1000)]);
const frames = (sound: Sound) => sound.channels.map((channel) => Array.from(channel));

describe("Sound construction", () => {
  it.each([
    ["a rate of 0", 0, [f32(1)]],
    ["a negative rate", -44100, [f32(1)]],
    ["a NaN rate", NaN, [f32(1)]],
    ["no channels", 44100, []],
    ["nine channels", 44100, Array.from({ length: 9 }, () => f32(1))],
    ["channels of different lengths", 44100, [f32(1, 2), f32(1)]],
  ])("rejects %s", (_, rate, channels) => {
    expect(() => new Sound(rate as number, channels as Float32Array[])).toThrow(
      new Error("Invalid sound"),
    );
  });

  it("accepts a zero-length stereo sound, eight channels, odd rates and any sample values", () => {
    expect(new Sound(44100, [f32(), f32()]).length).toBe(0);
    expect(new Sound(22050.5, [f32(NaN, Infinity, -0)]).channelCount).toBe(1);
    expect(
      new Sound(
        8000,
        Array.from({ length: maxChannels }, () => f32(0)),
      ).channelCount,
    ).toBe(8);
  });

  it("keeps its own list of channels", () => {
    const list = [f32(1), f32(2)];
    const sound = new Sound(48000, list);
    list.push(f32(3));
    expect(sound.channelCount).toBe(2);
    expect(Object.isFrozen(sound.channels)).toBe(true);
    expect(Object.isFrozen(sound)).toBe(true);
  });

  it("derives length, channel count and duration", () => {
    const sound = new Sound(8000, [new Float32Array(4000)]);
    expect([sound.length, sound.channelCount, sound.duration]).toEqual([4000, 1, 0.5]);
  });

  it("makes empty sounds with separate zero-length buffers", () => {
    const sound = Sound.empty();
    expect([sound.sampleRate, sound.channelCount, sound.length]).toEqual([44100, 2, 0]);
    expect(sound.channels[0]).not.toBe(sound.channels[1]);
    expect(Sound.empty(8000, 8).channelCount).toBe(8);
    for (const count of [0, 9, 1.5, NaN])
      expect(() => Sound.empty(44100, count)).toThrow("Invalid sound");
    expect(() => Sound.empty(0, 2)).toThrow("Invalid sound");
  });
});

describe("positions", () => {
  const sound = stereo(10);
  it.each([
    [2.5, 3],
    [2.4999, 2],
    [-0.5, 0],
    [-2.5, 0],
    [0.49999999999999994, 0],
    [9.5, 10],
    [11, 10],
    [1e300, 10],
    [Infinity, 10],
    [-Infinity, 0],
    [NaN, 0],
  ])("clamp(%s) is %s", (position, frame) => {
    expect(Object.is(sound.clamp(position), frame)).toBe(true);
  });

  it("orders a range whatever the order of its ends", () => {
    expect(sound.range(7, 3)).toEqual([3, 7]);
    expect(sound.range(-4, 40)).toEqual([0, 10]);
    expect(sound.range(NaN, 4)).toEqual([0, 4]);
  });
});

describe("slice", () => {
  const sound = stereo(10);
  it("copies frames start..end−1 of every channel, either order", () => {
    const a = sound.slice(7, 3);
    expect(frames(a)).toEqual([
      [3, 4, 5, 6],
      [1003, 1004, 1005, 1006],
    ]);
    expect(frames(sound.slice(3, 7))).toEqual(frames(a));
    expect(a.channels[0].buffer).not.toBe(sound.channels[0].buffer);
  });
  it("gives a zero-length sound of the same format over an empty range", () => {
    const empty = new Sound(22050, [ramp(10), ramp(10), ramp(10)]).slice(4, 4);
    expect([empty.sampleRate, empty.channelCount, empty.length]).toEqual([22050, 3, 0]);
  });
});

describe("replace, remove and insert", () => {
  const sound = stereo(6);
  it("returns this very sound when there is nothing to do", () => {
    expect(sound.remove(3, 3)).toBe(sound);
    expect(sound.insert(2, Sound.empty(8000, 1))).toBe(sound);
    expect(sound.replace(4, 4.2, null)).toBe(sound);
  });
  it("removes a range", () => {
    expect(frames(sound.remove(4, 1))).toEqual([
      [0, 4, 5],
      [1000, 1004, 1005],
    ]);
  });
  it("replaces a range with a sound of another length", () => {
    const other = new Sound(44100, [f32(-1, -2, -3), f32(-4, -5, -6)]);
    expect(frames(sound.replace(1, 2, other))).toEqual([
      [0, -1, -2, -3, 2, 3, 4, 5],
      [1000, -4, -5, -6, 1002, 1003, 1004, 1005],
    ]);
  });
  it("conforms what it inserts: a 22,050 Hz mono sound doubles in length and fills both channels", () => {
    const mono = new Sound(22050, [f32(1, 3)]);
    const result = sound.insert(6, mono);
    expect(result.length).toBe(10);
    expect(frames(result)).toEqual([
      [0, 1, 2, 3, 4, 5, 1, 2, 3, 3],
      [1000, 1001, 1002, 1003, 1004, 1005, 1, 2, 3, 3],
    ]);
  });
  it("never writes into the original buffers", () => {
    const before = frames(sound);
    sound.replace(0, 6, new Sound(44100, [f32(9), f32(9)]));
    expect(frames(sound)).toEqual(before);
  });
});

describe("process", () => {
  const sound = stereo(6);
  it("does not call the change over an empty range and returns this very sound", () => {
    const change = vi.fn();
    expect(sound.process(2, 2, change)).toBe(sound);
    expect(sound.process(-5, -1, change)).toBe(sound);
    expect(change).not.toHaveBeenCalled();
  });
  it("changes copies of the range and makes every channel new", () => {
    const result = sound.process(4, 2, (channels, rate) => {
      expect(rate).toBe(44100);
      expect(channels.map((c) => c.length)).toEqual([2, 2]);
      channels[0].fill(-1);
      return "ignored";
    });
    expect(frames(result)).toEqual([
      [0, 1, -1, -1, 4, 5],
      [1000, 1001, 1002, 1003, 1004, 1005],
    ]);
    result.channels.forEach((channel, k) => expect(channel).not.toBe(sound.channels[k]));
    expect(frames(sound)[0]).toEqual([0, 1, 2, 3, 4, 5]);
  });
  it("stores results as 32-bit floats", () => {
    const result = new Sound(8000, [f32(0)]).process(0, 1, ([c]) => {
      c[0] = 0.1;
    });
    expect(result.channels[0][0]).toBe(Math.fround(0.1));
  });
  it("builds nothing when the change throws, and ignores a change that swaps the list's entries", () => {
    expect(() =>
      sound.process(0, 6, () => {
        throw new Error("boom");
      }),
    ).toThrow("boom");
    const swapped = sound.process(0, 1, (channels) => {
      channels[0] = new Float32Array(5);
    });
    expect(frames(swapped)).toEqual(frames(sound));
  });
});

describe("transform", () => {
  const sound = stereo(6);
  it("does not call the writer over an empty range and returns this very sound", () => {
    const write = vi.fn();
    expect(sound.transform(3, 3, write)).toBe(sound);
    expect(write).not.toHaveBeenCalled();
  });
  it("writes the range from the old samples into new buffers and copies the rest", () => {
    const result = sound.transform(4, 1, (sources, targets, rate) => {
      expect(rate).toBe(44100);
      expect(sources.map((s) => Array.from(s))).toEqual([
        [1, 2, 3],
        [1001, 1002, 1003],
      ]);
      sources.forEach((s, k) => targets[k].set(s.map((v) => -v)));
    });
    expect(frames(result)).toEqual([
      [0, -1, -2, -3, 4, 5],
      [1000, -1001, -1002, -1003, 1004, 1005],
    ]);
    result.channels.forEach((channel, k) => expect(channel).not.toBe(sound.channels[k]));
    expect(frames(sound)[0]).toEqual([0, 1, 2, 3, 4, 5]);
  });
  it("gives a buffer that stands in two channels a new buffer in each", () => {
    const shared = f32(1, 2);
    const result = new Sound(8000, [shared, shared]).transform(0, 2, (sources, targets) => {
      sources.forEach((s, k) => targets[k].set(s));
    });
    expect(result.channels[0]).not.toBe(result.channels[1]);
  });
});

describe("conform", () => {
  it("returns this very sound when the format is already right", () => {
    const sound = stereo(4);
    expect(sound.conform(44100, 2)).toBe(sound);
  });
  it("shares one buffer between the two channels when going from mono to stereo", () => {
    const mono = new Sound(8000, [f32(1, 2)]);
    const result = mono.conform(8000, 2);
    expect(result.channels[0]).toBe(mono.channels[0]);
    expect(result.channels[1]).toBe(mono.channels[0]);
  });
  it("resamples a buffer shared by several channels only once", () => {
    const buffer = f32(1, 2);
    const result = new Sound(8000, [buffer, buffer]).conform(16000, 2);
    expect(result.channels[0]).toBe(result.channels[1]);
    expect(Array.from(result.channels[0])).toEqual([1, 1.5, 2, 2]);
  });
  it.each([
    [44100, 0],
    [44100, 9],
    [44100, 1.5],
    [0, 2],
    [NaN, 2],
    [-8000, 2],
    [Infinity, 2],
  ])("rejects rate %s with %s channels", (rate, count) => {
    expect(() => stereo(4).conform(rate, count)).toThrow(new Error("Invalid sound"));
  });
});

describe("peak", () => {
  it.each([
    [
      "the whole sound",
      new Sound(8000, [f32(0.25, -0.75), f32(0.5, 0)]),
      undefined,
      undefined,
      0.75,
    ],
    ["a range", new Sound(8000, [f32(0.25, -0.75, 0.1)]), 2, 3, Math.fround(0.1)],
    ["an empty range", new Sound(8000, [f32(1)]), 1, 1, 0],
    ["all zeros and −0", new Sound(8000, [f32(0, -0)]), 0, 2, 0],
    ["NaN samples", new Sound(8000, [f32(NaN, -0.5, NaN)]), 0, 3, 0.5],
    ["infinite samples", new Sound(8000, [f32(-Infinity, 1)]), 0, 2, Infinity],
    ["an empty sound", Sound.empty(), undefined, undefined, 0],
  ])("over %s", (_, sound, a, b, expected) => {
    expect(Object.is(sound.peak(a, b), expected)).toBe(true);
  });
});

describe("edit properties", () => {
  const sound = new Sound(48000, [ramp(50), ramp(50, 100), ramp(50, 200)]);
  it.each([
    [0, 0],
    [0, 50],
    [10, 20],
    [49, 50],
    [30, 12.6],
    [-3, 70],
  ])("cutting %s..%s and inserting it back gives the sound again", (a, b) => {
    const [start] = sound.range(a, b);
    const restored = sound.remove(a, b).insert(start, sound.slice(a, b));
    expect(frames(restored)).toEqual(frames(sound));
  });

  it("keeps the result apart from copies the change holds on to", () => {
    let kept: Float32Array[] = [];
    const result = sound.process(0, 5, (channels) => {
      kept = channels;
    });
    kept[0][0] = 99;
    expect(result.channels[0][0]).toBe(0);
  });
});

describe("the longest sound", () => {
  it("is the 2^30 frames a channel holds, and longer ones fail with the longest at their rate", () => {
    expect(maxSoundFrames).toBe(1_073_741_824);
    expect(() => checkSoundLength(maxSoundFrames, 48000)).not.toThrow();
    const cases: [rate: number, longest: string][] = [
      [48000, "6 h 12 min"],
      [44100, "6 h 45 min"],
      [8000, "37 h 16 min"],
      [192000, "1 h 33 min"],
      [2_000_000, "8 min"],
      [4_294_967_295, "0.25 s"],
    ];
    for (const [rate, longest] of cases) {
      let error: unknown;
      try {
        checkSoundLength(maxSoundFrames + 1, rate);
      } catch (thrown) {
        error = thrown;
      }
      expect(error).toBeInstanceOf(SoundTooLongError);
      expect((error as Error).message).toBe(
        `This sound is too long: at ${rate} Hz, Wug Sound can hold at most ${longest}.`,
      );
    }
  });
});
