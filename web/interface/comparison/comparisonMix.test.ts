import { describe, expect, it } from "vitest";
import type { Layer } from "../../engine/layer";
import { mixLayers } from "../../engine/mix";
import { Sound } from "../../engine/sound";
import type { ComparedDocument } from "./comparison";
import { comparisonPlaybackSound } from "./comparisonMix";

/** A sound of `frames` frames holding `level` everywhere, with `spike` at one frame when given. */
function level(
  rate: number,
  frames: number,
  value: number,
  channels = 1,
  spike?: [number, number],
): Sound {
  const data = new Float32Array(frames).fill(value);
  if (spike) data[spike[0]] = spike[1];
  return new Sound(
    rate,
    Array.from({ length: channels }, () => data.slice()),
  );
}

function doc(...sounds: Sound[]): ComparedDocument {
  const layers: Layer[] = sounds.map((sound, i) => ({ name: `L${i}`, enabled: true, sound }));
  return { layers, sound: layers[0].sound };
}

function play(
  enabled: boolean,
  current: ComparedDocument,
  reference: ComparedDocument | null,
  excluded: ComparedDocument[] = [],
): Sound {
  return comparisonPlaybackSound({
    enabled,
    current,
    reference,
    isIncluded: (d) => !excluded.includes(d),
    mix: (d, rate) => mixLayers(d.layers, rate),
  });
}

describe("the comparison's playback mix", () => {
  const edited = doc(level(44100, 100, 0.4, 1, [10, 1]));
  // 25 frames at 22050 Hz become 50 frames at the edited rate; stereo widens the mix.
  const reference = doc(level(22050, 25, 0.2, 2, [5, 1]));

  it("averages both documents from time zero at the edited rate with the most channels", () => {
    const mix = play(true, edited, reference);
    expect(mix.sampleRate).toBe(44100);
    expect(mix.channelCount).toBe(2);
    expect(mix.length).toBe(100);
    for (const channel of mix.channels) {
      expect(channel[0]).toBeCloseTo(0.3, 6);
      // Both spikes sit at 10/44100 s = 5/22050 s and add up there.
      expect(channel[10]).toBeCloseTo(1, 6);
      expect(channel[30]).toBeCloseTo(0.3, 6);
      // Past the shorter sound the longer one plays on at half level.
      expect(channel[60]).toBeCloseTo(0.2, 6);
      expect(channel[99]).toBeCloseTo(0.2, 6);
    }
  });

  it("plays one included document at full level, converted to the edited rate", () => {
    const mix = play(true, edited, reference, [edited]);
    expect(mix.sampleRate).toBe(44100);
    expect(mix.length).toBe(50);
    expect(mix.channelCount).toBe(2);
    expect(mix.channels[1][20]).toBeCloseTo(0.2, 6);
  });

  it("gives an empty sound at the edited format when nothing is checked", () => {
    const mix = play(true, edited, reference, [edited, reference]);
    expect(mix.length).toBe(0);
    expect(mix.sampleRate).toBe(44100);
    expect(mix.channelCount).toBe(1);
  });

  it("mixes each document's layers before averaging the documents", () => {
    const layered = doc(level(44100, 100, 0.4), level(44100, 100, 0.0));
    const mix = play(true, layered, doc(level(44100, 100, 0.6)));
    expect(mix.channels[0][50]).toBeCloseTo((0.2 + 0.6) / 2, 6);
  });

  it("plays only the edited document's layers when the comparison is off, checked or not", () => {
    for (const excluded of [[], [edited]]) {
      const mix = play(false, edited, reference, excluded);
      expect(mix.length).toBe(100);
      expect(mix.channelCount).toBe(1);
      expect(mix.channels[0][0]).toBeCloseTo(0.4, 6);
    }
  });

  it("plays the edited layer's rate when the document's first layer has another", () => {
    const slowFirst = doc(level(22050, 50, 0.4), level(44100, 100, 0.4));
    const layers = slowFirst.layers;
    const editingSecond: ComparedDocument = { layers, sound: layers[1].sound };
    expect(play(false, editingSecond, null).sampleRate).toBe(44100);
    expect(play(true, editingSecond, reference).sampleRate).toBe(44100);
  });

  it("plays a long edited document unmixed while it is the only one included", () => {
    // Past the mix limit: 67,108,865 stereo frames, one buffer in both channels.
    const frames = 67_108_865;
    const buffer = new Float32Array(frames);
    const long = doc(new Sound(48000, [buffer, buffer]));
    const short = doc(level(44100, 100, 0.1));
    expect(play(false, long, short)).toBe(long.sound);
    expect(play(true, long, short, [short])).toBe(long.sound);
    expect(() => play(true, long, short)).toThrow("The combined sound is too large to mix.");
  });

  it("passes on a mix that is too large", () => {
    const huge: ComparedDocument = {
      layers: [{ name: "L", enabled: true, sound: new Sound(1, [new Float32Array(8)]) }],
      sound: new Sound(1e9, [new Float32Array(1)]),
    };
    expect(() => play(true, huge, doc(level(1, 8, 0.1)))).toThrow(
      "The combined sound is too large to mix.",
    );
  });
});
