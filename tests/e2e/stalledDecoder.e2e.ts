// A decoder process that runs but makes no progress (its read of the file never returns, as on a
// dead network mount; a deadlock looks the same) does not hang an agent's open_sound: the editor
// ends it once it has told nothing for the time it allows (30 s), the call answers with the
// sentence that says so, well before the client's own wait ends, the stuck decoder is gone, and
// the next open through the decoder works.
import { spawnSync, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import {
  callTool,
  childProcesses,
  connectToProgram,
  exited,
  processStatus,
  root,
  sleep,
  startProgram,
  temporaryFolder,
} from "./harness";

const decoderStopped = "The sound's decoder stopped answering and was ended.";
const folder = temporaryFolder("wug-stalled-e2e-");
/** Slow or stuck storage for the decoder program (tests/unit/decoding/slow_reads). */
const slowReads = join(root, "build/libwug-slow-reads.so");
/** The byte the decoder's reads get stuck at: past the head of a file it recognises it by. */
const stuckAt = 1 << 20;

/** The program's decoder processes that have not ended. */
function decoders(programPid: number): number[] {
  return childProcesses(programPid).filter((child) => {
    const status = processStatus(child);
    return /^Name:\s+wugsound-decode/m.test(status) && !/^State:\s+Z/m.test(status);
  });
}

function mp3(name: string, seconds: number): string {
  const path = join(folder, name);
  const made = spawnSync("ffmpeg", [
    "-y",
    "-v",
    "error",
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${seconds}`,
    "-c:a",
    "libmp3lame",
    "-b:a",
    "128k",
    path,
  ]);
  expect(made.status, made.stderr.toString()).toBe(0);
  return path;
}

describe("a decoder that makes no progress", () => {
  let child: ChildProcess;
  let client: Client;
  beforeAll(async () => {
    // The library acts in the decoder program only.
    child = startProgram(["--mcp", "--new-window"], {
      env: { LD_PRELOAD: slowReads, WUG_READ_STUCK_AT: String(stuckAt) },
    });
    client = await connectToProgram(child, "stalled-decoder");
  });
  afterAll(async () => {
    await client?.close();
    if (child) await exited(child).catch(() => child.kill("SIGKILL"));
  });

  it("fails its open_sound with the sentence in bounded time, and the next open works", async () => {
    const long = mp3("long.mp3", 600);
    // Shorter than where the reads get stuck.
    const short = mp3("short.mp3", 2);
    const pid = child.pid!;
    const asked = Date.now();
    const opening = client.callTool({ name: "open_sound", arguments: { path: long } }, undefined, {
      // The bridge's own limit: the answer must come before it.
      timeout: 180000,
    });
    let stuck: number | undefined;
    for (let tries = 0; tries < 20000 && stuck === undefined; tries++) {
      stuck = decoders(pid)[0];
      if (stuck === undefined) await sleep(2);
    }
    expect(stuck, "no decoder was started").toBeDefined();

    const result = await opening;
    const seconds = (Date.now() - asked) / 1000;
    expect(result.isError).toBe(true);
    expect((result.content as { text: string }[])[0].text).toBe(decoderStopped);
    // The editor's bound, not before it, and not the client's.
    expect(seconds).toBeGreaterThanOrEqual(30);
    expect(seconds).toBeLessThan(150);
    // The stuck decoder was ended (and reaped).
    for (let tries = 0; tries < 100 && decoders(pid).includes(stuck!); tries++) await sleep(100);
    expect(decoders(pid)).not.toContain(stuck);

    const state = await callTool<{ sounds: { name: string; samples: number }[] }>(
      client,
      "open_sound",
      { path: short },
      60000,
    );
    expect(state.sounds.find((sound) => sound.name === "short")?.samples).toBe(2 * 44100);
  }, 200000);
});
