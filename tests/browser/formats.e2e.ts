// The sound formats in a real browser: `decodeAudio` with Chromium's Web Audio decoder as the
// platform decoder. The formats module is bundled for the page, the sound files are made by
// ffmpeg at run time, and a local HTTP server hands both to headless Chromium.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { promisify } from "node:util";
import { build } from "esbuild";
import { chromiumArgs } from "./harness";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readWav } from "../../web/formats/wavReader";
import { writeWav } from "../../web/formats/wavWriter";

const run = promisify(execFile);
const root = resolve(__dirname, "../..");
const folder = mkdtempSync(join(tmpdir(), "wug-formats-browser-"));

let server: Server;
let browser: Browser;
let page: Page;

/** The page's side: fetch a file, decode it with the shared audio context, describe the result. */
const pageEntry = `
import { decodeAudio } from "./web/formats/index";
let context;
window.decodeFile = async (name) => {
  const bytes = new Uint8Array(await (await fetch("/files/" + name)).arrayBuffer());
  context ??= new AudioContext();
  try {
    const { sound, bitDepth, wav } = await decodeAudio(bytes, (data) => context.decodeAudioData(data));
    let peak = 0;
    for (const channel of sound.channels) for (const v of channel) peak = Math.max(peak, Math.abs(v));
    return {
      sampleRate: sound.sampleRate,
      contextRate: context.sampleRate,
      channelCount: sound.channelCount,
      length: sound.length,
      bitDepth,
      wav,
      peak,
      head: sound.channels.map((c) => Array.from(c.subarray(0, 4))),
    };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
};
`;

interface Decoded {
  sampleRate: number;
  contextRate: number;
  channelCount: number;
  length: number;
  bitDepth: number;
  wav: boolean;
  peak: number;
  head: number[][];
  error?: string;
}

async function ffmpeg(args: string[]): Promise<void> {
  await run("ffmpeg", ["-v", "error", "-y", ...args]);
}

/** A tone of `seconds` at half level on `channels` channels, encoded by ffmpeg into `name`. */
async function tone(
  name: string,
  channels: number,
  rate: number,
  seconds: number,
  codec: string[],
): Promise<void> {
  const exprs = Array.from({ length: channels }, (_, k) => `0.5*sin(${440 + 110 * k}*2*PI*t)`).join(
    "|",
  );
  await ffmpeg([
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=exprs=${exprs}:s=${rate}:d=${seconds}`,
    ...codec,
    join(folder, name),
  ]);
}

async function decodeFile(name: string): Promise<Decoded> {
  return page.evaluate(
    (file) => (window as unknown as { decodeFile(n: string): Promise<Decoded> }).decodeFile(file),
    name,
  );
}

beforeAll(async () => {
  const bundle = await build({
    stdin: { contents: pageEntry, resolveDir: root, loader: "ts" },
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
  });
  const script = bundle.outputFiles[0].contents;

  await Promise.all([
    tone("tone.mp3", 2, 44100, 1, ["-c:a", "libmp3lame", "-b:a", "192k"]),
    tone("tone.ogg", 2, 44100, 1, ["-c:a", "libvorbis", "-q:a", "6"]),
    tone("tone.flac", 1, 48000, 1, ["-c:a", "flac"]),
    tone("ten.wav", 10, 48000, 0.5, ["-c:a", "pcm_s16le"]),
  ]);
  writeFileSync(join(folder, "notes.txt"), "These are not sounds.\n".repeat(40));
  const exact = new Sound(44100, [
    Float32Array.of(-1, 0.5, 1 / 8388608, -0.25),
    Float32Array.of(0, 0.75, -0.5, 1 / 4),
  ]);
  writeFileSync(join(folder, "exact.wav"), writeWav(exact, 24));

  server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    if (path === "/") {
      response.writeHead(200, { "content-type": "text/html" });
      response.end('<!doctype html><meta charset="utf-8"><script src="/formats.js"></script>');
    } else if (path === "/formats.js") {
      response.writeHead(200, { "content-type": "text/javascript" });
      response.end(script);
    } else if (path.startsWith("/files/")) {
      try {
        const bytes = readFileSync(join(folder, basename(path)));
        response.writeHead(200, { "content-type": "application/octet-stream" });
        response.end(bytes);
      } catch {
        response.writeHead(404).end();
      }
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
  });
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
  rmSync(folder, { recursive: true, force: true });
});

describe("decodeAudio in Chromium", () => {
  it.each([
    ["tone.mp3", 2],
    ["tone.ogg", 2],
    ["tone.flac", 1],
  ])("decodes %s with the platform decoder at the context's rate", async (name, channels) => {
    const decoded = await decodeFile(name);
    expect(decoded.error).toBeUndefined();
    expect(decoded).toMatchObject({ channelCount: channels, bitDepth: 16, wav: false });
    expect(decoded.sampleRate).toBe(decoded.contextRate);
    // One second of sound; lossy coders add a little padding.
    expect(decoded.length / decoded.sampleRate).toBeGreaterThan(0.95);
    expect(decoded.length / decoded.sampleRate).toBeLessThan(1.1);
    expect(decoded.peak).toBeGreaterThan(0.4);
    expect(decoded.peak).toBeLessThan(0.6);
  });

  it("reads a 24-bit WAV file with its own reader, keeping exact samples", async () => {
    const decoded = await decodeFile("exact.wav");
    expect(decoded).toMatchObject({
      sampleRate: 44100,
      channelCount: 2,
      length: 4,
      bitDepth: 24,
      wav: true,
    });
    // The same samples the reader gives in Node, each the code it was written as.
    const inNode = readWav(readFileSync(join(folder, "exact.wav"))).sound.channels;
    expect(decoded.head).toEqual(inNode.map((c) => Array.from(c)));
    expect(decoded.head[0]).toEqual([-1, 0.5, 1 / 8388608, -0.25]);
  });

  it("hands a 10-channel WAV file to the platform decoder and keeps 8 channels", async () => {
    const decoded = await decodeFile("ten.wav");
    expect(decoded.error).toBeUndefined();
    expect(decoded).toMatchObject({ channelCount: 8, bitDepth: 16, wav: false });
    expect(decoded.length / decoded.sampleRate).toBeCloseTo(0.5, 2);
  });

  it("refuses a text file with the one text", async () => {
    expect(await decodeFile("notes.txt")).toEqual({
      error: "This file is not a sound WugSound can read",
    });
  });
});
