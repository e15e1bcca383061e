import { describe, expect, it } from "vitest";
import { conformForInsert, maxEditBytes } from "./clipboard";
import {
  amplifyLabel,
  clampSelection,
  copySelected,
  cutEdit,
  deleteEdit,
  effectEdit,
  insertEdit,
  makeMonoEdit,
  makeStereoEdit,
  selectionOrAll,
  trimEdit,
  withActiveSound,
  type EditableDocument,
} from "./documentEdits";
import { effects } from "./effects";
import { conversionTooLargeText, editTooLargeText } from "./editTexts";
import type { SelectionRange } from "./history";
import { Sound } from "./sound";

/** A sound whose sample at frame i of channel c is c * 1000 + i, so every frame is traceable. */
function ramp(length: number, channelCount = 2, sampleRate = 44100): Sound {
  const channels = Array.from({ length: channelCount }, (_, c) =>
    Float32Array.from({ length }, (_, i) => c * 1000 + i),
  );
  return new Sound(sampleRate, channels);
}

function doc(sound: Sound, start: number, end = start): EditableDocument {
  return { layers: [{ name: "Audio", enabled: true, sound }], activeIndex: 0, sel: { start, end } };
}

const f32 = (...values: number[]) => Float32Array.from(values);
const frames = (sound: Sound, channel = 0) => Array.from(sound.channels[channel]);
const range = (a: number, b: number, c = 0) =>
  Array.from({ length: b - a }, (_, i) => c * 1000 + a + i);

// Selections of a 1,000-frame sound at the start, in the middle and at the end.
const places: [string, SelectionRange][] = [
  ["start", { start: 0, end: 100 }],
  ["middle", { start: 100, end: 200 }],
  ["end", { start: 900, end: 1000 }],
];

describe("removing and keeping the selection", () => {
  it.each(places)("cut at the %s leaves the rest, the cursor and the clipboard", (_, sel) => {
    const source = ramp(1000);
    const result = cutEdit(doc(source, sel.start, sel.end));
    expect(result).not.toBeNull();
    const { clip, edit } = result!;
    expect(edit.label).toBe("Cut");
    expect(edit.sound.length).toBe(900);
    expect(edit.sel).toEqual({ start: sel.start, end: sel.start });
    for (const c of [0, 1]) {
      expect(frames(clip, c)).toEqual(range(sel.start, sel.end, c));
      expect(frames(edit.sound, c)).toEqual([
        ...range(0, sel.start, c),
        ...range(sel.end, 1000, c),
      ]);
    }
    expect(clip.sampleRate).toBe(44100);
  });

  it.each(places)("delete at the %s matches cut without a clipboard", (_, sel) => {
    const source = ramp(1000);
    const edit = deleteEdit(doc(source, sel.start, sel.end))!;
    expect(edit.label).toBe("Delete");
    expect(frames(edit.sound)).toEqual(
      frames(cutEdit(doc(source, sel.start, sel.end))!.edit.sound),
    );
    expect(edit.sel).toEqual({ start: sel.start, end: sel.start });
  });

  it.each(places)("trim at the %s keeps only the selection, all of it selected", (_, sel) => {
    const edit = trimEdit(doc(ramp(1000), sel.start, sel.end))!;
    expect(edit.label).toBe("Trim to selection");
    expect(frames(edit.sound, 1)).toEqual(range(sel.start, sel.end, 1));
    expect(edit.sel).toEqual({ start: 0, end: 100 });
  });

  it.each([
    ["a cursor in the middle", ramp(1000), 500],
    ["a cursor at the end", ramp(1000), 1000],
    ["an empty sound", Sound.empty(), 0],
  ])("with %s nothing is cut, copied, deleted or trimmed", (_, sound, at) => {
    const d = doc(sound, at);
    expect(copySelected(d)).toBeNull();
    expect(cutEdit(d)).toBeNull();
    expect(deleteEdit(d)).toBeNull();
    expect(trimEdit(d)).toBeNull();
  });

  it("works on all eight channels", () => {
    const edit = cutEdit(doc(ramp(50, 8), 10, 20))!;
    expect(edit.clip.channelCount).toBe(8);
    for (let c = 0; c < 8; c++) {
      expect(frames(edit.clip, c)).toEqual(range(10, 20, c));
      expect(frames(edit.edit.sound, c)).toEqual([...range(0, 10, c), ...range(20, 50, c)]);
    }
  });
});

