// The editor page inside the desktop window: the program opens its window under Xvfb and shows
// the same page as the browser, with one empty "Untitled" sound. Checked from screenshots; the
// keyboard and the mouse are xdotool's, and the editor's state is read through MCP.
import { spawnSync } from "node:child_process";
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  callTool,
  colourCounts,
  colourMask,
  connectEditor,
  editorWindowTitle,
  exited,
  keys as keysTo,
  maskBands,
  maskBox,
  screenshot,
  sleep,
  startProgram,
  waitForWindow,
  windowGeometry,
  windowRegion,
} from "./harness";

describe("desktop window", () => {
  it("shows the editor page with its theme, panels and an empty waveform stage", async () => {
    const child = startProgram(["--new-window"]);
    try {
      const id = await waitForWindow(editorWindowTitle);
      // Give the web view time to load and paint the page.
      await sleep(3000);
      const shot = screenshot("desktop-page");
      const box = windowGeometry(id);
      const area = box.width * box.height;
      const counts = colourCounts(shot, windowRegion(id));
      // The waveform stage (#101216) fills most of the window; bars, tabs and the panel are #1e2127.
      expect(counts.get("#101216") ?? 0).toBeGreaterThan(area * 0.3);
      expect(counts.get("#1e2127") ?? 0).toBeGreaterThan(area * 0.1);
      // The ruler (#1b1e24) runs along the top of the stage.
      expect(counts.get("#1b1e24") ?? 0).toBeGreaterThan(box.width * 10);
      keysTo(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("the page in the desktop window, by keyboard and mouse and at small sizes", () => {
  let client: Client;
  let id = "";

  type State = {
    active_sound: number;
    history: { entries: string[] };
    selection: { end: number };
    sounds: unknown[];
  };
  function tool<T = State>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return callTool<T>(client, name, args);
  }

  function keys(...names: string[]): void {
    keysTo(id, ...names);
  }

  /** Moves the pointer to a point of the window (a real move, from 3 pixels away). */
  function pointTo(x: number, y: number): void {
    spawnSync("xdotool", ["mousemove", "--window", id, String(x - 3), String(y)]);
    spawnSync("xdotool", ["mousemove", "--window", id, String(x), String(y)]);
  }

  function click(x: number, y: number): void {
    pointTo(x, y);
    spawnSync("xdotool", ["click", "1"]);
  }

  /** A click in the middle of the waveform; it also takes the focus ring off a focused control. */
  function clickWaveform(): void {
    const { width, height } = windowGeometry(id);
    click(Math.round(width * 0.3), Math.round(height * 0.6));
  }

  /** Closes what an earlier test may have left open (a menu, a dialog). */
  function settle(): void {
    keys("Escape", "Escape");
  }

  /** A screenshot after the window has had time to paint, and the window's region in it. */
  async function shot(name: string): Promise<{ file: string; crop: string }> {
    await sleep(400);
    return { file: screenshot(name), crop: windowRegion(id) };
  }

  /** Rows of highlighted menu items: bands of the highlight colour wider than any button. */
  async function highlightedItems(name: string) {
    const { file, crop } = await shot(name);
    return maskBands(colourMask(file, crop, "#2b6f92"), 150).filter((b) => b.bottom - b.top > 8);
  }

  /** The selected tab's 2-pixel accent line (while no tab shows the focus ring). */
  async function selectedTabLine(name: string) {
    const { file, crop } = await shot(name);
    const mask = colourMask(file, crop, "#4cc2ff");
    const lines = maskBands(mask, 40);
    expect(lines).toHaveLength(1);
    return { file, crop, mask, line: lines[0] };
  }

  beforeAll(async () => {
    client = await connectEditor("wug-page-e2e");
    await tool("get_state");
    id = await waitForWindow(editorWindowTitle);
    await sleep(1000);
  });

  afterAll(async () => {
    await client?.close();
  });

  it("after a click on a button, highlights the menu item that the keys reach, one at a time, and Enter runs it", async () => {
    settle();
    await tool("generate", { seconds: 1 });
    await tool("select", { start: 0.2, end: 0.4 });
    await tool("edit", { action: "copy" });
    // The play button is the one control drawn in the highlight colour; "Go to start" is the
    // round button to its left. Clicking it puts the cursor at 0: Edit then offers Undo, Paste,
    // Select all and Select none.
    const { file, crop } = await shot("desktop-menu-before");
    const play = maskBox(colourMask(file, crop, "#2b6f92"));
    if (!play) throw new Error("no play button in the window");
    click(play.left - 21, Math.round((play.top + play.bottom) / 2));
    expect((await tool("get_state")).selection.end).toBe(0);
    keys("alt+e");
    const undo = await highlightedItems("desktop-menu-alt-e");
    expect(undo).toHaveLength(1);
    // The pointer comes to rest on Undo; Down then moves the one highlight to Paste.
    pointTo(Math.round((undo[0].left + undo[0].right) / 2), undo[0].top + 5);
    expect(await highlightedItems("desktop-menu-hover")).toEqual(undo);
    keys("Down");
    const paste = await highlightedItems("desktop-menu-down");
    expect(paste).toHaveLength(1);
    expect(paste[0].top).toBeGreaterThan(undo[0].bottom + 40);
    keys("Return");
    await sleep(300);
    expect((await tool("get_state")).history.entries.at(-1)).toBe("Paste");
  });

  it("opens the tone dialog with the focus in its first control, the waveform select", async () => {
    settle();
    await tool("new_sound", { name: "tone" });
    keys("alt+g", "t");
    await sleep(500);
    // "t" picks Triangle in the select; in the frequency field it would be no number at all.
    keys("t");
    await shot("desktop-tone-dialog");
    keys("alt+g");
    await sleep(500);
    expect((await tool("get_state")).history.entries.at(-1)).toBe("Generate tone");
    const analysis = await tool<{ per_channel: Array<{ rms: number }> }>("analyze_sound");
    expect(analysis.per_channel[0].rms).toBeCloseTo(0.8 / Math.sqrt(3), 2);
  });

  it("draws the focus ring on the tab that an arrow key selects after a click on a tab", async () => {
    settle();
    for (const name of ["take 1", "take 2"]) await tool("new_sound", { name });
    clickWaveform();
    const { crop, line } = await selectedTabLine("desktop-tabs");
    const [, , x, y] = crop.split(/[x+]/).map(Number);
    const strip = `${windowGeometry(id).width}x40+${x}+${y + line.top - 34}`;
    const accent = (file: string) => colourCounts(file, strip).get("#4cc2ff") ?? 0;
    click(Math.round((line.left + line.right) / 2), line.top - 10);
    const clicked = accent((await shot("desktop-tab-clicked")).file);
    const { active_sound } = await tool("get_state");
    keys("Left");
    const moved = accent((await shot("desktop-tab-arrow")).file);
    expect((await tool("get_state")).active_sound).toBe(active_sound - 1);
    // The ring is a 2-pixel accent outline around the newly selected tab.
    expect(moved - clicked).toBeGreaterThan(150);
  });

  it("with 17 tabs shows the current last tab whole and its scrollbar below the labels", async () => {
    settle();
    let count = (await tool("get_state")).sounds.length;
    while (count < 17) count = (await tool("new_sound", { name: `take ${count}` })).sounds.length;
    clickWaveform();
    const { file, crop, mask, line } = await selectedTabLine("desktop-many-tabs");
    // The close button (about 24 pixels) follows the title inside the window.
    expect(line.right + 20).toBeLessThan(mask.width);
    const [, , x, y] = crop.split(/[x+]/).map(Number);
    const top = line.top - 20;
    const thumb = maskBands(
      colourMask(file, `${mask.width}x40+${x}+${y + top}`, "#32363e"),
      100,
    ).map((band) => ({ top: band.top + top, bottom: band.bottom + top }));
    expect(thumb.length).toBeGreaterThan(0);
    for (const band of thumb) expect(band.top).toBeGreaterThan(line.bottom);
    expect(thumb[0].bottom - thumb[0].top).toBeGreaterThanOrEqual(4);
  });

  it("scrolls a strip of 17 tabs sideways with the mouse wheel over it, and with Shift+wheel", async () => {
    settle();
    let count = (await tool("get_state")).sounds.length;
    while (count < 17) count = (await tool("new_sound", { name: `take ${count}` })).sounds.length;
    clickWaveform();
    // The current tab is the last one, at the strip's right end.
    const { line } = await selectedTabLine("desktop-tabs-wheel-before");
    /** The selected tab's accent line after turning the wheel over the strip, if in sight. */
    const turn = async (name: string, button: "4" | "5", times: number, shift = false) => {
      pointTo(line.left - 150, line.top - 10);
      if (shift) spawnSync("xdotool", ["keydown", "shift"]);
      for (let i = 0; i < times; i++) {
        spawnSync("xdotool", ["click", button]);
        await sleep(50);
      }
      if (shift) spawnSync("xdotool", ["keyup", "shift"]);
      const { file, crop } = await shot(name);
      return maskBands(colourMask(file, crop, "#4cc2ff"), 40)[0];
    };
    // Up moves the tabs right: the last one leaves the strip, or at least moves well along.
    const up = await turn("desktop-tabs-wheel-up", "4", 8);
    if (up) expect(up.left).toBeGreaterThan(line.left + 100);
    // Down brings the strip back to its end, the tab where it was.
    expect(await turn("desktop-tabs-wheel-down", "5", 16)).toEqual(line);
    const shifted = await turn("desktop-tabs-shift-wheel-up", "4", 8, true);
    if (shifted) expect(shifted.left).toBeGreaterThan(line.left + 100);
    expect(await turn("desktop-tabs-wheel-back", "5", 16)).toEqual(line);
  });

  it.each([
    [1024, 700],
    [800, 560],
  ])("at %i × %i keeps the volume control whole in the window", async (width, height) => {
    settle();
    // The volume's light round thumb: rows of its colour at least 10 high in the window's upper
    // half (the zoom slider's is in the status bar).
    const thumb = async (name: string) => {
      const { file, crop } = await shot(name);
      const mask = colourMask(file, crop, "#d2d2d2");
      const band = maskBands(mask, 1).find(
        (rows) => rows.bottom - rows.top >= 10 && rows.top < mask.height / 2,
      );
      return band ? maskBox(mask, band.top, band.bottom + 1) : null;
    };
    spawnSync("xdotool", ["windowsize", id, "1400", "860"]);
    const full = (await thumb("desktop-wide"))!;
    spawnSync("xdotool", ["windowsize", id, String(width), String(height)]);
    await sleep(600);
    expect(windowGeometry(id)).toMatchObject({ width, height });
    const narrow = await thumb(`desktop-narrow-${width}`);
    expect(narrow?.count).toBeGreaterThanOrEqual(full.count * 0.95);
    // The slider's track goes on to the right of the thumb, inside the window.
    expect(narrow!.right).toBeLessThan(width - 12);
  });
});

describe("closing a tab that is not the current one, with the mouse", () => {
  let client: Client;
  let id = "";

  type State = {
    active_sound: number;
    sounds: Array<{ name: string; samples: number; dirty: boolean }>;
  };
  const tool = (name: string, args: Record<string, unknown> = {}) =>
    callTool<State>(client, name, args);
  const names = (state: State) => state.sounds.map((sound) => sound.name);

  beforeAll(async () => {
    client = await connectEditor("wug-page-close-e2e");
    await tool("get_state");
    id = await waitForWindow(editorWindowTitle);
    await sleep(1000);
  });

  afterAll(async () => {
    await client?.close();
  });

  /** Where the close button of the tab at `index` is: just right of the tab's label, whose
   * accent line shows while it is selected. */
  async function closeButtonOf(index: number): Promise<{ x: number; y: number }> {
    await tool("activate_sound", { index });
    await sleep(400);
    const mask = colourMask(screenshot(`desktop-close-tab-${index}`), windowRegion(id), "#4cc2ff");
    // Wider than the focus ring that a close button keeps after a click.
    const lines = maskBands(mask, 40);
    expect(lines).toHaveLength(1);
    return { x: lines[0].right + 12, y: lines[0].top - 10 };
  }

  it.each([
    ["a clean tab goes at once", "clean"],
    ["a dirty tab goes once its changes are discarded", "dirty"],
  ])("leaves the current tab current, and keyboard edits land on it: %s", async (_, kind) => {
    // Tabs: what earlier cases left, then a tone, the tab to close (empty, or with a tone), the
    // tab to its right with a tone, and the current tab with a tone.
    const [gone, right, current] = ["gone", "right", "current"].map((name) => `${name} ${kind}`);
    for (const name of [`left ${kind}`, gone, right, current]) {
      await tool("new_sound", { name });
      if (name !== gone || kind === "dirty") await tool("generate", { seconds: 0.5 });
    }
    const before = await tool("get_state");
    const button = await closeButtonOf(names(before).indexOf(gone));
    await tool("activate_sound", { index: before.active_sound });
    spawnSync("xdotool", ["mousemove", "--window", id, String(button.x - 3), String(button.y)]);
    spawnSync("xdotool", ["mousemove", "--window", id, String(button.x), String(button.y)]);
    spawnSync("xdotool", ["click", "1"]);
    if (kind === "dirty") {
      await waitForWindow(`• ${gone} — Wug Sound`);
      await sleep(300);
      keysTo(id, "alt+d");
    }
    await waitForWindow(`• ${current} — Wug Sound`);
    await sleep(300);
    const after = await tool("get_state");
    expect(names(after)).toEqual(names(before).filter((name) => name !== gone));
    expect(names(after)[after.active_sound]).toBe(current);

    // Select all and delete: the current tab's tone goes; the tone of the closed tab's
    // neighbour stays.
    keysTo(id, "ctrl+a", "Delete");
    await sleep(400);
    const edited = await tool("get_state");
    const samples = (name: string) => edited.sounds[names(edited).indexOf(name)].samples;
    expect([samples(current), samples(right)]).toEqual([0, 22050]);
  });
});
