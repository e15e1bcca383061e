// A whole agent session against the real program under Xvfb, through the official MCP SDK client
// over standard input/output: the page tools edit the live editor, save_sound writes a real WAV
// that sox reads back, open_sound opens it again, and prepare_clip resamples through FFmpeg
// (Debian's, behind the LGPL stand-in wrapper).
import { spawnSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  editorWindowTitle,
  headlessEnv,
  keys,
  program,
  root,
  screenshot,
  sleep,
  waitForWindow,
  watchStderr,
  webProcessMemory,
} from "./harness";

const scratch = mkdtempSync(join(tmpdir(), "wug-tools-e2e-"));
const ffmpegDir = join(scratch, "ffmpeg");
const callsLog = join(ffmpegDir, "bin", "calls.log");
const saved = join(scratch, "take one.wav");

let client: Client;
let programPid = 0;
let stderr = "";

type State = {
  active_sound: number;
  sounds: Array<{
    index: number;
    name: string;
    dirty: boolean;
    sample_rate: number;
    channels: number;
    samples: number;
    bit_depth: number;
  }>;
  selection: { start: number; end: number; start_sample: number; end_sample: number };
  peak: number;
  history: { index: number; entries: string[] };
  playing: boolean;
  comparison: { enabled: boolean; reference_sound: number | null; playback_sounds: number[] };
} & Record<string, unknown>;

function textOf(result: unknown): string {
  const content = (result as { content: Array<{ type: string; text: string }> }).content;
  expect(content).toHaveLength(1);
  return content[0].text;
}

/** Calls a tool that must succeed and answers its value. */
async function tool(name: string, args: Record<string, unknown> = {}): Promise<State> {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 90000 });
  if (result.isError) throw new Error(`${name}: ${textOf(result)}`);
  return JSON.parse(textOf(result)) as State;
}

/** Calls a tool that must fail and answers its message. */
async function failure(name: string, args: Record<string, unknown> = {}): Promise<string> {
  const result = await client.callTool({ name, arguments: args });
  expect(result.isError).toBe(true);
  return textOf(result);
}

beforeAll(async () => {
  mkdirSync(join(ffmpegDir, "bin"), { recursive: true });
  const wrapper = join(ffmpegDir, "bin", "ffmpeg");
  copyFileSync(join(root, "tests/fixtures/ffmpeg/lgpl-wrapper.sh"), wrapper);
  chmodSync(wrapper, 0o755);
  writeFileSync(callsLog, "");
  const transport = new StdioClientTransport({
    command: program,
    args: ["--mcp"],
    env: headlessEnv({ WUGSOUND_FFMPEG_DIR: ffmpegDir }) as Record<string, string>,
    stderr: "pipe",
  });
  watchStderr(transport.stderr);
  transport.stderr?.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  client = new Client({ name: "wug-tools-e2e", version: "1.0.0" });
  await client.connect(transport);
  programPid = transport.pid!;
});

