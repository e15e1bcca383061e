// Seeded random mutations of valid files: every input either reads or fails with one of the
// format's own sentences, and whatever reads is a whole, well-formed result.
import { describe, expect, it } from "vitest";
import { Sound } from "../engine/sound";
import { decodeAudio, type PlatformAudioDecoder } from "./decodeAudio";
import { readProject } from "./projectReader";
import { writeProject } from "./projectWriter";
import {
  damagedProjectText,
  notASoundText,
  notWavText,
  wavEncodingUnsupportedText,
  wavMissingChunkText,
} from "./texts";
import {
  ascii,
  bitsOf,
  chunk,
  extensibleFmt,
  fmt,
  randomSound,
  readInParts,
  riff,
  samples,
  seededRandom,
  u32,
} from "./testFixtures";
import { readWav } from "./wavReader";
import { writeWav } from "./wavWriter";

const cases = 4000;
const fixtureRandom = seededRandom(99);

const wavFixtures: Uint8Array[] = [
  writeWav(randomSound(fixtureRandom, 44100, 2, 40), 16),
  writeWav(randomSound(fixtureRandom, 48000, 3, 21), 24),
  writeWav(randomSound(fixtureRandom, 96000, 1, 30), 32),
  // Stereo 24-bit and float, the encodings most long files come in besides 16-bit.
  writeWav(randomSound(fixtureRandom, 48000, 2, 37), 24),
  writeWav(randomSound(fixtureRandom, 44100, 2, 29), 32),
  riff([
    chunk("junk", [1, 2, 3]),
    fmt({ code: 1, channels: 2, rate: 8000, bits: 8 }),
    chunk("data", new Array(41).fill(200)),
  ]),
  riff([
    fmt({ code: 1, channels: 1, rate: 22050, bits: 32 }),
    chunk("data", samples("s32", [1, -1, 1 << 30, 7])),
  ]),
  riff([
    fmt({ code: 3, channels: 2, rate: 11025, bits: 64 }),
    chunk("fact", u32(2)),
    chunk("data", samples("f64", [0.5, -0.5, 1e300, NaN])),
  ]),
  riff([
    extensibleFmt({ channels: 8, rate: 44100, bits: 24 }, 1),
    chunk("data", samples("s24", new Array(24).fill(-5))),
  ]),
];

const projectFixtures: Uint8Array[] = [
  writeProject({
    layers: [
      { name: "Audio", enabled: true, sound: randomSound(fixtureRandom, 44100, 2, 12) },
      { name: "Ton ✓", enabled: false, sound: randomSound(fixtureRandom, 8000, 1, 0) },
      { name: "", enabled: true, sound: randomSound(fixtureRandom, 96000, 5, 7) },
    ],
    activeIndex: 2,
    bitDepth: 24,
  }),
  writeProject({
    layers: [{ name: "x", enabled: true, sound: Sound.empty(1, 8) }],
    activeIndex: 0,
    bitDepth: 32,
  }),
];

const hostileWords = [
  0, 1, 2, 3, 4, 8, 9, 16, 18, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 65534, 65535,
];
const hostileTexts = [
  "-1",
  "0",
  "1e400",
  "2.5",
  "129",
  "9",
  '"16"',
  "null",
  "[]",
  "{}",
  "1e9",
  "134217729",
  "4294967296",
  "-0",
];