describe("inserting", () => {
  it.each([
    ["start", 0],
    ["middle", 100],
    ["end", 900],
  ])("cut then paste at the %s restores the sound and selects the paste", (_, start) => {
    const source = ramp(1000);
    const { clip, edit } = cutEdit(doc(source, start, start + 100))!;
    const pasted = insertEdit(doc(edit.sound, start), "Paste", clip);
    expect(pasted.label).toBe("Paste");
    expect(frames(pasted.sound, 1)).toEqual(frames(source, 1));
    expect(pasted.sel).toEqual({ start, end: start + 100 });
  });

  it("replaces a selection by the pasted frames", () => {
    const clip = new Sound(44100, [new Float32Array([-1, -2, -3])]);
    const pasted = insertEdit(doc(ramp(10, 1), 2, 8), "Paste", clip);
    expect(frames(pasted.sound)).toEqual([0, 1, -1, -2, -3, 8, 9]);
    expect(pasted.sel).toEqual({ start: 2, end: 5 });
  });

  it("pastes into an empty sound", () => {
    const pasted = insertEdit(doc(Sound.empty(), 0), "Paste", ramp(5));
    expect(pasted.sound.length).toBe(5);
    expect(pasted.sel).toEqual({ start: 0, end: 5 });
  });

  it.each([
    ["22,050 Hz mono into 44,100 Hz stereo", ramp(100, 1, 22050), ramp(10, 2, 44100), 200, 2],
    ["48,000 Hz stereo into 8,000 Hz mono", ramp(600, 2, 48000), ramp(10, 1, 8000), 100, 1],
    ["8,000 Hz 8 channels into 16,000 Hz stereo", ramp(10, 8, 8000), ramp(4, 2, 16000), 20, 2],
    ["44,100 Hz mono into 44,100 Hz 8 channels", ramp(10, 1, 44100), ramp(4, 8, 44100), 10, 8],
  ])("converts %s and selects exactly the inserted frames", (_, clip, target, n, count) => {
    const pasted = insertEdit(doc(target, 2), "Paste", clip);
    expect(pasted.sound.sampleRate).toBe(target.sampleRate);
    expect(pasted.sound.channelCount).toBe(count);
    expect(pasted.sound.length).toBe(target.length + n);
    expect(pasted.sel).toEqual({ start: 2, end: 2 + n });
    const converted = clip.conform(target.sampleRate, count);
    for (let c = 0; c < count; c++) {
      expect(frames(pasted.sound, c).slice(2, 2 + n)).toEqual(frames(converted, c));
      expect(frames(pasted.sound, c).slice(0, 2)).toEqual(frames(target, c).slice(0, 2));
    }
  });

  it("mono pasted into stereo lands the same in both channels", () => {
    const pasted = insertEdit(doc(Sound.empty(44100, 2), 0), "Paste", ramp(3, 1, 22050));
    expect(frames(pasted.sound, 0)).toEqual(frames(pasted.sound, 1));
    expect(frames(pasted.sound, 0)).toEqual([0, 0.5, 1, 1.5, 2, 2]);
  });

  it("refuses a conversion far larger than the page can hold, before allocating", () => {
    // Two hours of a 1 Hz sound become 1.38 billion frames per channel at 192 kHz.
    const clip = new Sound(1, [new Float32Array(7200), new Float32Array(7200)]);
    const target = Sound.empty(192000, 2);
    expect(() => insertEdit(doc(target, 0), "Paste", clip)).toThrow(conversionTooLargeText);
  });

  /**
   * A stand-in of a sound's shape, so that limits of gigabytes are tried without allocating:
   * `buffers` distinct buffers stand in its channels in turn.
   */
  function shaped(frames: number, rate: number, channels: number, buffers = channels): Sound {
    const distinct = Array.from({ length: buffers }, () => new Float32Array(0));
    const shape = {
      length: frames,
      sampleRate: rate,
      channelCount: channels,
      channels: Array.from({ length: channels }, (_, c) => distinct[c % buffers]),
      conform: () => shape,
    };
    return shape as unknown as Sound;
  }

  const limitFrames = maxEditBytes / 4;
  const hour = (rate: number) => 3600 * rate;

  it.each([
    // Formats that match make no copy; only the edited result counts.
    [
      "an hour of stereo tone at 48 kHz into an empty document",
      shaped(hour(48000), 48000, 2, 1),
      shaped(0, 48000, 2),
      0,
      null,
    ],
    [
      "an hour of stereo tone at 44.1 kHz into an empty document",
      shaped(hour(44100), 44100, 2, 1),
      shaped(0, 44100, 2),
      0,
      null,
    ],
    [
      "51 minutes of stereo pasted into an empty document",
      shaped(51 * 60 * 44100, 44100, 2),
      shaped(0, 44100, 2),
      0,
      null,
    ],
    [
      "a result exactly at the limit",
      shaped(limitFrames / 2 - 10, 8000, 1),
      shaped(limitFrames / 2 + 10, 8000, 1),
      0,
      null,
    ],
    [
      "a result one frame over it",
      shaped(limitFrames / 2 - 9, 8000, 1),
      shaped(limitFrames / 2 + 10, 8000, 1),
      0,
      editTooLargeText,
    ],
    [
      "a selection replaced, the result at the limit",
      shaped(limitFrames, 8000, 1),
      shaped(100, 8000, 1),
      100,
      null,
    ],
    // Mono goes into stereo as one shared buffer: no copy either.
    [
      "mono into stereo at the limit",
      shaped(limitFrames / 2, 8000, 1),
      shaped(0, 8000, 2),
      0,
      null,
    ],
    [
      "mono into stereo one frame over it",
      shaped(limitFrames / 2 + 1, 8000, 1),
      shaped(0, 8000, 2),
      0,
      editTooLargeText,
    ],
    // A mix down to mono makes one new buffer besides the result.
    [
      "stereo into mono at the limit",
      shaped(limitFrames / 2, 8000, 2),
      shaped(0, 8000, 1),
      0,
      null,
    ],
    [
      "stereo into mono one frame over it",
      shaped(limitFrames / 2 + 1, 8000, 2),
      shaped(0, 8000, 1),
      0,
      conversionTooLargeText,
    ],
    // Resampling makes one buffer for each distinct buffer: a tone's one, a recording's two.
    [
      "a stereo tone resampled at the limit",
      shaped(Math.floor(limitFrames / 6), 8000, 2, 1),
      shaped(0, 16000, 2),
      0,
      null,
    ],
    [
      "a stereo tone resampled one frame over it",
      shaped(Math.floor(limitFrames / 6) + 1, 8000, 2, 1),
      shaped(0, 16000, 2),
      0,
      conversionTooLargeText,
    ],
    [
      "a stereo recording resampled over the tone's limit",
      shaped(Math.floor(limitFrames / 6), 8000, 2),
      shaped(0, 16000, 2),
      0,
      conversionTooLargeText,
    ],
  ] as const)("counts the copies really made: %s", (_, inserted, target, replaced, refusal) => {
    if (refusal === null) expect(conformForInsert(inserted, target, replaced)).toBe(inserted);
    else expect(() => conformForInsert(inserted, target, replaced)).toThrow(new Error(refusal));
  });
});

