// The window on a Linux desktop under Xvfb: the header bar with its primary menu (the program's
// one native menu), the About dialog, and files dropped from a GTK drag source that offers them
// as a file manager does. Observed through window titles, screenshots and the MCP client.
import { spawn, spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  callTool,
  colourCounts,
  connectEditor,
  exited,
  headlessEnv,
  keys,
  outputDir,
  root,
  screenshot,
  sleep,
  startProgram,
  temporaryFolder,
  toneWav,
  waitForWindow,
  windowGeometry,
  windowRegion,
} from "./harness";

const folder = temporaryFolder("wug-desktop-e2e-");

/** Opens the header bar's primary menu (F10) and chooses the item with this mnemonic letter. */
async function menuItem(id: string, letter: string): Promise<void> {
  keys(id, "F10");
  await sleep(400);
  spawnSync("xdotool", ["key", letter]);
}

/** Pixels of a region whose colour lies within `tolerance` (per channel) of `colour`. */
function pixelsNear(file: string, geometry: string, colour: string, tolerance = 12): number {
  const channels = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const target = channels(colour);
  let count = 0;
  for (const [hex, n] of colourCounts(file, geometry)) {
    if (channels(hex).every((c, i) => Math.abs(c - target[i]) <= tolerance)) count += n;
  }
  return count;
}

/** How many pixels of a region differ between two pictures. */
function differingPixels(a: string, b: string, geometry: string): number {
  const crop = (file: string, name: string) => {
    const out = join(outputDir, name);
    spawnSync("convert", [file, "-crop", geometry, "+repage", out]);
    return out;
  };
  const result = spawnSync("compare", [
    "-metric",
    "AE",
    crop(a, "desktop-crop-a.png"),
    crop(b, "desktop-crop-b.png"),
    "null:",
  ]);
  return Number(result.stderr.toString().trim());
}

/** Mean brightness (0 to 1) of a region. */
function brightness(file: string, geometry: string): number {
  const result = spawnSync("convert", [
    file,
    "-crop",
    geometry,
    "+repage",
    "-colorspace",
    "Gray",
    "-format",
    "%[fx:mean]",
    "info:",
  ]);
  return Number(result.stdout.toString());
}

