// Editing in the built page, driven by the keyboard in headless Chromium: selecting, cutting,
// pasting, undoing and redoing, adding and muting a layer, and the refusals that leave the
// document as it was. Samples are read through the page's debugging hook.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Server } from "node:http";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { writeWav } from "../../web/formats/wavWriter";
import { buildPage, chromiumArgs, serveFolder } from "./harness";

let built: string;
let server: Server;
let url: string;
let context: BrowserContext;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), "wug-edits-"));
const profile = join(folder, "profile");
const layerFile = join(folder, "tone.wav");

/** What the tests read of the page through `window.__wugsound`. */
interface Hook {
  Sound: typeof Sound;
  sound: Sound;
  sel: { start: number; end: number };
  doc: { layers: { name: string; enabled: boolean; sound: Sound }[]; activeIndex: number };
  history: { states: unknown[]; index: number };
  load(sound: Sound, options?: object): unknown;
  call(name: string): Promise<unknown>;
  select(start: number, end?: number): void;
}

/** Loads a 1,000-frame stereo ramp at 8,000 Hz: left i/1000, right −i/1000. */
async function loadRamp(): Promise<void> {
  await page.evaluate(() => {
    const hook = (window as unknown as { __wugsound: Hook }).__wugsound;
    const left = Float32Array.from({ length: 1000 }, (_, i) => i / 1000);
    const right = left.map((v) => -v);
    hook.load(new hook.Sound(8000, [left, right]));
  });
}

async function channels(): Promise<number[][]> {
  return page.evaluate(() =>
    (window as unknown as { __wugsound: Hook }).__wugsound.sound.channels.map((c) => Array.from(c)),
  );
}

async function selection(): Promise<{ start: number; end: number }> {
  return page.evaluate(() => (window as unknown as { __wugsound: Hook }).__wugsound.sel);
}

/** The History panel's labels, with the current one marked by "*" and later ones by "~". */
async function historyLabels(): Promise<string[]> {
  return page.$$eval("#history-list li", (items) =>
    items.map(
      (item) =>
        (item.classList.contains("current") ? "*" : item.classList.contains("future") ? "~" : "") +
        item.textContent,
    ),
  );
}

const ramp = Array.from({ length: 1000 }, (_, i) => Math.fround(i / 1000));

beforeAll(async () => {
  // A 16,000 Hz mono file for the new layer: 400 frames at a quarter level.
  writeFileSync(layerFile, writeWav(new Sound(16000, [new Float32Array(400).fill(0.25)]), 16));
  built = await buildPage();
  ({ server, url } = await serveFolder(built));
  // A fresh profile for this suite, removed with the suite's folder.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
    viewport: { width: 1400, height: 860 },
  });
});

afterAll(async () => {
  await context?.close();
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
  rmSync(folder, { recursive: true, force: true });
  if (built) rmSync(built, { recursive: true, force: true });
});

beforeEach(async () => {
  page = await context.newPage();
  // The browser's own file picker cannot be answered from a test; the page then falls back to a
  // file input, whose chooser can.
  // Choosers are answered by the test from the start; turning that on later races the first one.
  page.on("filechooser", () => {});
  await page.addInitScript(() =>
    Object.defineProperty(window, "showOpenFilePicker", { value: undefined }),
  );
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForFunction(() => "__wugsound" in window);
  expect(errors).toEqual([]);
});

afterEach(async () => {
  await page.close();
});

