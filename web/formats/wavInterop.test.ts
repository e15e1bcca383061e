// Interoperability with sox and ffmpeg: files they make are read here, and files written here
// are read by them. Every file is made at run time in a temporary folder.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, describe, expect, it } from "vitest";
import { Sound } from "../engine/sound";
import { bitsOf, channelFromBits, randomSound, seededRandom } from "./testFixtures";
import { wavEncodingUnsupportedText } from "./texts";
import { readWav } from "./wavReader";
import { writeWav } from "./wavWriter";

const run = promisify(execFile);
const folder = mkdtempSync(join(tmpdir(), "wug-formats-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

let fileCount = 0;
function tempPath(extension = "wav"): string {
  fileCount += 1;
  return join(folder, `${fileCount}.${extension}`);
}

async function tool(command: string, args: string[]): Promise<{ stdout: Buffer; stderr: string }> {
  const { stdout, stderr } = await run(command, args, { encoding: "buffer", maxBuffer: 1 << 28 });
  return { stdout, stderr: stderr.toString() };
}

/** Interleaved samples as sox decodes them, in double precision. */
async function soxSamples(path: string): Promise<Float64Array> {
  const { stdout } = await tool("sox", [path, "-t", "f64", "-"]);
  return new Float64Array(
    stdout.buffer.slice(stdout.byteOffset, stdout.byteOffset + stdout.length),
  );
}

/** Interleaved samples as ffmpeg decodes them to 32-bit float, as bit patterns. */
async function ffmpegBits(path: string): Promise<Uint32Array> {
  const { stdout } = await tool("ffmpeg", [
    "-v",
    "error",
    "-i",
    path,
    "-f",
    "f32le",
    "-c:a",
    "pcm_f32le",
    "-",
  ]);
  return new Uint32Array(stdout.buffer.slice(stdout.byteOffset, stdout.byteOffset + stdout.length));
}

interface SoxInfo {
  channels: number;
  rate: number;
  samples: number;
  encoding: string;
  precision: string;
}

/** What `sox --i` says of a file, and what it warned of. */
async function soxInfo(path: string): Promise<SoxInfo & { warnings: string }> {
  const { stdout, stderr } = await tool("sox", ["--i", path]);
  const text = stdout.toString();
  const field = (name: string) => new RegExp(`^${name}\\s*: (.*)$`, "m").exec(text)?.[1] ?? "";
  return {
    channels: Number(field("Channels")),
    rate: Number(field("Sample Rate")),
    samples: Number(/= (\d+) samples/.exec(field("Duration"))?.[1]),
    encoding: field("Sample Encoding"),
    precision: field("Precision"),
    warnings: stderr,
  };
}

function interleave(sound: Sound): number[] {
  const out: number[] = [];
  for (let f = 0; f < sound.length; f++) for (const c of sound.channels) out.push(c[f]);
  return out;
}

function interleavedBits(sound: Sound): number[] {
  const bits = sound.channels.map(bitsOf);
  const out: number[] = [];
  for (let f = 0; f < sound.length; f++) for (const b of bits) out.push(b[f]);
  return out;
}

interface Encoding {
  name: string;
  sox: string[];
  ffmpeg: string;
  bitDepth: number;
  isFloat: boolean;
}

const encodings: Encoding[] = [
  {
    name: "8-bit",
    sox: ["-b", "8", "-e", "unsigned-integer"],
    ffmpeg: "pcm_u8",
    bitDepth: 16,
    isFloat: false,
  },
  {
    name: "16-bit",
    sox: ["-b", "16", "-e", "signed-integer"],
    ffmpeg: "pcm_s16le",
    bitDepth: 16,
    isFloat: false,
  },
  {
    name: "24-bit",
    sox: ["-b", "24", "-e", "signed-integer"],
    ffmpeg: "pcm_s24le",
    bitDepth: 24,
    isFloat: false,
  },
  {
    name: "32-bit",
    sox: ["-b", "32", "-e", "signed-integer"],
    ffmpeg: "pcm_s32le",
    bitDepth: 24,
    isFloat: false,
  },
  {
    name: "32-bit float",
    sox: ["-b", "32", "-e", "floating-point"],
    ffmpeg: "pcm_f32le",
    bitDepth: 32,
    isFloat: true,
  },
  {
    name: "64-bit float",
    sox: ["-b", "64", "-e", "floating-point"],
    ffmpeg: "pcm_f64le",
    bitDepth: 32,
    isFloat: true,
  },
];

const generators = [
  "sine 300",
  "whitenoise",
  "square 210",
  "sawtooth 150",
  "pinknoise",
  "triangle 90",
  "sine 1000",
  "brownnoise",
];

async function soxMakes(encoding: Encoding, channels: number, rate: number): Promise<string> {
  const path = tempPath();
  const synth = generators.slice(0, channels).flatMap((g) => g.split(" "));
  await tool("sox", [
    "-r",
    String(rate),
    "-c",
    String(channels),
    "-n",
    ...encoding.sox,
    path,
    "synth",
    "0.05",
    ...synth,
    "vol",
    "0.9",
  ]);
  return path;
}

async function ffmpegMakes(encoding: Encoding, channels: number, rate: number): Promise<string> {
  const path = tempPath();
  const exprs = Array.from({ length: channels }, (_, k) =>
    k % 2 ? `0.9*sin(${200 + 100 * k}*2*PI*t)` : `random(${k})*1.8-0.9`,
  );
  const source = `aevalsrc=exprs=${exprs.join("|")}:s=${rate}:d=0.05`;
  await tool("ffmpeg", [
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    source,
    "-c:a",
    encoding.ffmpeg,
    "-y",
    path,
  ]);
  return path;
}

const channelCounts = [1, 2, 3, 4, 5, 6, 7, 8];
const makers = [
  ["sox", soxMakes, 44100],
  ["ffmpeg", ffmpegMakes, 48000],
] as const;

describe.each(makers)("reading WAV files made by %s", (_maker, make, rate) => {
  const cases = encodings.flatMap((encoding) =>
    channelCounts.map((channels) => [encoding.name, channels, encoding] as const),
  );

  it.concurrent.each(cases)("%s, %i channels", async (_name, channels, encoding) => {
    const path = await make(encoding, channels, rate);
    const info = await soxInfo(path);
    const { sound, bitDepth, wav } = readWav(new Uint8Array(readFileSync(path)));
    expect([sound.sampleRate, sound.channelCount, sound.length]).toEqual([
      info.rate,
      info.channels,
      info.samples,
    ]);
    expect([sound.sampleRate, sound.channelCount, bitDepth, wav]).toEqual([
      rate,
      channels,
      encoding.bitDepth,
      true,
    ]);
    expect(sound.length).toBeGreaterThan(2000);

    const ours = interleave(sound);
    const bySox = Array.from(await soxSamples(path));
    if (encoding.isFloat) {
      // sox holds samples as 32-bit integers, and 64-bit floats are rounded to 32 bits here.
      expect(Math.max(...ours.map((v, i) => Math.abs(v - bySox[i])))).toBeLessThanOrEqual(2 ** -24);
    } else {
      expect(ours).toEqual(bySox.map(Math.fround));
    }
    expect(interleavedBits(sound)).toEqual(Array.from(await ffmpegBits(path)));
  });
});

describe("reading 9-channel WAV files", () => {
  it.each(makers)("refuses one made by %s", async (_maker, make, rate) => {
    const path = await make(encodings[1], 9, rate);
    expect((await soxInfo(path)).channels).toBe(9);
    expect(() => readWav(new Uint8Array(readFileSync(path)))).toThrowError(
      new Error(wavEncodingUnsupportedText),
    );
  });
});

describe("reading WAV files streamed to a pipe", () => {
  it.each([
    [
      "sox",
      [
        "sox",
        "-r",
        "8000",
        "-c",
        "2",
        "-n",
        "-b",
        "16",
        "-t",
        "wav",
        "-",
        "synth",
        "0.2",
        "sine",
        "300",
        "whitenoise",
      ],
    ],
    [
      "ffmpeg",
      [
        "ffmpeg",
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=exprs=sin(300*2*PI*t)|random(1)-0.5:s=8000:d=0.2",
        "-c:a",
        "pcm_s16le",
        "-f",
        "wav",
        "-",
      ],
    ],
  ])(
    "reads %s's output whose data size was never filled in",
    async (_maker, [command, ...args]) => {
      const { stdout } = await tool(command, args);
      const bytes = new Uint8Array(stdout);
      const dataAt = stdout.indexOf("data");
      const declared = new DataView(bytes.buffer, bytes.byteOffset).getUint32(dataAt + 4, true);
      expect(dataAt + 8 + declared).toBeGreaterThan(bytes.length);
      const { sound } = readWav(bytes);
      expect([sound.channelCount, sound.length]).toEqual([2, 1600]);
      const path = tempPath();
      await writeFile(path, bytes);
      expect(interleavedBits(sound)).toEqual(Array.from(await ffmpegBits(path)));
    },
  );
});

describe("WAV files written here, read by sox and ffmpeg", () => {
  const random = seededRandom(2024);
  const cases = ([16, 24, 32] as const).flatMap((depth) =>
    channelCounts.map((channels) => [depth, channels] as const),
  );
  const rates = [8000, 22050, 44100, 48000, 96000, 192000, 11025, 32000];

  it.concurrent.each(cases)("%i bits, %i channels", async (depth, channels) => {
    // PCM sounds reach past ±1 so that limiting shows; float ones stay inside, where sox keeps them unclipped.
    const reach = depth === 32 ? 1 : 1.25;
    const base = randomSound(random, rates[channels - 1], channels, 1001);
    const sound = new Sound(
      base.sampleRate,
      base.channels.map((c) => c.map((v) => v * reach)),
    );
    const path = tempPath();
    const bytes = writeWav(sound, depth);
    await writeFile(path, bytes);

    const info = await soxInfo(path);
    expect(info).toEqual({
      warnings: "",
      channels,
      rate: sound.sampleRate,
      samples: 1001,
      encoding: depth === 32 ? "32-bit Floating Point PCM" : `${depth}-bit Signed Integer PCM`,
      precision: depth === 32 ? "25-bit" : `${depth}-bit`,
    });
    const stat = await tool("sox", [path, "-n", "stat"]);
    expect(stat.stderr).not.toMatch(/WARN|FAIL/);
    expect(stat.stderr).toMatch(new RegExp(`Samples read:\\s+${1001 * channels}\\n`));

    const ours = interleave(readWav(bytes).sound);
    const bySox = Array.from(await soxSamples(path));
    if (depth === 32) {
      // sox holds samples as 32-bit integers, so its view of a float file is off by up to one step of those.
      expect(Math.max(...ours.map((v, i) => Math.abs(v - bySox[i])))).toBeLessThanOrEqual(2 ** -30);
      expect(Array.from(await ffmpegBits(path))).toEqual(interleavedBits(sound));
    } else {
      expect(ours).toEqual(bySox.map(Math.fround));
      const full = 2 ** (depth - 1);
      const expected = interleave(sound).map(
        (x) => Math.max(-full, Math.min(full - 1, Math.round(x * full))) / full,
      );
      expect(bySox).toEqual(expected);
    }
  });

  it("ffmpeg reads float values beyond ±1 and infinities unchanged", async () => {
    const channel = channelFromBits([
      0x3fc00000, 0xc0000000, 0x7f800000, 0xff800000, 0x80000000, 0x00000001,
    ]);
    const path = tempPath();
    await import("node:fs/promises").then((fs) =>
      fs.writeFile(path, writeWav(new Sound(44100, [channel, channel]), 32)),
    );
    expect(Array.from(await ffmpegBits(path))).toEqual(
      interleavedBits(new Sound(44100, [channel, channel])),
    );
  });
});

/** The body of a file's "data" chunk. */
function dataBody(bytes: Uint8Array): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let p = 12; p + 8 <= bytes.length;) {
    const size = view.getUint32(p + 4, true);
    if (String.fromCharCode(...bytes.subarray(p, p + 4)) === "data") {
      return bytes.subarray(p + 8, p + 8 + size);
    }
    p += 8 + size + (size % 2);
  }
  throw new Error("no data chunk");
}

describe("WAV files made by sox, opened and saved unedited", () => {
  // Loud sines, where every sample above half scale shows whether positive samples keep their code.
  it.each([
    ["16-bit stereo at 44,100 Hz", 16, 44100, 2],
    ["24-bit stereo at 48,000 Hz", 24, 48000, 2],
    ["24-bit mono at 96,000 Hz", 24, 96000, 1],
  ] as const)("%s keeps every sample", async (_name, depth, rate, channels) => {
    const path = tempPath();
    await tool("sox", [
      "-n",
      "-r",
      String(rate),
      "-c",
      String(channels),
      "-b",
      String(depth),
      "-e",
      "signed-integer",
      path,
      "synth",
      "1",
      "sine",
      "997",
      "gain",
      "-0.01",
    ]);
    const original = new Uint8Array(readFileSync(path));
    const opened = readWav(original);
    expect(opened.bitDepth).toBe(depth);
    const saved = writeWav(opened.sound, opened.bitDepth);
    const before = dataBody(original);
    expect(before.length).toBe(rate * channels * (depth / 8));
    expect(Buffer.from(dataBody(saved)).equals(Buffer.from(before))).toBe(true);
  });
});
