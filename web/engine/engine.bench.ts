import { bench, describe } from "vitest";
import { analyzeSound } from "./analysis";
import { effectEdit } from "./documentEdits";
import { effects } from "./effects";
import { mixSounds } from "./mix";
import { Sound } from "./sound";

// Ten minutes of stereo at 48 kHz: noise around a tone, with a few full-scale samples so that
// every pass of the analysis runs.
const rate = 48000;
const frames = 10 * 60 * rate;

function makeChannel(length: number, seed: number): Float32Array {
  const out = new Float32Array(length);
  let state = seed >>> 0;
  for (let i = 0; i < length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    out[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate) + 0.25 * (state / 4294967296 - 0.5);
  }
  for (let i = 1000; i < length; i += 480000) out[i] = 1;
  return out;
}

const source = [makeChannel(frames, 1), makeChannel(frames, 2)];
const sound = new Sound(rate, source);
const work = source.map((channel) => channel.slice());
const editable = {
  layers: [{ name: "Audio", enabled: true, sound }],
  activeIndex: 0,
  sel: { start: 0, end: 0 },
};
const target = source.map((channel) => new Float32Array(channel.length));
// Eight inputs that hold the same number of samples between them as the ten minutes.
const inputs = Array.from(
  { length: 8 },
  (_, k) =>
    new Sound(
      rate,
      source.map((channel) => channel.slice((k * frames) / 8, ((k + 1) * frames) / 8)),
    ),
);

/** Effects work in place; each run starts again from the source samples. */
const options = {
  iterations: 10,
  time: 0,
  warmupIterations: 2,
  warmupTime: 0,
  setup: () => work.forEach((channel, k) => channel.set(source[k])),
};

let gainSign = 1;
/** Keeps results alive so that no benchmark is optimised away. */
export let sink: unknown;

describe("10 minutes of 48 kHz stereo", () => {
  bench(
    "copy into existing buffers (set)",
    () => target.forEach((channel, k) => channel.set(source[k])),
    options,
  );
  bench(
    "copy into new buffers (slice)",
    () => {
      sink = source.map((channel) => channel.slice());
    },
    options,
  );
  bench(
    "amplify ±6 dB",
    () => {
      effects.amplify(work, { db: 6 * gainSign });
      gainSign = -gainSign;
    },
    options,
  );
  bench("normalize", () => effects.normalize(work, { db: -1 }), options);
  // An edit: the whole sound amplified into a new sound, in one pass, against the same change
  // through process, which works on copies of the range and copies them into the new buffers.
  bench(
    "amplify edit into a new sound (effectEdit)",
    () => {
      sink = effectEdit(editable, "Amplify", effects.amplify, { db: 3 });
    },
    options,
  );
  bench(
    "amplify edit through process",
    () => {
      sink = sound.process(0, frames, (channels) => effects.amplify(channels, { db: 3 }));
    },
    options,
  );
  bench("fadeIn", () => effects.fadeIn(work), options);
  bench("fadeOut", () => effects.fadeOut(work), options);
  bench("reverse", () => effects.reverse(work), options);
  bench(
    "mixSounds of 8 inputs of 75 s",
    () => {
      sink = mixSounds(inputs, rate, 2);
    },
    options,
  );
  bench(
    "mixSounds of 7 inputs of 75 s",
    () => {
      sink = mixSounds(inputs.slice(0, 7), rate, 2);
    },
    options,
  );
  bench(
    "analyzeSound",
    () => {
      sink = analyzeSound(sound);
    },
    options,
  );
  bench(
    "analyzeSound with 1,000 bins",
    () => {
      sink = analyzeSound(sound, { bins: 1000 });
    },
    options,
  );
});