describe("effects", () => {
  it.each([
    ["a selection", { start: 2, end: 4 }, [1, 1, 0, 0, 1, 1]],
    ["a cursor (whole sound)", { start: 3, end: 3 }, [0, 0, 0, 0, 0, 0]],
  ])("silence over %s keeps the selection", (_, sel, expected) => {
    const sound = new Sound(8000, [new Float32Array(6).fill(1)]);
    const edit = effectEdit(doc(sound, sel.start, sel.end), "Silence", effects.silence)!;
    expect(frames(edit.sound)).toEqual(expected);
    expect(edit.sel).toEqual(sel);
    expect(edit.label).toBe("Silence");
  });

  it("makes a step on silence and none on an empty sound", () => {
    const silent = new Sound(8000, [new Float32Array(4)]);
    const edit = effectEdit(doc(silent, 0), "Normalize", effects.normalize, { db: -1 })!;
    expect(frames(edit.sound)).toEqual([0, 0, 0, 0]);
    expect(edit.sound).not.toBe(silent);
    expect(effectEdit(doc(Sound.empty(), 0), "Normalize", effects.normalize)).toBeNull();
  });

  it.each([
    ["amplify", { db: -7.5 }],
    ["normalize", { db: -3 }],
    ["normalize", undefined],
    ["fadeIn", undefined],
    ["fadeOut", undefined],
    ["reverse", undefined],
    ["silence", undefined],
  ] as const)("%s %o into new buffers equals the effect in place", (name, options) => {
    const channels = [0, 1].map((c) =>
      Float32Array.from({ length: 300 }, (_, i) => Math.sin(i * 0.37 + c) * (0.3 + c / 2)),
    );
    const sound = new Sound(8000, channels);
    for (const [start, end] of [
      [0, 0],
      [40, 170],
    ]) {
      const inPlace = sound.process(start || 0, end || 300, (c) => effects[name](c, options));
      const edit = effectEdit(doc(sound, start, end), name, effects[name], options)!;
      expect(edit.sound.channels).toEqual(inPlace.channels);
      edit.sound.channels.forEach((channel, k) => expect(channel).not.toBe(channels[k]));
    }
  });

  it("normalize leaves a range holding NaN unchanged", () => {
    const sound = new Sound(8000, [f32(0.25, NaN, -0.5)]);
    const edit = effectEdit(doc(sound, 0), "Normalize", effects.normalize)!;
    expect(edit.sound.channels[0]).toEqual(sound.channels[0]);
  });

  it("passes the options through", () => {
    const sound = new Sound(8000, [new Float32Array([0.5, -0.25])]);
    const edit = effectEdit(doc(sound, 0), "Amplify +6 dB", effects.amplify, { db: 20 })!;
    expect(frames(edit.sound)).toEqual([5, -2.5]);
  });
});