function mutate(source: Uint8Array, random: () => number): Uint8Array {
  let bytes = source.slice();
  const pick = (n: number) => Math.floor(random() * n);
  const rounds = 1 + pick(4);
  for (let r = 0; r < rounds; r++) {
    const kind = pick(7);
    // Most mutations aim at the first 64 bytes, where the headers and sizes are.
    const at = random() < 0.7 ? pick(Math.min(64, bytes.length + 1)) : pick(bytes.length + 1);
    if (kind === 0 && bytes.length > 0) {
      bytes[Math.min(at, bytes.length - 1)] = pick(256);
    } else if (kind === 1 && bytes.length >= 4) {
      const word = random() < 0.8 ? hostileWords[pick(hostileWords.length)] : pick(2 ** 32);
      const p = Math.min(at, bytes.length - 4);
      new DataView(bytes.buffer).setUint32(p, word === 3 ? bytes.length - p : word, true);
    } else if (kind === 2) {
      bytes = bytes.slice(0, pick(bytes.length + 1));
    } else if (kind === 3) {
      const extra = Uint8Array.from({ length: 1 + pick(40) }, () => pick(256));
      bytes = Uint8Array.from([...bytes.subarray(0, at), ...extra, ...bytes.subarray(at)]);
    } else if (kind === 4) {
      bytes = Uint8Array.from([...bytes.subarray(0, at), ...bytes.subarray(at + 1 + pick(12))]);
    } else {
      // Rewrite one number or literal of a JSON header, where there is one.
      const text = new TextDecoder("latin1").decode(bytes);
      const literals = [...text.matchAll(/-?\d+(\.\d+)?|true|false|"[^"]*"|\[|\]/g)];
      if (literals.length > 0) {
        const m = literals[pick(literals.length)];
        const replacement = ascii(hostileTexts[pick(hostileTexts.length)]);
        const start = m.index ?? 0;
        bytes = Uint8Array.from([
          ...bytes.subarray(0, start),
          ...replacement,
          ...bytes.subarray(start + m[0].length),
        ]);
      }
    }
  }
  return bytes;
}

function expectOnly(texts: readonly string[], action: () => void): "read" | "refused" {
  try {
    action();
    return "read";
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    expect(texts).toContain((error as Error).message);
    return "refused";
  }
}

function expectWholeSound(sound: Sound): void {
  expect(sound).toBeInstanceOf(Sound);
  expect(sound.sampleRate).toBeGreaterThan(0);
  expect(sound.channelCount).toBeGreaterThanOrEqual(1);
  expect(sound.channelCount).toBeLessThanOrEqual(8);
  for (const c of sound.channels) expect(c.length).toBe(sound.length);
}

describe("mutated files", () => {
  it(`readWav reads or refuses ${cases} mutated WAV files with its own texts`, () => {
    const random = seededRandom(1);
    const outcomes = { read: 0, refused: 0 };
    for (let i = 0; i < cases; i++) {
      const bytes = mutate(wavFixtures[i % wavFixtures.length], random);
      outcomes[
        expectOnly([notWavText, wavMissingChunkText, wavEncodingUnsupportedText], () => {
          const { sound, bitDepth } = readWav(bytes);
          expectWholeSound(sound);
          expect([16, 24, 32]).toContain(bitDepth);
          expect(sound.length * sound.channelCount).toBeLessThanOrEqual(bytes.length);
          // Whatever reads, writes and reads again in the same shape.
          const again = readWav(writeWav(sound, bitDepth)).sound;
          expect([again.sampleRate, again.channelCount, again.length]).toEqual([
            sound.sampleRate,
            sound.channelCount,
            sound.length,
          ]);
        })
      ]++;
    }
    // The mutations reach both ends.
    expect(outcomes.read).toBeGreaterThan(cases / 10);
    expect(outcomes.refused).toBeGreaterThan(cases / 10);
  });

  it(`the stream reader gives readWav's result or leaves the file to it, for ${cases} mutated files`, () => {
    const random = seededRandom(4);
    const outcomes = { streamed: 0, left: 0 };
    for (let i = 0; i < cases; i++) {
      const bytes = mutate(wavFixtures[i % wavFixtures.length], random);
      const sizes = [1 + Math.floor(random() * 64), 1 + Math.floor(random() * 16)];
      const streamed = readInParts(bytes, sizes, random() < 0.5 ? bytes.length : undefined);
      if (!streamed) {
        outcomes.left++;
        continue;
      }
      outcomes.streamed++;
      const whole = readWav(bytes);
      expect([streamed.sound.sampleRate, streamed.bitDepth]).toEqual([
        whole.sound.sampleRate,
        whole.bitDepth,
      ]);
      expect(streamed.sound.channels.map(bitsOf)).toEqual(whole.sound.channels.map(bitsOf));
    }
    expect(outcomes.streamed).toBeGreaterThan(cases / 10);
    expect(outcomes.left).toBeGreaterThan(cases / 10);
  });

  it(`readProject reads or refuses ${cases} mutated project files with its one text`, () => {
    const random = seededRandom(2);
    const outcomes = { read: 0, refused: 0 };
    for (let i = 0; i < cases; i++) {
      const bytes = mutate(projectFixtures[i % projectFixtures.length], random);
      outcomes[
        expectOnly([damagedProjectText], () => {
          const contents = readProject(bytes);
          expect(contents.layers.length).toBeGreaterThanOrEqual(1);
          expect(contents.activeIndex).toBeLessThan(contents.layers.length);
          contents.layers.forEach((layer) => expectWholeSound(layer.sound));
          // A project that reads is written again at the same plane size and reads back the same.
          const again = readProject(writeProject(contents));
          expect(again.layers.map((l) => [l.name, l.enabled, l.sound.length])).toEqual(
            contents.layers.map((l) => [l.name, l.enabled, l.sound.length]),
          );
        })
      ]++;
    }
    // Only mutations that keep the exact total length can read.
    expect(outcomes.read).toBeGreaterThan(cases / 400);
    expect(outcomes.refused).toBeGreaterThan(cases / 10);
  });

  it(`decodeAudio gives a sound or its one text for ${cases / 4} mutated files`, async () => {
    const random = seededRandom(3);
    // A platform decoder that knows no format at all.
    const refusing: PlatformAudioDecoder = () => Promise.reject(new Error("EncodingError"));
    for (let i = 0; i < cases / 4; i++) {
      const bytes = mutate(wavFixtures[i % wavFixtures.length], random);
      try {
        const decoded = await decodeAudio(bytes, refusing);
        expectWholeSound(decoded.sound);
        expect(decoded.wav).toBe(true);
      } catch (error) {
        expect((error as Error).message).toBe(notASoundText);
      }
    }
  });
});
