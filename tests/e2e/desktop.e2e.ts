// The window on a Linux desktop under Xvfb: the header bar with its primary menu (the program's
// one native menu), the About dialog, full screen under a window manager, the first frames at
// start-up, the save dialogs' folder, and files dropped from a GTK drag source that offers them
// as a file manager does. Observed through window titles and states, screenshots, a screen
// recording, the files written and the MCP client.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  answerFileDialog,
  callTool,
  colourCounts,
  colourMask,
  connectEditor,
  exited,
  headlessEnv,
  keys,
  maskBands,
  outputDir,
  program,
  quitDiscarding,
  root,
  screenshot,
  sleep,
  startProgram,
  temporaryFolder,
  toneWav,
  waitForWindow,
  windowGeometry,
  windowRegion,
  windowWithUnsavedChange,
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

/** The page's menu bar and panels. */
const pageBar = "#1e2127";

/** The first row of a region ("WxH+X+Y") that the page's bar colour mostly fills, counted from the
 * region's top: the top of the page; -1 when there is none. */
function pageTopIn(file: string, geometry: string): number {
  const mask = colourMask(file, geometry, pageBar);
  for (let y = 0; y < mask.height; y++) {
    let count = 0;
    for (let x = 0; x < mask.width; x++) if (mask.has(x, y)) count++;
    if (count > mask.width * 0.6) return y;
  }
  return -1;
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

/** Whether the window manager holds the window in full screen (its _NET_WM_STATE). */
function isFullScreen(id: string): boolean {
  return spawnSync("xprop", ["-id", id, "_NET_WM_STATE"])
    .stdout.toString()
    .includes("_NET_WM_STATE_FULLSCREEN");
}

/** Waits until the window is in full screen or out of it, as wanted; answers the state it ends in. */
async function fullScreen(id: string, wanted: boolean, timeoutMs = 5000): Promise<boolean> {
  const until = Date.now() + timeoutMs;
  while (isFullScreen(id) !== wanted && Date.now() < until) await sleep(100);
  await sleep(500); // the page follows the new size
  return isFullScreen(id);
}

/** Takes screenshots until one shows what `ready` looks for, or 5 s have passed; answers the last. */
async function screenshotWhen(name: string, ready: (file: string) => boolean): Promise<string> {
  const until = Date.now() + 5000;
  let file = screenshot(name);
  while (!ready(file) && Date.now() < until) {
    await sleep(200);
    file = screenshot(name);
  }
  return file;
}

/** Starts Openbox on the test's display and waits until it manages the screen. */
async function startWindowManager(): Promise<ChildProcess> {
  const manager = spawn("openbox", [], { env: headlessEnv(), stdio: "ignore" });
  for (let tries = 0; tries < 200; tries++) {
    const check = spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).stdout.toString();
    if (check.includes("window id")) return manager;
    await sleep(100);
  }
  manager.kill();
  throw new Error("the window manager did not start");
}

