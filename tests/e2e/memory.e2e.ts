// Long sounds' memory in the desktop window: Ctrl+S writes a sound longer than one part back to
// its file a part at a time, byte for byte, a save killed halfway leaves the file as it was and
// nothing beside it, and closing a long sound's tab gives its samples' memory back to the system
// within seconds. Observed through the files, the program's open files, the window title and the
// web process's resident memory.
import {
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readWav } from "../../web/formats/wavReader";
import { writeWav } from "../../web/formats/wavWriter";
import { savePartBytes } from "../../web/interface/files/saving";
import {
  exited,
  keys,
  sleep,
  startProgram,
  temporaryFolder,
  waitForWindow,
  webProcessMemory,
} from "./harness";

const folder = temporaryFolder("wug-memory-e2e-");

/** Stereo 16-bit WAV of `seconds` at 44.1 kHz: a tone on the left, noise on the right. */
function longWav(name: string, seconds: number, where = folder): string {
  const frames = 44100 * seconds;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  let seed = 7;
  for (let i = 0; i < frames; i++) {
    left[i] = 0.5 * Math.sin(i / 9);
    seed = (seed * 1103515245 + 12345) >>> 0;
    right[i] = seed / 2 ** 32 - 0.5;
  }
  const path = join(where, name);
  writeFileSync(path, writeWav(new Sound(44100, [left, right]), 16));
  return path;
}

/**
 * The files the program holds open in `where` other than `except`, with their sizes: a save's file
 * while it is written, whether named ("/…/.tmpXXXXXX") or unnamed ("/…/#123 (deleted)").
 */
function filesBeingWritten(pid: number, where: string, except: string): Map<string, number> {
  const found = new Map<string, number>();
  let fds: string[] = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return found; // ended meanwhile
  }
  for (const fd of fds) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (!target.startsWith(`${where}/`) || target === except) continue;
      found.set(target, statSync(`/proc/${pid}/fd/${fd}`).size);
    } catch {
      continue; // closed meanwhile
    }
  }
  return found;
}

describe("long sounds' memory", () => {
  it("saves a sound of several parts back to its file byte for byte", async () => {
    const path = longWav("long.wav", 240);
    const original = readWav(new Uint8Array(readFileSync(path))).sound;
    const reversed = new Sound(
      original.sampleRate,
      original.channels.map((channel) => channel.slice().reverse()),
    );
    const expected = writeWav(reversed, 16);
    expect(expected.length).toBeGreaterThan(savePartBytes);
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("long — Wug Sound");
      await sleep(500);
      // Effect › Reverse, then Save: the file is written back in place, a part at a time.
      keys(id, "alt+c", "r");
      await waitForWindow("• long — Wug Sound", 30000);
      keys(id, "ctrl+s");
      await waitForWindow("long — Wug Sound", 60000);
      expect(Buffer.from(readFileSync(path)).equals(Buffer.from(expected))).toBe(true);
      expect(readdirSync(folder).filter((name) => name.startsWith(".tmp"))).toEqual([]);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("leaves the file as it was and nothing beside it when killed in the middle of a save", async () => {
    // A folder of its own, which the file is to be alone in.
    const where = mkdtempSync(join(folder, "killed-"));
    // Ten minutes of stereo, 106 MB: a save of four parts that takes seconds.
    const path = longWav("killed.wav", 600, where);
    const before = readFileSync(path);
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("killed — Wug Sound", 60000);
      await sleep(1000);
      keys(id, "alt+c", "r");
      await waitForWindow("• killed — Wug Sound", 60000);
      keys(id, "ctrl+s");
      // Killed as soon as the save's file holds its first bytes, well before its last part.
      let writing = new Map<string, number>();
      for (const until = Date.now() + 60000; Date.now() < until;) {
        writing = filesBeingWritten(child.pid!, where, path);
        if ([...writing.values()].some((size) => size > 0)) break;
        await sleep(20);
      }
      child.kill("SIGKILL");
      expect(await exited(child)).toBe("SIGKILL");
      // The kill came while the save's file was being written, before it was whole.
      const sizes = [...writing.values()];
      const seen = `files being written: ${JSON.stringify([...writing])}`;
      expect(
        sizes.some((size) => size > 0),
        seen,
      ).toBe(true);
      expect(Math.max(...sizes), seen).toBeLessThan(before.length);
      expect(readdirSync(where)).toEqual(["killed.wav"]);
      expect(readFileSync(path).equals(before)).toBe(true);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("gives a closed tab's samples back to the system within seconds", async () => {
    // Ten minutes of stereo: 212 MB of float samples.
    const path = longWav("ten.wav", 600);
    const samples = 44100 * 600 * 2 * 4;
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("ten — Wug Sound");
      await sleep(1500);
      const open = webProcessMemory(child.pid!);
      // The sound is clean, so the tab closes without a question and an empty one takes its place.
      keys(id, "ctrl+w");
      await waitForWindow("Untitled — Wug Sound");
      let freed = 0;
      for (const until = Date.now() + 5000; Date.now() < until && freed < samples * 0.8;) {
        await sleep(100);
        freed = open - webProcessMemory(child.pid!);
      }
      expect(freed).toBeGreaterThan(samples * 0.8);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
