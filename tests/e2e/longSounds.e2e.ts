// Long sounds in the desktop window. A 25-minute stereo 48 kHz WAV made by sox is opened from the
// command line, played with Space and saved back with Ctrl+S, and sox reads the saved file back.
// Such a sound is longer than any layer mix may be (67,108,864 stereo frames), so this also shows
// that a document of one layer plays and saves as WAV without being mixed. The same length as MP3
// is too large for a project: its Save, from Ctrl+S and from the exit question, writes a WAV file
// instead, which the document then keeps. The state is read through the MCP client; the keys go to
// the window as a user's would.
import { spawnSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  answerFileDialog,
  callTool,
  connectEditor,
  connectToProgram,
  editorWindowTitle,
  exited,
  keys,
  screenshot,
  sleep,
  startProgram,
  temporaryFolder,
  until,
  waitForWindow,
} from "./harness";

const folder = temporaryFolder("wug-long-e2e-");

type State = {
  sounds: Array<{
    name: string;
    sample_rate: number;
    channels: number;
    samples: number;
    dirty: boolean;
  }>;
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

let podcast: string | undefined;

/** 25 minutes of stereo 48 kHz as MP3, made once: a sine on the left, pink noise on the right. */
function podcastMp3(): string {
  if (podcast) return podcast;
  const path = join(folder, "podcast.mp3");
  const made = spawnSync("sh", [
    "-c",
    'sox -n -r 48000 -c 2 -b 16 -t wav - synth 1500 sine 220 pinknoise vol 0.5 | ffmpeg -v error -y -f wav -i - -b:a 96k -compression_level 9 "$1"',
    "sh",
    path,
  ]);
  expect(made.status, made.stderr.toString()).toBe(0);
  podcast = path;
  return path;
}

/**
 * Starts the program on the MP3 with MCP on standard input/output, waits for its window, and
 * makes an unsaved change (Effect › Reverse); answers the window, the child and the client.
 */
async function openPodcast(name: string) {
  const child = startProgram(["--mcp", "--new-window", podcastMp3()]);
  const client = await connectToProgram(child, name);
  const state = () => callTool<State>(client, "get_state", {}, 120_000);
  const podcastState = async () => (await state()).sounds.find((s) => s.name === "podcast");
  const id = await waitForWindow("podcast — Wug Sound", 120_000);
  expect(await podcastState()).toMatchObject({ channels: 2, samples: 72_000_000, dirty: false });
  keys(id, "alt+c", "r");
  await waitForWindow("• podcast — Wug Sound", 120_000);
  return { id, child, client, podcastState };
}

describe("a 25-minute MP3, too large for a project", () => {
  const wav = () => join(folder, "podcast.wav");

  it("is saved by Ctrl+S as the WAV file it is named after, which later saves write back to", async () => {
    const { id, child, client, podcastState } = await openPodcast("wug-long-save-e2e");
    try {
      keys(id, "ctrl+s");
      // The WAV dialog, in the MP3's folder, proposes podcast.wav.
      await answerFileDialog("Export WAV", { shot: "desktop-long-mp3-save-dialog" });
      await waitForWindow("podcast — Wug Sound", 300_000);
      expect(await podcastState()).toMatchObject({ samples: 72_000_000, dirty: false });
      expect(soxView(wav())).toMatchObject({ rate: "48000", channels: "2", frames: "72000000" });

      // Another change: Ctrl+S writes the same file again without asking.
      const inode = statSync(wav()).ino;
      keys(id, "alt+c", "r");
      await waitForWindow("• podcast — Wug Sound", 120_000);
      keys(id, "ctrl+s");
      await until(
        "the WAV is written again",
        () => statSync(wav()).ino,
        (ino) => ino !== inode,
      );
      await waitForWindow("podcast — Wug Sound", 120_000);
      expect(await podcastState()).toMatchObject({ dirty: false });
      expect(soxView(wav()).frames).toBe("72000000");
      keys(id, "ctrl+q");
      expect(await exited(child, 60_000)).toBe(0);
    } finally {
      child.kill("SIGKILL");
      await client.close();
    }
  }, 900_000);

  it("is saved as WAV by the exit question's Save, and the exit ends", async () => {
    const saved = join(folder, "on-exit.wav");
    const { id, child, client } = await openPodcast("wug-long-exit-e2e");
    try {
      keys(id, "ctrl+q");
      await sleep(1000);
      keys(id, "alt+s");
      await answerFileDialog("Export WAV", { name: saved });
      expect(await exited(child, 300_000)).toBe(0);
      expect(existsSync(saved)).toBe(true);
      expect(soxView(saved)).toMatchObject({ rate: "48000", channels: "2", frames: "72000000" });
    } finally {
      child.kill("SIGKILL");
      await client.close();
    }
  }, 900_000);
});