describe("a keyboard session", () => {
  it("selects all, cuts, pastes, undoes, redoes, adds a layer and mutes it", async () => {
    await loadRamp();
    await page.focus("#wave");
    await page.keyboard.press("Control+A");
    expect(await selection()).toEqual({ start: 0, end: 1000 });
    expect(await page.isEnabled("#toolstrip [data-action=cut]")).toBe(true);

    await page.keyboard.press("Control+X");
    expect((await channels())[0]).toEqual([]);
    expect(await historyLabels()).toEqual(["Open", "*Cut"]);
    expect(await page.isEnabled("#toolstrip [data-action=paste]")).toBe(true);

    await page.keyboard.press("Control+V");
    const [left, right] = await channels();
    expect(left).toEqual(ramp);
    expect(right).toEqual(ramp.map((v) => -v));
    expect(await selection()).toEqual({ start: 0, end: 1000 });
    expect(await historyLabels()).toEqual(["Open", "Cut", "*Paste"]);

    await page.keyboard.press("Control+Z");
    expect((await channels())[0]).toEqual([]);
    expect(await historyLabels()).toEqual(["Open", "*Cut", "~Paste"]);

    await page.keyboard.press("Control+Y");
    expect((await channels())[1]).toEqual(ramp.map((v) => -v));
    expect(await historyLabels()).toEqual(["Open", "Cut", "*Paste"]);

    // The Layers panel's "Add audio…" button, reached and pressed from the keyboard.
    await page.focus("[data-action=add-audio-layer]");
    const [chooser] = await Promise.all([
      page.waitForEvent("filechooser"),
      page.keyboard.press("Enter"),
    ]);
    await chooser.setFiles(layerFile);
    await page.waitForFunction(
      () => (window as unknown as { __wugsound: Hook }).__wugsound.doc.layers.length === 2,
    );
    const added = await page.evaluate(() => {
      const { doc } = (window as unknown as { __wugsound: Hook }).__wugsound;
      const layer = doc.layers[doc.activeIndex];
      return {
        activeIndex: doc.activeIndex,
        name: layer.name,
        rate: layer.sound.sampleRate,
        channels: layer.sound.channelCount,
        samples: Array.from(layer.sound.channels[0]),
        first: Array.from(doc.layers[0].sound.channels[0]),
      };
    });
    expect(added).toEqual({
      activeIndex: 1,
      name: "tone",
      rate: 16000,
      channels: 1,
      samples: Array(400).fill(0.25),
      first: ramp,
    });
    expect(await historyLabels()).toEqual(["Open", "Cut", "Paste", "*Add audio layer"]);

    await page.focus("#audio-layer-enabled");
    await page.keyboard.press("Space");
    expect(await historyLabels()).toEqual([
      "Open",
      "Cut",
      "Paste",
      "Add audio layer",
      "*Mute audio layer",
    ]);
    const muted = await page.evaluate(() =>
      (window as unknown as { __wugsound: Hook }).__wugsound.doc.layers.map((l) => l.enabled),
    );
    expect(muted).toEqual([true, false]);
    expect(await page.$$eval("#audio-layer option", (o) => o.map((x) => x.textContent))).toEqual([
      "Audio",
      "tone (muted)",
    ]);

    // Undo from the History panel's button brings the layer back into the mix.
    await page.focus("#history-undo");
    await page.keyboard.press("Enter");
    expect(await page.isChecked("#audio-layer-enabled")).toBe(true);
    expect(await historyLabels()).toEqual([
      "Open",
      "Cut",
      "Paste",
      "*Add audio layer",
      "~Mute audio layer",
    ]);
  });
});

describe("refusals leave the document as it was", () => {
  it("cut, delete and trim with only a cursor, and paste with an empty clipboard", async () => {
    await loadRamp();
    await page.focus("#wave");
    await page.keyboard.press("Control+V");
    await page.keyboard.press("Control+X");
    await page.keyboard.press("Control+T");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+L");
    expect(await historyLabels()).toEqual(["*Open"]);
    expect((await channels())[0]).toEqual(ramp);
    for (const action of ["cut", "copy", "paste", "trim", "silence-selection"]) {
      expect(await page.isDisabled(`#toolstrip [data-action=${action}]`)).toBe(true);
    }
  });

  it("the only layer is neither removed nor merged", async () => {
    await loadRamp();
    expect(await page.isDisabled("[data-action=remove-audio-layer]")).toBe(true);
    expect(await page.isDisabled("[data-action=merge-audio-layers]")).toBe(true);
    await page.evaluate(async () => {
      const hook = (window as unknown as { __wugsound: Hook }).__wugsound;
      await hook.call("remove-audio-layer");
      await hook.call("merge-audio-layers");
    });
    expect(await historyLabels()).toEqual(["*Open"]);
  });

  it("a paste that would not fit in memory fails with a message and changes nothing", async () => {
    // Two hours of a 1 Hz stereo sound would become 1.38 billion frames per channel at 192 kHz.
    await page.evaluate(() => {
      const hook = (window as unknown as { __wugsound: Hook }).__wugsound;
      const slow = new Float32Array(7200).fill(0.5);
      hook.load(new hook.Sound(1, [slow, slow]));
    });
    await page.focus("#wave");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Control+C");
    expect(await page.textContent("#status-msg")).toBe("Copied 2:00:00.000");
    await page.evaluate(() => {
      const hook = (window as unknown as { __wugsound: Hook }).__wugsound;
      hook.load(hook.Sound.empty(192000, 2), { label: "New sound" });
    });
    await page.focus("#wave");
    await page.keyboard.press("Control+V");
    expect(await page.textContent("#status-msg")).toBe("The converted sound is too large to edit.");
    expect(await historyLabels()).toEqual(["*New sound"]);
    expect(
      await page.evaluate(
        () => (window as unknown as { __wugsound: Hook }).__wugsound.sound.length,
      ),
    ).toBe(0);
  });

  it("actions of parts not in this build stay disabled and say so when run", async () => {
    // Whichever actions have no handler in this build.
    const missing = await page.evaluate(() =>
      Object.entries(
        (window as unknown as { __wugsound: { actions: Record<string, unknown> } }).__wugsound
          .actions,
      )
        .filter(([, handler]) => handler === null)
        .map(([name]) => name)
        .filter((name) => document.querySelector(`[data-action="${name}"]`) !== null),
    );
    for (const name of missing) {
      expect(await page.isDisabled(`[data-action="${name}"]`)).toBe(true);
      const message = await page.evaluate(
        (name) =>
          (window as unknown as { __wugsound: Hook }).__wugsound.call(name).then(
            () => "ran",
            (error: Error) => error.message,
          ),
        name,
      );
      expect(message).toBe("This command is not available yet.");
    }
    const unknown = await page.evaluate(() =>
      (window as unknown as { __wugsound: Hook }).__wugsound.call("no-such-action").then(
        () => "ran",
        (error: Error) => error.message,
      ),
    );
    expect(unknown).toBe("Unknown action: no-such-action");
  });
});

