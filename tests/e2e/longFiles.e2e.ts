// A long sound in the desktop window under Xvfb: half an hour of stereo WAV, and the same as MP3
// (decoded natively), named on the command line opens in parts, and while it does the status line
// says how far it has come ("Opening long.wav… 40%"). The status line is read from screenshots by
// OCR (tesseract), as a user would read it.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  exited,
  keys,
  outputDir,
  startProgram,
  temporaryFolder,
  waitForWindow,
  windowGeometry,
} from "./harness";

const folder = temporaryFolder("wug-long-e2e-");

/** Screenshots the bottom strip of the window, where the status line is, into `file`. */
function shootStatus(id: string, file: string): void {
  const { x, y, width, height } = windowGeometry(id);
  const strip = `${Math.min(width, 800)}x40+${x}+${y + height - 40}`;
  spawnSync("import", ["-window", "root", "-crop", strip, "+repage", file]);
}

/** The text of a status strip, by OCR: enlarged and turned dark on light first. */
function readStatus(file: string): string {
  const prepared = file.replace(/\.png$/, "-ocr.png");
  spawnSync("convert", [file, "-resize", "300%", "-negate", "-colorspace", "Gray", prepared]);
  return spawnSync("tesseract", [prepared, "-", "--psm", "7"]).stdout.toString().trim();
}

/** The progress text as the OCR reads it; the ellipsis may come out as three dots. */
const progressText = (name: string) =>
  new RegExp(`Opening ${name.replace(".", "\\.")}(?:…|\\.\\.\\.) ?(\\d{1,3}) ?%`);

/** Half an hour of stereo 48 kHz: a sine on the left, pink noise on the right. */
function makeLong(path: string): void {
  const wav = path.replace(/\.\w+$/, ".wav");
  const made = spawnSync("sox", [
    "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "1800", "sine", "220", "pinknoise",
  ]); // prettier-ignore
  expect(made.status).toBe(0);
  if (path === wav) return;
  const encoded = spawnSync("ffmpeg", ["-v", "error", "-y", "-i", wav, "-b:a", "128k", path]);
  expect(encoded.status).toBe(0);
}

function titled(title: string): boolean {
  return (
    spawnSync("xdotool", ["search", "--name", `^${title}$`])
      .stdout.toString()
      .trim() !== ""
  );
}

describe("a long sound in the desktop window", () => {
  it.each(["long.wav", "long.mp3"])(
    "shows how far the opening of %s has come in the status line, and then the sound",
    async (name) => {
      const path = join(folder, name);
      makeLong(path);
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
        const pattern = progressText(name);
        // The figures read, and the shot of the highest: the figure moves on while it opens.
        const figures = seen.map((text) => Number(pattern.exec(text)?.[1] ?? -1));
        const highest = Math.max(...figures);
        expect(highest, `status lines seen: ${JSON.stringify(seen)}`).toBeGreaterThan(0);
        expect(highest).toBeLessThanOrEqual(100);
        mkdirSync(outputDir, { recursive: true });
        const shot = shots[figures.indexOf(highest)];
        copyFileSync(shot, join(outputDir, `desktop-long-file-progress-${name}.png`));
        // Then the sound is open: its tab names the window.
        await waitForWindow("long — Wug Sound", 60000);
        keys(id, "ctrl+q");
        expect(await exited(child)).toBe(0);
      } finally {
        child.kill("SIGKILL");
      }
    },
  );
});
