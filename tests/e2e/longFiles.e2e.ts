// A long sound in the desktop window under Xvfb: half an hour of stereo WAV named on the command
// line opens in parts, and while it does the status line says how far it has come ("Opening
// long.wav… 40%"); a sound longer than the page can hold is refused with one sentence as soon as
// its header is read. The status line is read from screenshots by OCR (tesseract), as a user
// would read it.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, truncateSync, writeFileSync } from "node:fs";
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
function shootStatus(id: string, file: string, stripWidth = 800): void {
  const { x, y, width, height } = windowGeometry(id);
  const strip = `${Math.min(width, stripWidth)}x40+${x}+${y + height - 40}`;
  spawnSync("import", ["-window", "root", "-crop", strip, "+repage", file]);
}

/** The text of a status strip, by OCR: enlarged and turned dark on light first. */
function readStatus(file: string): string {
  const prepared = file.replace(/\.png$/, "-ocr.png");
  spawnSync("convert", [file, "-resize", "300%", "-negate", "-colorspace", "Gray", prepared]);
  return spawnSync("tesseract", [prepared, "-", "--psm", "7"]).stdout.toString().trim();
}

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

  // Seven hours of stereo 16-bit at 48 kHz is more than a 32-bit size can say: writers leave all
  // ones or the size modulo 2^32, and the file's length tells the real size. The files are sparse:
  // a header and 4.8 GB that take no room.
  it.each([
    ["all ones", 0xffffffff],
    ["modulo 2^32", (7 * 3600 * 48000 * 4) % 2 ** 32],
  ])(
    "refuses a 7-hour sound whose data size is %s with the longest the page can hold",
    async (_, dataSize) => {
      const path = join(folder, "seven.wav");
      const header = Buffer.alloc(44);
      header.write("RIFF", 0, "latin1");
      header.writeUInt32LE(0xffffffff, 4);
      header.write("WAVEfmt ", 8, "latin1");
      header.writeUInt32LE(16, 16);
      header.writeUInt16LE(1, 20); // PCM
      header.writeUInt16LE(2, 22);
      header.writeUInt32LE(48000, 24);
      header.writeUInt32LE(48000 * 4, 28);
      header.writeUInt16LE(4, 32);
      header.writeUInt16LE(16, 34);
      header.write("data", 36, "latin1");
      header.writeUInt32LE(dataSize, 40);
      writeFileSync(path, header);
      truncateSync(path, 44 + 7 * 3600 * 48000 * 4);
      const child = startProgram(["--new-window", path]);
      try {
        const id = await waitForWindow("Untitled — Wug Sound");
        const seen: string[] = [];
        const until = Date.now() + 30000;
        while (Date.now() < until && !seen.some((text) => text.includes("too long"))) {
          const shot = join(folder, `too-long-${seen.length}.png`);
          shootStatus(id, shot, 1600);
          seen.push(readStatus(shot));
        }
        expect(seen.at(-1)).toContain(
          "Could not open the file: This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.",
        );
        // Nothing opened, and the window goes on as before.
        expect(titled("Untitled — Wug Sound")).toBe(true);
        keys(id, "ctrl+q");
        expect(await exited(child)).toBe(0);
      } finally {
        child.kill("SIGKILL");
      }
    },
  );
});