describe("menus, tool strip and import", () => {
  it("reach the same edits from the menus' letters and the strip's buttons", async () => {
    await loadRamp();
    await page.focus("#wave");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Alt+C");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Amplify…");
    await page.keyboard.press("r");
    expect((await channels())[0]).toEqual([...ramp].reverse());
    expect(await page.$$eval(".menu.open", (menus) => menus.length)).toBe(0);

    await page.evaluate(() =>
      (window as unknown as { __wugsound: Hook }).__wugsound.select(100, 200),
    );
    await page.click("#toolstrip [data-action=silence-selection]");
    const silenced = (await channels())[0];
    expect(silenced.slice(100, 200)).toEqual(Array(100).fill(0));
    expect(silenced[99]).toBe([...ramp].reverse()[99]);

    await page.keyboard.press("Alt+E");
    await page.keyboard.press("k");
    expect((await channels())[0]).toEqual(Array(100).fill(0));
    expect(await selection()).toEqual({ start: 0, end: 100 });
    expect(await historyLabels()).toEqual(["Open", "Reverse", "Silence", "*Trim to selection"]);
  });

  it("imports into an untouched tab in the file's format, and converts into an edited one", async () => {
    const importFile = async () => {
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.keyboard.press("Control+Shift+I"),
      ]);
      await chooser.setFiles(layerFile);
    };
    await page.focus("#wave");
    await importFile();
    await page.waitForFunction(
      () => (window as unknown as { __wugsound: Hook }).__wugsound.sound.length > 0,
    );
    const first = await page.evaluate(() => {
      const { sound } = (window as unknown as { __wugsound: Hook }).__wugsound;
      return [sound.sampleRate, sound.channelCount, sound.length];
    });
    expect(first).toEqual([16000, 1, 400]);
    expect(await historyLabels()).toEqual(["New sound", "*Import tone.wav"]);
    expect(await page.textContent("#status-msg")).toBe("");

    await loadRamp();
    await page.focus("#wave");
    await importFile();
    await page.waitForFunction(
      () => (window as unknown as { __wugsound: Hook }).__wugsound.sound.length > 1000,
    );
    const [left, right] = await channels();
    expect(left.length).toBe(1200);
    expect(left.slice(0, 200)).toEqual(Array(200).fill(0.25));
    expect(right.slice(0, 200)).toEqual(Array(200).fill(0.25));
    expect(left.slice(200)).toEqual(ramp);
    expect(await selection()).toEqual({ start: 0, end: 200 });
    expect(await page.textContent("#status-msg")).toBe(
      "Imported tone.wav, converted to 8,000 Hz stereo",
    );
  });
});

describe("shortcut labels", () => {
  it("read in the Mac form on a Mac", async () => {
    const mac = await context.newPage();
    await mac.addInitScript(() =>
      Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" }),
    );
    await mac.goto(url);
    await mac.waitForFunction(() => "__wugsound" in window);
    const labels = await mac.evaluate(() => ({
      saveAs: document.querySelector("[data-action=save-as] kbd")?.textContent,
      undoTip: document.getElementById("menubar-undo")?.getAttribute("data-tip"),
      cutTip: document.querySelector("#toolstrip [data-action=cut]")?.getAttribute("data-tip"),
      del: document.querySelector("[data-action=delete] kbd")?.textContent,
    }));
    await mac.close();
    expect(labels).toEqual({
      saveAs: "⇧⌘S",
      undoTip: "Undo (⌘Z)",
      cutTip: "Cut (⌘X)",
      del: "Del",
    });
    expect(await page.textContent("[data-action=save-as] kbd")).toBe("Ctrl+Shift+S");
  });
});

describe("dialog letters", () => {
  it("Ctrl+W on an edited tab asks, and Alt+D discards its changes", async () => {
    await loadRamp();
    await page.focus("#wave");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    expect(await historyLabels()).toEqual(["Open", "*Delete"]);
    await page.keyboard.press("Control+W");
    await page.waitForSelector("#discard-dialog[open]");
    expect(await page.innerHTML("#discard-dialog button[value=discard]")).toBe(
      "<u>D</u>iscard changes",
    );
    // The dialog takes its letter; the editor's shortcuts stay quiet while it is open.
    await page.keyboard.press("Alt+D");
    await page.waitForSelector("#discard-dialog[open]", { state: "detached" });
    // The dialog's close event settles the question a task later; the tab goes after it.
    await expect.poll(() => page.$$eval("#sound-tabs .sound-tab", (found) => found.length)).toBe(1);
    expect(await historyLabels()).toEqual(["*New sound"]);
  });
});
