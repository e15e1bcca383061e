// Damaged WAV files get an answer, not a wait: the three damages the WAV reader refuses and no
// decoder could read for minutes (an FFmpeg-written WAV whose LIST chunk claims 2 bytes, IMA ADPCM
// cut short, a data size that is not a whole number of blocks) and three seeded random damages,
// opened by an agent's open_sound and by the window's own open. Each answer is the sound or the
// one failure text. (How fast: the damaged-files benchmark.)
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { makeDamagedWavs, type DamagedFile } from "../bench/damaged/damagedWavs.mjs";
import { callTool, connectEditor, sleep, temporaryFolder } from "./harness";

const notASound = "This file is not a sound WugSound can read";
const folder = temporaryFolder("wug-damaged-e2e-");
let files: DamagedFile[] = [];

interface State {
  sounds: { name: string; samples: number }[];
}

beforeAll(() => {
  files = makeDamagedWavs(folder, 3, 20);
});

describe("damaged WAV files", () => {
  let client: Client;
  beforeAll(async () => {
    client = await connectEditor("damaged-files", ["--mcp", "--new-window"]);
  });
  afterAll(async () => {
    await client?.close();
  });

  it("each get an answer through open_sound: the sound, or the one failure text", async () => {
    for (const file of files) {
      // A wait that once ran into minutes ends the test with the file's name.
      const result = await client.callTool(
        { name: "open_sound", arguments: { path: file.path } },
        undefined,
        { timeout: 60000 },
      );
      const text = (result.content as { text: string }[])[0].text;
      if (result.isError) expect(text, file.kind).toBe(notASound);
      else expect(JSON.parse(text).sounds.length, file.kind).toBeGreaterThan(1);
    }
    // The editor answers as before.
    expect((await callTool<State>(client, "get_state")).sounds.length).toBeGreaterThan(0);
  });

  it("each get an answer through the window's open, and what follows them opens", async () => {
    const named = files.slice(0, 3);
    const after = join(folder, "after.wav");
    const made = spawnSync("sox", ["-n", "-r", "8000", "-c", "1", after, "synth", "0.1", "sine"]);
    expect(made.status).toBe(0);
    const window = await connectEditor("damaged-window", [
      "--mcp",
      "--new-window",
      ...named.map((file) => file.path),
      after,
    ]);
    try {
      // The window opens its files in order: the last one opens once the damaged ones are answered.
      let state: State = { sounds: [] };
      for (let tries = 0; tries < 600 && !state.sounds.some((s) => s.name === "after"); tries++) {
        await sleep(100);
        state = await callTool<State>(window, "get_state");
      }
      expect(state.sounds.map((s) => s.name)).toContain("after");
    } finally {
      await window.close();
    }
  });
});
