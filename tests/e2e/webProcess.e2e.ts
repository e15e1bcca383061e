// The page's web process ending under the editor: killed while an agent's tool call runs, the
// call fails at once with the editor's own sentence, the window loads the page afresh and says in
// its status line that the open sounds are gone, later tool calls work on the fresh page, and
// closing standard input still ends the program. The real program under Xvfb, driven through the
// MCP SDK's client over standard input and output.
import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { writeWav } from "../../web/formats/wavWriter";
import {
  callTool,
  connectToProgram,
  editorWindowTitle,
  exited,
  readStatus,
  screenshot,
  shootStatus,
  sleep,
  startProgram,
  temporaryFolder,
  waitForWindow,
  webProcesses,
  webProcessMemory,
  outputDir,
} from "./harness";

const folder = temporaryFolder("wug-web-process-e2e-");

/** The window's page stopped; the same sentence in the native side's texts. */
const pageStoppedText =
  "The editor's page stopped unexpectedly and is being reloaded; the sounds that were open in it are gone.";

type State = { sounds: Array<{ name: string; samples: number }> };

/** Stereo 16-bit WAV of `seconds` at 44.1 kHz: noise, so that nothing about it is cheap. */
function noiseWav(name: string, seconds: number): string {
  const frames = 44100 * seconds;
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  let seed = 11;
  for (const channel of channels) {
    for (let i = 0; i < frames; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      channel[i] = seed / 2 ** 32 - 0.5;
    }
  }
  const path = join(folder, name);
  writeFileSync(path, writeWav(new Sound(44100, channels), 16));
  return path;
}

describe("a web process that dies", () => {
  it("fails the call in flight at once, loads the page afresh and says so", async () => {
    const path = noiseWav("long take.wav", 300);
    const child = startProgram(["--mcp"]);
    let stderr = "";
    child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    try {
      const client = await connectToProgram(child, "wug-web-process-e2e");
      const before = await callTool<State>(client, "get_state");
      expect(before.sounds).toHaveLength(1);
      const [webProcess] = webProcesses(child.pid!);
      expect(webProcess).toBeGreaterThan(0);

      // A long open is under way in the page when the web process is killed: the file's bytes are
      // reaching it (it has grown by half of them), and they are still to be decoded and loaded.
      const resident = webProcessMemory(child.pid!);
      const started = Date.now();
      const opening = client.callTool({ name: "open_sound", arguments: { path } }, undefined, {
        timeout: 90000,
      });
      const fileBytes = statSync(path).size;
      while (
        webProcessMemory(child.pid!) - resident < fileBytes / 2 &&
        Date.now() - started < 20000
      ) {
        await sleep(5);
      }
      process.kill(webProcess, "SIGKILL");
      const killed = Date.now();
      const result = await opening;
      expect(result.isError).toBe(true);
      expect((result.content as Array<{ text: string }>)[0].text).toBe(pageStoppedText);
      // The call fails once the page is gone, not after the reply's time-out (three minutes).
      expect(Date.now() - killed).toBeLessThan(30000);

      // The page comes back in a new web process, empty, and later calls work on it.
      let after: State | null = null;
      const until = Date.now() + 60000;
      while (!after && Date.now() < until) {
        after = await callTool<State>(client, "get_state").catch(() => null);
        if (!after) await sleep(200);
      }
      expect(after?.sounds.map((sound) => sound.samples)).toEqual([0]);
      const fresh = webProcesses(child.pid!);
      expect(fresh).toHaveLength(1);
      expect(fresh[0]).not.toBe(webProcess);

      // The fresh page says what happened in its status line, and keeps saying it.
      const id = await waitForWindow(editorWindowTitle);
      await sleep(3500); // longer than a passing message stays
      screenshot("web-process-reloaded");
      const shot = join(outputDir, "web-process-status.png");
      shootStatus(id, shot, 1200);
      expect(readStatus(shot)).toMatch(/page stopped unexpectedly.*reloaded/);
      expect(stderr).toMatch(/wugsound: .*web process/);

      // Closing standard input still ends the program, with status 0.
      await client.close();
      expect(await exited(child, 15000)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