describe("header bar and primary menu", () => {
  it("shows the title in a dark header bar; the primary menu quits through the exit review", async () => {
    const child = startProgram(["--new-window", toneWav(folder, "voice.wav")]);
    try {
      const id = await waitForWindow("voice — Wug Sound");
      await sleep(1000);
      keys(id, "ctrl+a", "Delete");
      await waitForWindow("• voice — Wug Sound");
      await sleep(3500); // the status line's message fades after 2.5 s
      const calm = screenshot("desktop-header-bar");
      // The header bar (the window's top 40 pixels) is dark like the page, and there is no light
      // menu bar above the page.
      const { x, y, width } = windowGeometry(id);
      expect(brightness(calm, `${width}x40+${x}+${y}`)).toBeLessThan(0.25);
      expect(brightness(calm, `${width}x40+${x}+${y + 40}`)).toBeLessThan(0.25);

      // The menu opens and closes without leaving anything over the page.
      keys(id, "F10");
      await sleep(500);
      const open = screenshot("desktop-primary-menu");
      expect(differingPixels(calm, open, windowRegion(id, 60))).toBeGreaterThan(2000);
      spawnSync("xdotool", ["key", "Escape"]);
      await sleep(800);
      const closed = screenshot("desktop-primary-menu-closed");
      expect(differingPixels(calm, closed, windowRegion(id, 60))).toBe(0);

      // Quit goes through the exit review: the page asks about the unsaved change and the window
      // stays until it is answered.
      await menuItem(id, "q");
      await sleep(1000);
      const asking = screenshot("desktop-quit-question");
      expect(child.exitCode).toBeNull();
      const bars = windowRegion(id, 60);
      expect(pixelsNear(asking, bars, "#1e2127", 0)).toBeLessThan(
        pixelsNear(calm, bars, "#1e2127", 0) * 0.5,
      );
      keys(id, "Escape");
      await sleep(800);
      expect(child.exitCode).toBeNull();
      await menuItem(id, "q");
      await sleep(1000);
      keys(id, "alt+d");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("About dialog", () => {
  it("names the program, not the document, and shows the program's icon", async () => {
    const child = startProgram(["--new-window", toneWav(folder, "take.wav")]);
    try {
      const id = await waitForWindow("take — Wug Sound");
      await sleep(1000);
      await menuItem(id, "a");
      const about = await waitForWindow("About Wug Sound");
      await sleep(500);
      const shot = screenshot("desktop-about");
      // The icon's blue fills most of its 128 × 128 pixels; a missing-image icon has none.
      expect(pixelsNear(shot, windowRegion(about), "#2b6cb0")).toBeGreaterThan(8000);
      keys(about, "Escape");
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("files dropped on the window", () => {
  it("marks the waveform area plainly while dragged over and opens the sounds in order, past a file that is not one", async () => {
    const files = [
      toneWav(folder, "a1.wav"),
      join(folder, "notes.txt"),
      toneWav(folder, "a2.wav", 0.5),
    ];
    writeFileSync(files[1], "not a sound\n");
    const client = await connectEditor("wug-desktop-e2e", ["--mcp"], { stderr: "pipe" });
    const source = spawn(join(root, "build/wug_drag_source"), ["1440", "60", ...files], {
      env: headlessEnv(),
    });
    let sourceSaid = "";
    source.stdout.on("data", (chunk) => (sourceSaid += chunk));
    const move = (x: number, y: number) =>
      spawnSync("xdotool", ["mousemove", String(x), String(y)]);
    const accent = "#4cc2ff";
    try {
      const id = await waitForWindow("Untitled — Wug Sound");
      await waitForWindow("Drag source");
      await sleep(1500);
      const page = windowRegion(id, 60);
      const before = screenshot("desktop-drop-before");

      // Pick the files up in the source and drag them across the stage.
      move(1500, 120);
      spawnSync("xdotool", ["mousedown", "1"]);
      for (const x of [1480, 1450, 1400, 1200, 900, 700, 500]) {
        move(x, 400);
        await sleep(150);
      }
      await sleep(800);
      const over = screenshot("desktop-drop-over");
      // The whole waveform area changes at once: a tint over all of the empty stage (its colour
      // fills most of the window) and an accent outline around it.
      const stage = pixelsNear(before, page, "#101216", 0);
      const { width, height } = windowGeometry(id);
      expect(stage).toBeGreaterThan(width * height * 0.3);
      expect(differingPixels(before, over, page)).toBeGreaterThan(stage * 0.95);
      expect(
        pixelsNear(over, page, accent, 0) - pixelsNear(before, page, accent, 0),
      ).toBeGreaterThan(3000);
      // No trace of the drag icon along its way: the tint there is one even colour.
      const trail = "500x60+580+380";
      expect([...colourCounts(over, trail).keys()]).toHaveLength(1);
      expect(differingPixels(before, over, trail)).toBe(500 * 60);

      // Leaving the window takes the outline and the tint away again.
      move(1500, 400);
      await sleep(800);
      const left = screenshot("desktop-drop-left");
      expect(differingPixels(before, left, page)).toBeLessThan(50);

      for (const x of [1200, 800, 500]) {
        move(x, 400);
        await sleep(150);
      }
      await sleep(500);
      spawnSync("xdotool", ["mouseup", "1"]);

      type State = { active_sound: number; sounds: Array<{ name: string }> };
      let state: State = { active_sound: 0, sounds: [] };
      for (let tries = 0; state.sounds.length < 3 && tries < 50; tries++) {
        await sleep(200);
        state = await callTool<State>(client, "get_state");
      }
      await sleep(500);
      screenshot("desktop-dropped");
      expect(state.sounds.map((sound) => sound.name)).toEqual(["Untitled", "a1", "a2"]);
      expect(state.active_sound).toBe(2);
      expect(sourceSaid).toContain("dropped accepted");
    } finally {
      source.kill("SIGKILL");
      await client.close();
    }
  });
});