afterAll(async () => {
  await client?.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe("an agent session in the desktop editor", () => {
  it("makes, edits, measures, undoes, saves, reopens, prepares, compares and plays a sound", async () => {
    let state = await tool("new_sound", { name: "agent take", sample_rate: 44100, channels: 2 });
    expect(state.active_sound).toBe(1);
    expect(state.sounds[1]).toMatchObject({
      name: "agent take",
      samples: 0,
      sample_rate: 44100,
      channels: 2,
      dirty: false,
    });

    state = await tool("generate", { seconds: 1, frequency: 441, amplitude: 0.5 });
    expect(state.sounds[1].samples).toBe(44100);
    state = await tool("select", { start: 0.25, end: 0.75 });
    expect(state.selection).toEqual({
      start: 0.25,
      end: 0.75,
      start_sample: 11025,
      end_sample: 33075,
    });
    state = await tool("effect", { action: "amplify", db: 6 });
    expect(state.peak).toBeCloseTo(0.5 * 10 ** (6 / 20), 4);

    state = await tool("get_state");
    expect(state.history).toEqual({
      index: 2,
      entries: ["New sound", "Generate tone", "Agent amplify"],
    });
    expect(state.sounds[1].dirty).toBe(true);

    const analysis = await tool("analyze_sound", { start: 0, end: 0.25 });
    expect(analysis).toMatchObject({
      sample_rate: 44100,
      channels: 2,
      start_sample: 0,
      end_sample: 11025,
    });
    expect(analysis.peak as unknown as number).toBeCloseTo(0.5, 4);

    // The page's own bounds are stricter than the catalog's.
    expect(await failure("select", { start: 2 })).toBe("start must be a number from 0 to 1");
    await expect(client.callTool({ name: "export_sound", arguments: {} })).rejects.toThrow(
      "Unknown tool: export_sound",
    );

    state = await tool("history", { action: "undo" });
    expect(state.history.index).toBe(1);
    expect(state.peak).toBeCloseTo(0.5, 4);

    const written = await tool("save_sound", { path: saved, bit_depth: 24 });
    expect(written).toEqual({ bytes: readFileSync(saved).length, saved, saved_copy: true });
    const soxi = (flag: string) => spawnSync("soxi", [flag, saved]).stdout.toString().trim();
    expect([soxi("-r"), soxi("-c"), soxi("-b"), soxi("-s")]).toEqual(["44100", "2", "24", "44100"]);
    const peak = spawnSync("sox", [saved, "-n", "stat"]).stderr.toString();
    expect(Number(/Maximum amplitude:\s+([0-9.]+)/.exec(peak)![1])).toBeCloseTo(0.5, 3);
    // A copy: the tab keeps its unsaved state.
    expect((await tool("get_state")).sounds[1].dirty).toBe(true);

    state = await tool("open_sound", { path: saved });
    expect(state.active_sound).toBe(2);
    expect(state.sounds[2]).toMatchObject({
      name: "take one",
      bit_depth: 24,
      samples: 44100,
      dirty: false,
    });
    expect(state.history.entries).toEqual(["Open"]);

    state = await tool("prepare_clip", { secs: 0.5, sample_rate: 48000 });
    expect(state.active_sound).toBe(3);
    expect(state.sounds[3]).toMatchObject({
      name: "take one-clip",
      sample_rate: 48000,
      channels: 1,
      samples: 24000,
      dirty: true,
    });
    expect(state.recipe).toMatchObject({ sample_rate: 48000, secs: 0.5, mono: true });
    expect(readFileSync(callsLog, "utf8")).toContain("48000");

    state = await tool("compare_waveforms", { enabled: true, reference_sound: 2 });
    expect(state.comparison).toMatchObject({
      enabled: true,
      reference_sound: 2,
      playback_sounds: [3, 2],
    });
    expect(await failure("compare_waveforms", { enabled: true, reference_sound: 3 })).toBe(
      "Choose a different sound for comparison",
    );
    state = await tool("compare_waveforms", { enabled: false });

    state = await tool("transport", { action: "play" });
    expect(state.playing).toBe(true);
    state = await tool("transport", { action: "stop" });
    expect(state.playing).toBe(false);
    expect(existsSync(saved)).toBe(true);
  });

  it("refuses an empty file at once and goes on with the next call", async () => {
    const empty = join(scratch, "empty.wav");
    writeFileSync(empty, "");
    const before = (await tool("get_state")).sounds.length;
    // The web view's decoder never answers for no bytes; a hang here fails on the client's time-out.
    const refused = await client.callTool({ name: "open_sound", arguments: { path: empty } });
    expect(refused.isError).toBe(true);
    expect(textOf(refused)).toBe("This file is not a sound WugSound can read");
    expect((await tool("get_state")).sounds.length).toBe(before);
  });

  it("refuses an hour-long MP3 over the sample budget at once, taking no memory for it", async () => {
    // An hour of stereo at 44.1 kHz in 14.4 MB of MP3: ten times the agent's budget of samples.
    const hour = join(scratch, "hour.mp3");
    const sine = "sine=frequency=220:sample_rate=44100:duration=3600";
    const made = spawnSync("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", sine, "-ac", "2", "-b:a", "32k", hour,
    ]); // prettier-ignore
    expect(made.status).toBe(0);
    const before = (await tool("get_state")).sounds.length;
    const resident = webProcessMemory(programPid);
    let highest = resident;
    const watch = setInterval(
      () => (highest = Math.max(highest, webProcessMemory(programPid))),
      20,
    );
    const began = performance.now();
    const refused = await client.callTool(
      { name: "open_sound", arguments: { path: hour } },
      undefined,
      {
        timeout: 90000,
      },
    );
    const refusalMs = performance.now() - began;
    clearInterval(watch);
    expect(refused.isError).toBe(true);
    expect(textOf(refused)).toBe("Automation sounds are limited to 128 MiB of decoded samples");
    // Refused before the hour is decoded. On an idle machine the refusal takes about 0.4 s, mostly
    // the file's way to the page and back as Base64, while decoding the hour whole takes about 2 s
    // with FFmpeg and 4 s with GStreamer: the refusal comes sooner than FFmpeg decodes the hour,
    // timed here beside it so that a loaded machine slows both.
    const decoding = performance.now();
    const decoded = spawnSync("ffmpeg", [
      "-v", "error", "-i", hour, "-f", "f32le", "-y", "/dev/null",
    ]); // prettier-ignore
    expect(decoded.status).toBe(0);
    const decodingMs = performance.now() - decoding;
    const timing = `refused in ${Math.round(refusalMs)} ms, FFmpeg decoded in ${Math.round(decodingMs)} ms`;
    expect(refusalMs, timing).toBeLessThan(decodingMs);
    // The hour's samples (1.27 GB) are never made: the web process grows by little more than the
    // file's bytes and their Base64 text.
    expect(highest - resident, timing).toBeLessThan(256 * 2 ** 20);
    expect((await tool("get_state")).sounds.length).toBe(before);
  });

  it("opens the agent dialog from the Help menu and holds edits back until it closes", async () => {
    const busy = "Finish recording or close the open dialog before automating edits";
    const window = await waitForWindow(editorWindowTitle);
    const selectReply = async () => {
      const result = await client.callTool({ name: "select", arguments: { start: 0 } });
      return result.isError ? textOf(result) : "ok";
    };
    keys(window, "alt+h", "i");
    let reply = await selectReply();
    for (let tries = 0; reply !== busy && tries < 50; tries++) {
      await sleep(100);
      reply = await selectReply();
    }
    expect(reply).toBe(busy);
    await sleep(700); // let the window paint the dialog for the record
    screenshot("ai-help-desktop");
    expect((await tool("get_state")).active_sound).toBeGreaterThanOrEqual(0);
    keys(window, "Escape");
    for (let tries = 0; reply !== "ok" && tries < 50; tries++) {
      await sleep(100);
      reply = await selectReply();
    }
    expect(reply).toBe("ok");
  });
});
