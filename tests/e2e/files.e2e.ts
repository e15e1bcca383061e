// Files in the desktop window under Xvfb: a WAV named on the command line is queued natively and
// opened by the page at start, and the window's close request goes to the page, which asks about
// unsaved work and keeps the window until the question is answered. Observed through the window
// title (the page's title), screenshots and the program's exit.
import { spawnSync, type ChildProcess } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readProject } from "../../web/formats/projectReader";
import { readWav } from "../../web/formats/wavReader";
import { writeWav } from "../../web/formats/wavWriter";
import {
  answerFileDialog,
  colourCounts,
  exited,
  keys,
  outputDir,
  quitDiscarding,
  readStatus,
  screenshot,
  shootStatus,
  sleep,
  startProgram,
  temporaryFolder,
  toneWav,
  waitForWindow,
  windowRegion,
  windowWithUnsavedChange,
} from "./harness";

const folder = temporaryFolder("wug-files-e2e-");

/** Pixels of one exact colour ("#rrggbb") in a region of a picture. */
function colourCount(file: string, geometry: string, colour: string): number {
  return colourCounts(file, geometry).get(colour) ?? 0;
}

/** Whether the child is still running after a while. */
async function stillRunning(child: ChildProcess, ms: number): Promise<boolean> {
  await sleep(ms);
  return child.exitCode === null && child.signalCode === null;
}

