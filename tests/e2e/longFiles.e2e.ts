// A long sound in the desktop window under Xvfb: half an hour of stereo WAV named on the command
// line opens in parts, and while it does the status line says how far it has come ("Opening
// long.wav… 40%"). The status line is read from screenshots by OCR (tesseract), as a user would
// read it.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  exited,
  keys,
  outputDir,
  readStatus,
  shootStatus,
  startProgram,
  temporaryFolder,
  waitForWindow,
} from "./harness";

const folder = temporaryFolder("wug-long-e2e-");

/** The progress text as the OCR reads it; the ellipsis may come out as three dots. */
const progressText = /Opening long\.wav(?:…|\.\.\.) ?(\d{1,3}) ?%/;

function titled(title: string): boolean {
  return (
    spawnSync("xdotool", ["search", "--name", `^${title}$`])
      .stdout.toString()
      .trim() !== ""
  );
}

describe("a long sound in the desktop window", () => {
  it("shows how far the opening has come in the status line, and then the sound", async () => {
    const path = join(folder, "long.wav");
    const made = spawnSync("sox", [
      "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "1800", "sine", "220", "pinknoise",
    ]); // prettier-ignore
    expect(made.status).toBe(0);
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("Untitled — Wug Sound");
      // Screenshots of the status line while the sound opens (it takes a second or two), read
      // afterwards so that they come quickly.
      const shots: string[] = [];
      const until = Date.now() + 60000;
      while (!titled("long — Wug Sound") && Date.now() < until) {
        const shot = join(folder, `status-${shots.length}.png`);
        shootStatus(id, shot);
        shots.push(shot);
      }
      const seen = shots.map(readStatus);
      const found = seen.findIndex((text) => progressText.test(text));
      expect(found, `status lines seen: ${JSON.stringify(seen)}`).toBeGreaterThanOrEqual(0);
      expect(Number(progressText.exec(seen[found])![1])).toBeLessThanOrEqual(100);
      mkdirSync(outputDir, { recursive: true });
      copyFileSync(shots[found], join(outputDir, "desktop-long-file-progress.png"));
      // Then the sound is open: its tab names the window.
      await waitForWindow("long — Wug Sound", 60000);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
