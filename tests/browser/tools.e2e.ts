// The page tools in the built page in headless Chromium, on the browser's own facilities: the
// platform decoder for a compressed file, offline rendering for band-limited resampling, Web
// Audio playback, and the one-at-a-time queue of the agent entry.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPageSession, type PageSession } from "./harness";

let session: PageSession;
const scratch = mkdtempSync(join(tmpdir(), "wug-tools-browser-"));

beforeAll(async () => {
  session = await startPageSession();
});

afterAll(async () => {
  await session?.close();
  rmSync(scratch, { recursive: true, force: true });
});

type Reply = { ok: true; value: any } | { ok: false; error: string };

function call(page: Page, name: string, args: unknown = {}): Promise<Reply> {
  return page.evaluate(([name, args]) => (window as any).__wugsoundAutomation.call(name, args), [
    name,
    args,
  ] as const);
}

async function value(page: Page, name: string, args: unknown = {}): Promise<any> {
  const reply = await call(page, name, args);
  if (!reply.ok) throw new Error(`${name}: ${reply.error}`);
  return reply.value;
}

/** A FLAC file of a 440 Hz tone made by FFmpeg, as Base64. */
function flacTone(seconds: number, rate: number): string {
  const file = join(scratch, `tone-${rate}.flac`);
  const made = spawnSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${seconds}:sample_rate=${rate}`,
    file,
  ]);
  expect(made.status).toBe(0);
  return readFileSync(file).toString("base64");
}

describe("page tools in Chromium", () => {
  it("opens a compressed file through the browser's decoder and resamples a clip offline", async () => {
    const { context, page } = await session.open();
    let state = await value(page, "open_sound", {
      name: "tone.flac",
      base64: flacTone(0.5, 44100),
    });
    expect(state.active_sound).toBe(1);
    expect(state.sounds[1]).toMatchObject({
      name: "tone",
      channels: 1,
      bit_depth: 16,
      dirty: false,
    });
    expect(state.sounds[1].seconds).toBeCloseTo(0.5, 2);

    state = await value(page, "prepare_clip", { sample_rate: 16000, peak: 0.5, edge: 0, tail: 0 });
    const clip = state.sounds[2];
    expect(clip).toMatchObject({ name: "tone-clip", sample_rate: 16000, channels: 1, dirty: true });
    expect(clip.samples).toBe(Math.round(state.sounds[1].seconds * 16000));
    expect(state.analysis.peak).toBeCloseTo(0.5, 6);
    expect(state.recipe).toMatchObject({ sample_rate: 16000, peak: 0.5 });
    expect(await value(page, "ffmpeg_info")).toMatchObject({ available: false });
    await context.close();
  });

  it("plays, pauses and stops through the interface's playback", async () => {
    const { context, page } = await session.open();
    await value(page, "generate", { seconds: 5, amplitude: 0.1 });
    let state = await value(page, "transport", { action: "play" });
    expect(state.playing).toBe(true);
    expect((await value(page, "transport", { action: "play" })).playing).toBe(true);
    state = await value(page, "transport", { action: "pause" });
    expect(state.playing).toBe(false);
    state = await value(page, "transport", { action: "play" });
    expect(state.playing).toBe(true);
    state = await value(page, "transport", { action: "stop" });
    expect(state.playing).toBe(false);
    await context.close();
  });

  it("answers calls issued together in order, a failure in the middle included", async () => {
    const { context, page } = await session.open();
    const replies: Reply[] = await page.evaluate(() => {
      const entry = (window as any).__wugsoundAutomation;
      return Promise.all([
        entry.call("generate", { seconds: 1 }),
        entry.call("select", { start: 5 }),
        entry.call("select", { start: 0.5, end: 1 }),
        entry.call("edit", { action: "cut" }),
        entry.call("get_state"),
      ]);
    });
    expect(replies.map((reply) => reply.ok)).toEqual([true, false, true, true, true]);
    expect(replies[1]).toEqual({ ok: false, error: "start must be a number from 0 to 1" });
    const state = (replies[4] as { value: any }).value;
    expect(state.sounds[0].samples).toBe(22050);
    expect(state.history.entries).toEqual(["New sound", "Generate tone", "Cut"]);
    expect(state.clipboard).toEqual({ seconds: 0.5, channels: 2 });
    await context.close();
  });
});