describe("channel changes", () => {
  it.each([
    ["mono", 1, null, 2],
    ["stereo", 2, 1, null],
    ["six channels", 6, 1, 2],
    ["eight channels", 8, 1, 2],
  ])("%s: make mono and make stereo", (_, count, mono, stereo) => {
    const d = doc(ramp(4, count), 1, 3);
    const toMono = makeMonoEdit(d);
    const toStereo = makeStereoEdit(d);
    expect(toMono?.sound.channelCount ?? null).toBe(mono);
    expect(toStereo?.sound.channelCount ?? null).toBe(stereo);
    if (toStereo && count > 2) {
      expect(frames(toStereo.sound, 0)).toEqual(range(0, 4, 0));
      expect(frames(toStereo.sound, 1)).toEqual(range(0, 4, 1));
    }
    if (toMono) {
      expect(toMono.label).toBe("Make mono");
      const mean = ((count - 1) * 1000) / 2;
      expect(frames(toMono.sound)).toEqual([0, 1, 2, 3].map((i) => i + mean));
    }
  });
});

describe("selection helpers", () => {
  it.each([
    [
      { start: 7.5, end: 2.4 },
      { start: 2, end: 8 },
    ],
    [
      { start: -3, end: 50 },
      { start: 0, end: 10 },
    ],
    [
      { start: 4, end: 4 },
      { start: 4, end: 4 },
    ],
  ])("clamps %o to %o", (sel, expected) => {
    expect(clampSelection(ramp(10, 1), sel)).toEqual(expected);
  });

  it("takes the whole sound without a selection", () => {
    expect(selectionOrAll(ramp(10, 1), { start: 3, end: 3 })).toEqual([0, 10]);
    expect(selectionOrAll(ramp(10, 1), { start: 3, end: 5 })).toEqual([3, 5]);
  });

  it("replaces only the active layer's record", () => {
    const a = { name: "A", enabled: true, sound: ramp(2) };
    const b = { name: "B", enabled: false, sound: ramp(3) };
    const next = withActiveSound([a, b], 1, ramp(1));
    expect(next[0]).toBe(a);
    expect(next[1]).toEqual({ name: "B", enabled: false, sound: next[1].sound });
    expect(next[1].sound.length).toBe(1);
  });
});

describe("labels", () => {
  it.each([
    [3, "Amplify +3 dB"],
    [2.5, "Amplify +2.5 dB"],
    [-6.5, "Amplify -6.5 dB"],
    [-60, "Amplify -60 dB"],
    [1e-7, "Amplify +0.0000001 dB"],
  ])("amplify by %d reads %s", (db, label) => {
    expect(amplifyLabel(db)).toBe(label);
  });
});
