// A long sound in the desktop window under Xvfb: half an hour of stereo WAV, and the same as MP3
// (decoded natively), named on the command line opens in parts, and while it does the status line
// says how far it has come ("Opening long.wav… 40%"); a float file read in parts by the page's
// workers keeps every bit pattern; a sound longer than the page can hold is refused with one
// sentence as soon as its header is read. The status line is read from screenshots by OCR
// (tesseract), as a user would read it.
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
import { chunk, concat, fmt, fmtBody, rf64, riff, u16, u32 } from "../../web/formats/testFixtures";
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
  watchStatus,
  webProcessMemory,
} from "./harness";

const folder = temporaryFolder("wug-long-e2e-");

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

  // Seven hours of stereo 16-bit at 48 kHz is more than a 32-bit size can say: writers leave all
  // ones or the size modulo 2^32, and the file's length tells the real size; recorders write the
  // 64-bit form (RF64), whose ds64 chunk states it. The files are sparse: a header and 4.8 GB that
  // take no room.
  const sevenHoursBytes = 7 * 3600 * 48000 * 4;
  it.each([
    ["all ones", 0xffffffff, false],
    ["modulo 2^32", sevenHoursBytes % 2 ** 32, false],
    ["stated by an RF64 ds64 chunk", 0xffffffff, true],
  ])(
    "refuses a 7-hour sound whose data size is %s with the longest the page can hold",
    async (_, dataSize, wide) => {
      const path = join(folder, "seven.wav");
      const pcm = fmt({ code: 1, channels: 2, rate: 48000, bits: 16 });
      const data = chunk("data", [], dataSize);
      const header = wide ? rf64([pcm, data], sevenHoursBytes) : riff([pcm, data], 0xffffffff);
      writeFileSync(path, header);
      truncateSync(path, header.length + sevenHoursBytes);
      const child = startProgram(["--new-window", path]);
      try {
        const id = await waitForWindow("Untitled — Wug Sound");
        const { text } = await watchStatus(id, join(folder, "too-long"), "too long");
        expect(text).toContain(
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

  it("refuses seven hours of MP3 whose header states no length by its estimate, at once", async () => {
    // Ten minutes of CBR MP3 without a Xing header, joined 42 times: 101 MB that only the
    // decoder's estimate says are seven hours long.
    const ten = join(folder, "ten.mp3");
    const sine = "sine=frequency=220:sample_rate=48000:duration=600";
    const made = spawnSync("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", sine, "-b:a", "32k", "-write_xing", "0", ten,
    ]); // prettier-ignore
    expect(made.status).toBe(0);
    const path = join(folder, "seven.mp3");
    writeFileSync(path, Buffer.concat(Array.from({ length: 42 }, () => readFileSync(ten))));
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("Untitled — Wug Sound");
      const { text, at: waited } = await watchStatus(id, join(folder, "seven-mp3"), "too long");
      expect(text).toContain(
        "Could not open seven.mp3: This sound is too long: at 48000 Hz, Wug Sound can hold at most 6 h 12 min.",
      );
      // Refused before the six hours a channel can hold are decoded, which took a minute and 4 GB
      // on an idle machine (and takes longer on a loaded one).
      expect(waited).toBeLessThan(30000);
      expect(webProcessMemory(child.pid!)).toBeLessThan(1024 ** 3);
      expect(titled("Untitled — Wug Sound")).toBe(true);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("opens a float file of every bit pattern in parts and saves it back bit for bit", async () => {
    // 40 MB of stereo 32-bit float, longer than a file read whole: random bit patterns, so NaN
    // payloads (quiet and signalling), infinities, subnormals and −0 among them. The samples start
    // 58 bytes in, as this program and sox write float files, so no sample is aligned in a part.
    const frames = 5_000_000;
    const path = join(folder, "float.wav");
    const samples = Buffer.alloc(frames * 8);
    let seed = 1;
    for (let p = 0; p < samples.length; p += 4) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      samples.writeUInt32LE((seed ^ (seed << 7)) >>> 0, p);
    }
    // IEEE float (code 3) with an empty extension, then a fact chunk with the length in frames.
    const float = fmtBody({ code: 3, channels: 2, rate: 48000, bits: 32 });
    const file = riff([
      chunk("fmt ", concat([float, u16(0)])),
      chunk("fact", u32(frames)),
      chunk("data", samples),
    ]);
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
