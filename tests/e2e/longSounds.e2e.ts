// A long recording in the desktop window: a 25-minute stereo 48 kHz WAV made by sox is opened from
// the command line, played with Space and saved back with Ctrl+S, and sox reads the saved file
// back. Such a sound is longer than any layer mix may be (67,108,864 stereo frames), so this also
// shows that a document of one layer plays and saves as WAV without being mixed. The state is read
// through the MCP client; the keys go to the window as a user's would.
import { spawnSync } from "node:child_process";
import { statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  callTool,
  connectEditor,
  editorWindowTitle,
  keys,
  screenshot,
  sleep,
  temporaryFolder,
  until,
  waitForWindow,
} from "./harness";

const folder = temporaryFolder("wug-long-e2e-");

type State = {
  sounds: Array<{ name: string; sample_rate: number; channels: number; samples: number }>;
  playing: boolean;
};

/** What sox reports of a WAV: rate, channels, frames, and a digest of its samples as read. */
function soxView(path: string): { rate: string; channels: string; frames: string; digest: string } {
  const soxi = (flag: string) => spawnSync("soxi", [flag, path]).stdout.toString().trim();
  const digest = spawnSync("sh", ["-c", 'sox "$1" -t s16 - | sha256sum', "sh", path])
    .stdout.toString()
    .split(" ")[0];
  return { rate: soxi("-r"), channels: soxi("-c"), frames: soxi("-s"), digest };
}

describe("a 25-minute recording in the desktop window", () => {
  it("opens, plays and saves back as WAV with the same length and samples", async () => {
    const path = join(folder, "interview.wav");
    // Noise below half scale: every sample a 16-bit WAV can hold there, read and written exactly.
    const made = spawnSync(
      "sox",
      ["-R", "-n", "-r", "48000", "-c", "2", "-b", "16", path].concat([
        "synth",
        "1500",
        "whitenoise",
        "vol",
        "0.45",
      ]),
    );
    expect(made.status).toBe(0);
    const original = soxView(path);
    expect([original.rate, original.channels, original.frames]).toEqual(["48000", "2", "72000000"]);
    const inode = statSync(path).ino;

    const client = await connectEditor("wug-long-e2e", ["--mcp", path], { stderr: "pipe" });
    try {
      const state = () => callTool<State>(client, "get_state", {}, 120_000);
      const opened = await until("the WAV opens", state, (s) =>
        s.sounds.some((sound) => sound.name === "interview"),
      );
      expect(opened.sounds.find((sound) => sound.name === "interview")).toMatchObject({
        sample_rate: 48000,
        channels: 2,
        samples: 72_000_000,
      });

      const id = await waitForWindow(editorWindowTitle);
      keys(id, "space");
      await until("playback starts", state, (s) => s.playing);
      await sleep(1000);
      screenshot("desktop-long-playing");
      keys(id, "space");
      await until("playback pauses", state, (s) => !s.playing);

      keys(id, "ctrl+s");
      // A native save writes a new file and renames it over the old one.
      await until(
        "the WAV is saved",
        () => statSync(path).ino,
        (ino) => ino !== inode,
      );
      screenshot("desktop-long-saved");
      expect(soxView(path)).toEqual(original);
    } finally {
      await client.close();
    }
  }, 900_000);
});
