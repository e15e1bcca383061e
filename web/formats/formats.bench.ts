// Throughput of the codecs on 10 minutes of stereo 48 kHz sound, each beside plain typed-array
// copies of the same number of samples: into a new array (which, like the codecs, pays for fresh
// memory) and into an existing one. Divide a file's size by the mean time for bytes per second.
import { bench, describe } from "vitest";
import { Sound } from "../engine/sound";
import { readProject } from "./projectReader";
import { writeProject } from "./projectWriter";
import { readWav } from "./wavReader";
import { writeWav } from "./wavWriter";

const frames = 48000 * 600;
const channels = [new Float32Array(frames), new Float32Array(frames)];
// A deterministic signal that uses the whole range, with a little out-of-range for the limiter.
let state = 1;
for (const channel of channels) {
  for (let i = 0; i < frames; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    channel[i] = (state / 2 ** 31 - 1) * 1.05;
  }
}
const sound = new Sound(48000, channels);
const files = {
  16: writeWav(sound, 16),
  24: writeWav(sound, 24),
  32: writeWav(sound, 32),
};
const project = writeProject({
  layers: [{ name: "Audio", enabled: true, sound }],
  activeIndex: 0,
  bitDepth: 16,
});

const options = { iterations: 8, warmupIterations: 2, time: 0 };
const copySource = new Float32Array(frames * 2);
const copyTarget = new Float32Array(frames * 2);
const copies = () => {
  bench("plain copy into a new array", () => void copySource.slice(), options);
  bench("plain copy into an existing array", () => copyTarget.set(copySource), options);
};

for (const depth of [16, 24, 32] as const) {
  const megabytes = (files[depth].length / 1e6).toFixed(0);
  describe(`${depth}-bit WAV, ${megabytes} MB`, () => {
    bench(`readWav ${depth}`, () => void readWav(files[depth]), options);
    bench(`writeWav ${depth}`, () => void writeWav(sound, depth), options);
    copies();
  });
}

describe(`project, ${(project.length / 1e6).toFixed(0)} MB`, () => {
  bench("readProject", () => void readProject(project), options);
  bench(
    "writeProject",
    () =>
      void writeProject({
        layers: [{ name: "Audio", enabled: true, sound }],
        activeIndex: 0,
        bitDepth: 16,
      }),
    options,
  );
  copies();
});
