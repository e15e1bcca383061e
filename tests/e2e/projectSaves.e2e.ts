// Projects longer than one part of a save (60 MB of two layers) in the desktop window under Xvfb:
// Ctrl+S and Save as write them, mark the tab saved and say so in the status line, and the exit
// review's Save lets the exit go on to the next tab and end. Observed through the window title,
// the status line read by OCR, MCP get_state, the files written and the program's exit.
import { spawnSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readProject } from "../../web/formats/projectReader";
import { writeProject } from "../../web/formats/projectWriter";
import {
  answerFileDialog,
  callTool,
  colourCounts,
  connectToProgram,
  exited,
  keys,
  readStatus,
  screenshot,
  shootStatus,
  sleep,
  startProgram,
  temporaryFolder,
  until,
  waitForWindow,
  windowRegion,
} from "./harness";

const folder = temporaryFolder("wug-project-saves-e2e-");

/** Frames of each layer: two stereo layers of float samples make a 60 MB project. */
const frames = 3_750_000;

/** A project of two stereo layers at 44.1 kHz, each sample of a layer told apart from its
 * neighbours; answers its path and its first layer's left channel. */
function bigProject(name: string): { path: string; left: Float32Array } {
  const layer = (step: number) => {
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = ((i * step) % 20001) / 20000 - 0.5;
      right[i] = -left[i];
    }
    return new Sound(44100, [left, right]);
  };
  const first = layer(7);
  const layers = [
    { name: "Audio", enabled: true, sound: first },
    { name: "Voice", enabled: true, sound: layer(13) },
  ];
  const path = join(folder, name);
  writeFileSync(path, writeProject({ layers, activeIndex: 0, bitDepth: 16 }));
  return { path, left: first.channels[0] };
}

function titled(title: string): boolean {
  return (
    spawnSync("xdotool", ["search", "--name", `^${title}$`])
      .stdout.toString()
      .trim() !== ""
  );
}

/**
 * Shoots the status line until the window's title is `title` (or 60 s have passed) and a moment
 * after; answers what the last shots read, the text of a save's status among them.
 */
async function statusUntilTitled(id: string, title: string): Promise<string[]> {
  const shots: string[] = [];
  const shoot = () => {
    const shot = join(folder, `status-${shots.length}.png`);
    shootStatus(id, shot);
    shots.push(shot);
  };
  const until = Date.now() + 60000;
  while (!titled(title) && Date.now() < until) shoot();
  for (let more = 0; more < 3; more++) shoot();
  return shots.slice(-8).map(readStatus);
}

/** Whether a page dialog dims the window: its panels' colour is mostly gone. */
function dimmed(id: string, calmPanels: number): boolean {
  return (
    (colourCounts(screenshot("project-saves-window"), windowRegion(id)).get(panels) ?? 0) <
    calmPanels * 0.5
  );
}

const panels = "#1e2127"; // the page's menu bar and panels

type State = { sounds: Array<{ name: string; dirty: boolean }> };

describe("a project longer than one part of a save", () => {
  it("is clean after Ctrl+S and after Save as, and the status line says Saved", async () => {
    const { path, left } = bigProject("big.wugs");
    const child = startProgram(["--mcp", "--new-window", path]);
    const client = await connectToProgram(child, "wug-project-saves-e2e");
    const dirty = async (name: string) =>
      (await callTool<State>(client, "get_state")).sounds.find((s) => s.name === name)?.dirty;
    try {
      const id = await waitForWindow("big — Wug Sound", 60000);
      /** The tab is `name`, clean, and the status line said so. */
      const expectSaved = async (name: string) => {
        const said = await statusUntilTitled(id, `${name} — Wug Sound`);
        expect(
          said.some((text) => text.includes(`Saved ${name}.wugs`)),
          `${said}`,
        ).toBe(true);
        expect(titled(`${name} — Wug Sound`)).toBe(true);
        expect(await dirty(name)).toBe(false);
      };
      await sleep(500);
      // Effect › Reverse on the first layer: the tab has an unsaved change.
      keys(id, "alt+c", "r");
      await waitForWindow("• big — Wug Sound", 30000);
      expect(await dirty("big")).toBe(true);
      const inode = statSync(path).ino;

      keys(id, "ctrl+s");
      await expectSaved("big");
      // Written whole, with the first layer reversed.
      expect(statSync(path).ino).not.toBe(inode);
      const saved = readProject(new Uint8Array(readFileSync(path)));
      expect(saved.layers.map((layer) => layer.name)).toEqual(["Audio", "Voice"]);
      const reversed = saved.layers[0].sound.channels[0];
      expect(reversed.length).toBe(frames);
      for (const i of [0, 1, 12345, frames - 1]) expect(reversed[i]).toBe(left[frames - 1 - i]);

      // Save as: the tab takes the new file's name and stays clean.
      const copy = join(folder, "big-copy.wugs");
      keys(id, "ctrl+shift+s");
      await answerFileDialog("Save As", { name: copy });
      await expectSaved("big-copy");
      expect(statSync(copy).size).toBe(statSync(path).size);

      // Nothing unsaved: the exit asks nothing.
      keys(id, "ctrl+q");
      expect(await exited(child, 30000)).toBe(0);
    } finally {
      child.kill("SIGKILL");
      await client.close();
    }
  });

  it("is saved by the exit review's Save, which goes on to the next tab's question and ends", async () => {
    const paths = [bigProject("first.wugs").path, bigProject("second.wugs").path];
    const child = startProgram(["--mcp", "--new-window", ...paths]);
    const client = await connectToProgram(child, "wug-project-saves-e2e");
    try {
      const id = await waitForWindow("second — Wug Sound", 60000);
      // A change in each tab.
      let state = await callTool<State>(client, "get_state");
      for (const name of ["first", "second"]) {
        await callTool(client, "activate_sound", {
          index: state.sounds.findIndex((s) => s.name === name),
        });
        await callTool(client, "effect", { action: "reverse" }, 60000);
      }
      state = await callTool<State>(client, "get_state");
      expect(state.sounds.filter((s) => s.dirty).map((s) => s.name)).toEqual(["first", "second"]);
      const inodes = paths.map((path) => statSync(path).ino);
      const calmPanels = colourCounts(screenshot("project-saves-calm"), windowRegion(id)).get(
        panels,
      )!;

      keys(id, "ctrl+q");
      for (const [n, path] of paths.entries()) {
        // The question about this tab; Save writes its file.
        await until(`the question about ${path}`, () => dimmed(id, calmPanels), Boolean);
        keys(id, "alt+s");
        await until(`the save of ${path}`, () => statSync(path).ino !== inodes[n], Boolean);
      }
      expect(await exited(child, 60000)).toBe(0);
      for (const path of paths) {
        expect(readProject(new Uint8Array(readFileSync(path))).layers).toHaveLength(2);
      }
    } finally {
      child.kill("SIGKILL");
      await client.close();
    }
  });
});
