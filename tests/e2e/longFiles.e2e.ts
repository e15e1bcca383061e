// A long sound in the desktop window under Xvfb: half an hour of stereo WAV named on the command
// line opens in parts, and while it does the status line says how far it has come ("Opening
// long.wav… 40%"); a float file read in parts by the page's workers keeps every bit pattern; a
// sound longer than the page can hold is refused with one sentence as soon as its header is read.
// The status line is read from screenshots by OCR (tesseract), as a user would read it.
import { spawnSync } from "node:child_process";
import {
  copyFileSync,
  mkdirSync,
  readFileSync,
  statSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  exited,
  keys,
  outputDir,
  readStatus,
  shootStatus,
  sleep,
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
          "Could not open seven.wav: This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.",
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

  it("opens a float file of every bit pattern in parts and saves it back bit for bit", async () => {
    // 40 MB of stereo 32-bit float, longer than a file read whole: random bit patterns, so NaN
    // payloads (quiet and signalling), infinities, subnormals and −0 among them. The samples start
    // 58 bytes in, as this program and sox write float files, so no sample is aligned in a part.
    const frames = 5_000_000;
    const path = join(folder, "float.wav");
    const file = Buffer.alloc(58 + frames * 8);
    file.write("RIFF", 0, "latin1");
    file.writeUInt32LE(file.length - 8, 4);
    file.write("WAVEfmt ", 8, "latin1");
    file.writeUInt32LE(18, 16);
    file.writeUInt16LE(3, 20); // IEEE float
    file.writeUInt16LE(2, 22);
    file.writeUInt32LE(48000, 24);
    file.writeUInt32LE(48000 * 8, 28);
    file.writeUInt16LE(8, 32);
    file.writeUInt16LE(32, 34);
    file.write("fact", 38, "latin1");
    file.writeUInt32LE(4, 42);
    file.writeUInt32LE(frames, 46);
    file.write("data", 50, "latin1");
    file.writeUInt32LE(frames * 8, 54);
    let seed = 1;
    for (let p = 58; p < file.length; p += 4) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      file.writeUInt32LE((seed ^ (seed << 7)) >>> 0, p);
    }
    writeFileSync(path, file);
    const inode = statSync(path).ino;
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("float — Wug Sound", 60000);
      keys(id, "ctrl+s");
      // A native save writes a new file and renames it over the old one.
      const until = Date.now() + 60000;
      while (statSync(path).ino === inode && Date.now() < until) await sleep(100);
      expect(statSync(path).ino).not.toBe(inode);
      expect(readFileSync(path).equals(file)).toBe(true);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