async function stopWindowManager(manager: ChildProcess): Promise<void> {
  manager.kill();
  await exited(manager, 5000).catch(() => manager.kill("SIGKILL"));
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
      const id = await windowWithUnsavedChange("voice", 1000);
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

describe("full screen", () => {
  it("F11 and Ctrl+Q work in full screen; F10 and the pointer at the top edge lead out of it", async () => {
    const manager = await startWindowManager();
    const child = startProgram(["--new-window", toneWav(folder, "loud.wav")]);
    const screen = "1600x1000+0+0";
    const top = "1600x40+0+0";
    // The page's menu bar at the top of the screen, or a bar over it there.
    const pageOnTop = (file: string) => pixelsNear(file, top, pageBar, 0) > 1600 * 20;
    const barOnTop = (file: string) => pixelsNear(file, top, pageBar, 0) < 1600 * 2;
    try {
      const id = await windowWithUnsavedChange("loud", 1000);

      keys(id, "F11");
      expect(await fullScreen(id, true)).toBe(true);
      expect(windowGeometry(id)).toMatchObject({ x: 0, y: 0, width: 1600, height: 1000 });
      // The header bar is gone: the page's own menu bar is at the top of the screen.
      const full = await screenshotWhen("desktop-full-screen", pageOnTop);
      expect(pageOnTop(full)).toBe(true);
      keys(id, "F11");
      expect(await fullScreen(id, false)).toBe(false);
      keys(id, "F11");
      expect(await fullScreen(id, true)).toBe(true);

      // Ctrl+Q goes through the exit review in full screen too; the window stays until it is answered.
      keys(id, "ctrl+q");
      const calmBars = pixelsNear(full, screen, pageBar, 0);
      const dimmed = (file: string) => pixelsNear(file, screen, pageBar, 0) < calmBars * 0.5;
      const asking = await screenshotWhen("desktop-full-screen-quit-question", dimmed);
      expect(dimmed(asking)).toBe(true);
      expect(child.exitCode).toBeNull();
      keys(id, "Escape");
      await sleep(800);
      expect(child.exitCode).toBeNull();
      expect(isFullScreen(id)).toBe(true);

      // F10 brings in the bar that stands in for the header bar, with the menu open on its first
      // item, Toggle Full Screen.
      keys(id, "F10");
      expect(barOnTop(await screenshotWhen("desktop-full-screen-menu", barOnTop))).toBe(true);
      await sleep(300);
      spawnSync("xdotool", ["key", "Return"]);
      expect(await fullScreen(id, false)).toBe(false);

      // With the mouse: the pointer at the top edge brings the bar in; away from it, the bar goes;
      // its last button leaves full screen.
      keys(id, "F11");
      expect(await fullScreen(id, true)).toBe(true);
      const move = (x: number, y: number) =>
        spawnSync("xdotool", ["mousemove", String(x), String(y)]);
      move(800, 300);
      await sleep(300);
      move(800, 0);
      expect(barOnTop(await screenshotWhen("desktop-full-screen-bar", barOnTop))).toBe(true);
      move(800, 400);
      expect(pageOnTop(await screenshotWhen("desktop-full-screen-bar-away", pageOnTop))).toBe(true);
      move(800, 0);
      expect(barOnTop(await screenshotWhen("desktop-full-screen-bar-again", barOnTop))).toBe(true);
      await sleep(300);
      move(1577, 23);
      await sleep(300);
      spawnSync("xdotool", ["click", "1"]);
      expect(await fullScreen(id, false)).toBe(false);

      await quitDiscarding(id, child);
    } finally {
      child.kill("SIGKILL");
      await stopWindowManager(manager);
    }
  });

  it("with the bar in, the page's own menu bar is just below it: File opens, its items answer the mouse, and a menu closed with Escape lets the bar go", async () => {
    const manager = await startWindowManager();
    const child = startProgram(["--new-window", toneWav(folder, "menus.wav")]);
    const pageTop = (file: string) => pageTopIn(file, "1600x200+0+0");
    const move = (x: number, y: number) =>
      spawnSync("xdotool", ["mousemove", String(x), String(y)]);
    try {
      const id = await waitForWindow("menus — Wug Sound");
      await sleep(1000);
      keys(id, "F11");
      expect(await fullScreen(id, true)).toBe(true);
      const calm = await screenshotWhen(
        "desktop-full-screen-page-menu-calm",
        (f) => pageTop(f) === 0,
      );
      expect(pageTop(calm)).toBe(0);

      // The pointer goes up to the top edge above File: the bar comes in, and the page with its
      // menu bar moves down below it.
      move(30, 300);
      await sleep(300);
      move(30, 0);
      const barIn = await screenshotWhen(
        "desktop-full-screen-page-menu-bar",
        (f) => pageTop(f) > 30,
      );
      const top = pageTop(barIn);
      expect(top).toBeGreaterThan(30);
      expect(top).toBeLessThan(60);
      // The page's menu bar is whole below the bar: File to Help look as they did at the top.
      const moved = join(outputDir, "desktop-full-screen-page-menu-moved.png");
      spawnSync("convert", [barIn, "-crop", `400x26+0+${top}`, "+repage", moved]);
      expect(differingPixels(calm, moved, "400x26+0+0")).toBe(0);

      // Down to File and click: the page's File menu opens, and the bar stays (the menu does not
      // move) while the pointer goes down the menu and back up to New, which the next click runs.
      move(30, top + 13);
      await sleep(200);
      spawnSync("xdotool", ["click", "1"]);
      await sleep(300);
      for (const y of [60, 120, 200]) {
        move(60, top + y);
        await sleep(100);
      }
      await sleep(300);
      expect(pageTop(screenshot("desktop-full-screen-page-menu-down"))).toBe(top);
      move(60, top + 45);
      await sleep(200);
      move(60, top + 46);
      const hovered = await screenshotWhen(
        "desktop-full-screen-page-menu-open",
        (f) => maskBands(colourMask(f, "400x300+0+0", "#2b6f92"), 150).length > 0,
      );
      expect(pageTop(hovered)).toBe(top);
      const items = maskBands(colourMask(hovered, "400x300+0+0", "#2b6f92"), 150);
      expect(items).toHaveLength(1);
      expect(items[0].top).toBeLessThanOrEqual(top + 46);
      expect(items[0].bottom).toBeGreaterThanOrEqual(top + 46);
      spawnSync("xdotool", ["click", "1"]);
      await waitForWindow("Untitled — Wug Sound");

      // Away from the top, the bar goes and the page is at the top of the screen again.
      move(800, 500);
      const away = await screenshotWhen(
        "desktop-full-screen-page-menu-away",
        (f) => pageTop(f) === 0,
      );
      expect(pageTop(away)).toBe(0);

      // A page menu opened under the bar and closed with Escape, not a press: the bar goes as
      // soon as the pointer is away from it.
      move(30, 300);
      await sleep(300);
      move(30, 0);
      const again = await screenshotWhen(
        "desktop-full-screen-page-menu-bar-again",
        (f) => pageTop(f) === top,
      );
      expect(pageTop(again)).toBe(top);
      move(30, top + 13);
      await sleep(200);
      spawnSync("xdotool", ["click", "1"]);
      await sleep(500);
      spawnSync("xdotool", ["key", "Escape"]);
      await sleep(500);
      move(800, 500);
      const escaped = await screenshotWhen(
        "desktop-full-screen-page-menu-escaped",
        (f) => pageTop(f) === 0,
      );
      expect(pageTop(escaped)).toBe(0);

      await quitDiscarding(id, child);
    } finally {
      child.kill("SIGKILL");
      await stopWindowManager(manager);
    }
  });

  it("without a window manager F11 changes nothing, and the shortcuts and the header bar stay", async () => {
    const child = startProgram(["--new-window", toneWav(folder, "quiet.wav")]);
    try {
      const id = await windowWithUnsavedChange("quiet", 1000);
      const before = windowGeometry(id);
      keys(id, "F11");
      await sleep(1000);
      expect(windowGeometry(id)).toEqual(before);
      expect(isFullScreen(id)).toBe(false);
      const shot = screenshot("desktop-no-manager-f11");
      expect(brightness(shot, `${before.width}x40+${before.x}+${before.y}`)).toBeLessThan(0.25);
      // F10 › Quit and Ctrl+Q both ask about the unsaved change.
      await menuItem(id, "q");
      await sleep(1000);
      expect(child.exitCode).toBeNull();
      keys(id, "Escape");
      await sleep(800);
      keys(id, "ctrl+q");
      await sleep(1000);
      expect(child.exitCode).toBeNull();
      keys(id, "alt+d");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("a later launch", () => {
  it("hands its files, or nothing, to the running editor and leaves the window as it was", async () => {
    const runtime = mkdtempSync(join(folder, "runtime-"));
    const env = { XDG_RUNTIME_DIR: runtime };
    const child = startProgram([toneWav(folder, "first.wav")], { env });
    /** Where the page starts below the window's top edge: the header bar's rows are above it. */
    const pageTop = (id: string, name: string) => {
      const { x, y, width } = windowGeometry(id);
      return pageTopIn(screenshot(name), `${width}x200+${x}+${y}`);
    };
    const handOver = async (args: string[]) => {
      const later = spawn(program, args, { env: headlessEnv(env), stdio: "ignore" });
      expect(await exited(later)).toBe(0);
    };
    try {
      const id = await waitForWindow("first — Wug Sound");
      let before = -1;
      for (let tries = 0; tries < 50 && before <= 0; tries++) {
        await sleep(200);
        before = pageTop(id, "desktop-later-launch-before");
      }
      expect(before).toBeGreaterThan(20);
      expect(before).toBeLessThan(80);

      // Files handed over, as "Open With" from a file manager does: they open, the window stays.
      await handOver([toneWav(folder, "second.wav")]);
      await waitForWindow("second — Wug Sound");
      await sleep(1000);
      expect(pageTop(id, "desktop-later-launch-files")).toBe(before);
      // A launch with nothing to open only brings the window forward.
      await handOver([]);
      await sleep(1000);
      expect(pageTop(id, "desktop-later-launch-nothing")).toBe(before);

      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("start-up", () => {
  it("goes from the header bar straight to the dark page, without a light frame in between", async () => {
    // The window's body below the header bar, recorded from before the program starts, each frame
    // scaled down to a small grey picture.
    const [width, height] = [138, 78];
    const frames = join(outputDir, "desktop-start-frames.gray");
    mkdirSync(outputDir, { recursive: true });
    const recording = ["-loglevel", "error", "-f", "x11grab", "-framerate", "30"];
    recording.push("-video_size", "1380x780", "-i", `${process.env.DISPLAY}+10,60`);
    recording.push("-vf", `scale=${width}:${height},format=gray`, "-f", "rawvideo", "-y", frames);
    const recorder = spawn("ffmpeg", recording, { stdio: ["pipe", "ignore", "inherit"] });
    await sleep(1000);
    const child = startProgram(["--new-window"]);
    try {
      const id = await waitForWindow("Untitled — Wug Sound");
      await sleep(1500);
      recorder.stdin!.end("q");
      await exited(recorder);
      const bytes = readFileSync(frames);
      const size = width * height;
      // Per frame: the share of pixels lighter than any large area of the page.
      const light: number[] = [];
      for (let at = 0; at + size <= bytes.length; at += size) {
        let count = 0;
        for (let i = at; i < at + size; i++) if (bytes[i] > 45) count++;
        light.push(count / size);
      }
      // The recording began before the page showed and ended on it.
      expect(light.length).toBeGreaterThan(40);
      expect(light[0]).toBeLessThan(0.01);
      expect(light.at(-1)).toBeGreaterThan(0.02);
      // Neither the theme's grey window nor the web view's white ever fills the body.
      expect(Math.max(...light)).toBeLessThan(0.1);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      recorder.kill("SIGKILL");
      child.kill("SIGKILL");
    }
  });
});

describe("save dialogs", () => {
  it("start in the folder of the file the document came from, not in the program's folder", async () => {
    const base = join(folder, "saving");
    const [waves, music, elsewhere] = ["waves", "music", "elsewhere"].map((name) => {
      mkdirSync(join(base, name), { recursive: true });
      return join(base, name);
    });
    const song = join(music, "song.flac");
    spawnSync("ffmpeg", ["-loglevel", "error", "-i", toneWav(elsewhere, "source.wav"), song]);
    const wav = toneWav(waves, "loop.wav");
    const child = startProgram(["--new-window", song, wav], { cwd: elsewhere });
    const waitForFile = async (path: string) => {
      for (let tries = 0; tries < 100 && !existsSync(path); tries++) await sleep(100);
      return existsSync(path);
    };
    try {
      const id = await waitForWindow("loop — Wug Sound");
      await sleep(1000);
      // Save as of a WAV document, with the proposed name; then Export WAV under another name.
      keys(id, "ctrl+shift+s");
      await answerFileDialog("Save As");
      expect(await waitForFile(join(waves, "loop.wugs"))).toBe(true);
      keys(id, "alt+f", "e");
      await answerFileDialog("Export WAV", { name: "take.wav" });
      expect(await waitForFile(join(waves, "take.wav"))).toBe(true);

      // Save of the sound opened from a FLAC file asks for a project: beside the FLAC file.
      keys(id, "ctrl+w");
      await waitForWindow("song — Wug Sound");
      keys(id, "ctrl+s");
      await answerFileDialog("Save As");
      expect(await waitForFile(join(music, "song.wugs"))).toBe(true);
      expect(readdirSync(elsewhere)).toEqual(["source.wav"]);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