describe("files in the desktop window", () => {
  it("opens a WAV named on the command line and closes at once without unsaved work", async () => {
    const path = toneWav(folder, "take.wav");
    const child = startProgram(["--new-window", path]);
    try {
      // The page drained the native queue at start: the sound is the current tab.
      const id = await waitForWindow("take — Wug Sound");
      await sleep(500);
      screenshot("desktop-files-opened");
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("ends a batch of three named on the command line, the middle one damaged, on its failure", async () => {
    const broken = join(folder, "broken.wav");
    writeFileSync(broken, "RIFF, but not a sound at all");
    const paths = [toneWav(folder, "first.wav"), broken, toneWav(folder, "last.wav", 0.5)];
    const child = startProgram(["--new-window", ...paths]);
    try {
      const id = await waitForWindow("last — Wug Sound");
      // Longer than any other message stays: the status line still names the file and why.
      await sleep(3500);
      const shot = join(folder, "batch-status.png");
      shootStatus(id, shot);
      const said = readStatus(shot);
      mkdirSync(outputDir, { recursive: true });
      copyFileSync(shot, join(outputDir, "desktop-files-batch-failure.png"));
      expect(said).toMatch(/Could not open broken\.wav: \S/);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("asks about unsaved work on the close request and keeps the window until it may go", async () => {
    const path = toneWav(folder, "voice.wav");
    const child = startProgram(["--new-window", path]);
    try {
      const id = await windowWithUnsavedChange("voice", 500);
      const geometry = windowRegion(id);
      const calm = screenshot("desktop-files-dirty");
      const barColour = "#1e2127";
      const barsBefore = colourCount(calm, geometry, barColour);

      // The close request: the page vetoes it and asks.
      keys(id, "ctrl+q");
      await sleep(1000);
      const asking = screenshot("desktop-files-close-question");
      expect(await stillRunning(child, 1000)).toBe(true);
      // The modal question dims the page behind it: the bars' colour is mostly gone.
      expect(colourCount(asking, geometry, barColour)).toBeLessThan(barsBefore * 0.5);

      // Cancel keeps the window and the work.
      keys(id, "Escape");
      expect(await stillRunning(child, 1500)).toBe(true);
      expect(await waitForWindow("• voice — Wug Sound")).toBe(id);

      // Asked again, discarding lets the window close.
      await quitDiscarding(id, child);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("asks once for each dirty tab; Cancel on the second keeps the window open", async () => {
    const child = startProgram(["--new-window", toneWav(folder, "drums.wav")]);
    try {
      const id = await windowWithUnsavedChange("drums", 500);
      // A new tab with a generated tone: Generate › Tone…, then the dialog's Generate (Alt+G).
      keys(id, "ctrl+n");
      await waitForWindow("Untitled — Wug Sound");
      keys(id, "alt+g", "t");
      await sleep(500);
      keys(id, "alt+g");
      await waitForWindow("• Untitled — Wug Sound");

      keys(id, "ctrl+q");
      await sleep(1000);
      // Discard the first; the second question follows.
      keys(id, "alt+d");
      await sleep(1000);
      screenshot("desktop-files-second-question");
      expect(await stillRunning(child, 500)).toBe(true);
      keys(id, "Escape");
      expect(await stillRunning(child, 1500)).toBe(true);
      expect(await waitForWindow("• Untitled — Wug Sound")).toBe(id);

      // Exiting again asks for both once more, since discarding changed nothing.
      keys(id, "ctrl+q");
      await sleep(1000);
      keys(id, "alt+d");
      await sleep(1000);
      expect(await stillRunning(child, 0)).toBe(true);
      keys(id, "alt+d");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("saves a WAV back to its own file, and Save as writes a project through the native dialog", async () => {
    const path = toneWav(folder, "loop.wav");
    // A file others may read stays so after a save; a new file gets what any program's new file
    // gets here (the probe's mode: 0666 less the creation mask the program inherits).
    chmodSync(path, 0o644);
    const probe = join(folder, "mode-probe");
    writeFileSync(probe, "");
    const newFileMode = statSync(probe).mode & 0o777;
    const original = readWav(new Uint8Array(readFileSync(path))).sound;
    const child = startProgram(["--new-window", path]);
    try {
      const id = await waitForWindow("loop — Wug Sound");
      await sleep(500);
      // Effect › Reverse, then Save: the file is written in place, as WAV.
      keys(id, "alt+c", "r");
      await waitForWindow("• loop — Wug Sound");
      keys(id, "ctrl+s");
      await waitForWindow("loop — Wug Sound");
      const reversed = new Sound(
        original.sampleRate,
        original.channels.map((c) => c.slice().reverse()),
      );
      const written = new Uint8Array(readFileSync(path));
      expect(Buffer.from(written).equals(Buffer.from(writeWav(reversed, 16)))).toBe(true);
      expect((statSync(path).mode & 0o777).toString(8)).toBe("644");

      // Save as asks for a project file in the native dialog.
      const target = join(folder, "loop-project.wugs");
      keys(id, "ctrl+shift+s");
      await answerFileDialog("Save As", { name: target, shot: "desktop-files-save-as" });
      await waitForWindow("loop-project — Wug Sound");
      expect(existsSync(target)).toBe(true);
      expect((statSync(target).mode & 0o777).toString(8)).toBe(newFileMode.toString(8));
      expect(readdirSync(folder).filter((name) => name.startsWith(".tmp"))).toEqual([]);
      const project = readProject(new Uint8Array(readFileSync(target)));
      expect(project.layers.map((l) => l.name)).toEqual(["Audio"]);
      expect(Array.from(project.layers[0].sound.channels[0])).toEqual(
        Array.from(reversed.channels[0]),
      );
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });

  it("opens a sound chosen in the native open dialog", async () => {
    const path = toneWav(folder, "chosen.wav");
    const child = startProgram(["--new-window"]);
    try {
      const id = await waitForWindow("Untitled — Wug Sound");
      await sleep(500);
      keys(id, "ctrl+o");
      const dialog = await waitForWindow("Open sounds");
      await sleep(500);
      // Ctrl+L opens the dialog's location field for the path.
      keys(dialog, "ctrl+l");
      await sleep(300);
      spawnSync("xdotool", ["type", "--delay", "20", path]);
      await sleep(500);
      screenshot("desktop-files-open-dialog");
      spawnSync("xdotool", ["key", "--clearmodifiers", "Return"]);
      await waitForWindow("chosen — Wug Sound");
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
