// Getting sounds in and out of the page in a plain browser without the file-system pickers:
// the file input, the download link and dropped files, and the unload guard. Files are real
// WAV, MP3 and project files; documents are read through the page's debugging hook.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readProject } from "../../web/formats/projectReader";
import { readWav } from "../../web/formats/wavReader";
import { writeWav } from "../../web/formats/wavWriter";
import { writeProject } from "../../web/formats/projectWriter";
import { startPageSession, type PageSession } from "./harness";

let session: PageSession;
let context: BrowserContext;
let page: Page;
const folder = mkdtempSync(join(tmpdir(), "wug-files-"));

/** A mono ramp at a rate, written as a file of the folder. */
function rampSound(frames: number, rate: number, scale = 1): Sound {
  return new Sound(rate, [Float32Array.from({ length: frames }, (_, i) => (scale * i) / frames)]);
}
function file(name: string, bytes: Uint8Array): string {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return path;
}

interface DocView {
  name: string;
  dirty: boolean;
  handle: unknown;
  bitDepth: number;
  layers: { name: string; enabled: boolean; rate: number; channels: number[][] }[];
  labels: string[];
}

/** Every open document, as plain values. */
async function documents(): Promise<{ docs: DocView[]; current: number }> {
  return page.evaluate(() => {
    const hook = (window as any).__wugsound;
    const docs = hook.documents.map((doc: any) => ({
      name: doc.name,
      dirty: doc.history.dirty,
      handle: doc.handle,
      bitDepth: doc.bitDepth,
      layers: doc.layers.map((layer: any) => ({
        name: layer.name,
        enabled: layer.enabled,
        rate: layer.sound.sampleRate,
        channels: layer.sound.channels.map((c: Float32Array) => Array.from(c)),
      })),
      labels: doc.history.states.map((s: any) => s.label),
    }));
    return { docs, current: hook.documents.indexOf(hook.doc) };
  });
}

const status = () => page.textContent("#status-msg");
const tabs = () =>
  page.$$eval('#sound-tabs [role="tab"]', (list) => list.map((t) => t.textContent));

/** Waits until the status line shows a text. */
async function statusIs(text: string): Promise<void> {
  await page.waitForFunction((t) => document.getElementById("status-msg")?.textContent === t, text);
}

function run(action: string): Promise<unknown> {
  return page.evaluate((name) => (window as any).__wugsound.call(name), action);
}

beforeAll(async () => {
  session = await startPageSession();
});

afterAll(async () => {
  await session?.close();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  context = await session.browser.newContext({ acceptDownloads: true });
  // This browser has no file-system pickers: the page falls back to a file input and downloads.
  await context.addInitScript(() => {
    for (const name of ["showOpenFilePicker", "showSaveFilePicker"]) {
      Object.defineProperty(window, name, { value: undefined, configurable: true });
    }
  });
  page = await context.newPage();
  await page.goto(session.url);
  await page.waitForFunction(() => "__wugsound" in window);
});

afterEach(async () => {
  await context.close();
});

describe("opening through the file input", () => {
  it("opens several files in the chosen order; a damaged one is reported and the rest go on", async () => {
    const wav = file("one.WAV", writeWav(rampSound(100, 8000), 24));
    const project = file(
      "two.wugs",
      writeProject({
        layers: [
          { name: "Audio", enabled: true, sound: rampSound(50, 16000) },
          { name: "Take 2", enabled: false, sound: rampSound(20, 16000, 0.5) },
        ],
        activeIndex: 1,
        bitDepth: 32,
      }),
    );
    const damaged = file("three.wugs", new TextEncoder().encode("WUGS0001 not really"));
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    const input = await chooser;
    expect(input.isMultiple()).toBe(true);
    expect(await input.element().getAttribute("accept")).toBe(
      ".wugs,audio/*,.wav,.mp3,.ogg,.oga,.opus,.flac,.m4a,.aac,.webm",
    );
    await input.setFiles([wav, project, damaged]);
    await opening;
    expect(await status()).toBe(
      "Could not open three.wugs: This Wug Sound project is damaged or uses an unsupported version.",
    );
    expect(await tabs()).toEqual(["Untitled", "one", "two"]);
    const { docs, current } = await documents();
    expect(current).toBe(2);
    // A file input gives no handles: Save will ask where.
    expect(docs[1]).toMatchObject({
      name: "one",
      handle: null,
      bitDepth: 24,
      dirty: false,
      labels: ["Open"],
    });
    expect(docs[1].layers[0].channels[0][99]).toBeCloseTo(0.99, 6);
    expect(docs[2]).toMatchObject({ name: "two", bitDepth: 32, dirty: false });
    expect(docs[2].layers.map((l) => [l.name, l.enabled, l.rate])).toEqual([
      ["Audio", true, 16000],
      ["Take 2", false, 16000],
    ]);
    expect(await page.evaluate(() => (window as any).__wugsound.doc.activeIndex)).toBe(1);
  });

  it("opening three files at once shows three tabs, the third current, compared with the first", async () => {
    const paths = ["a.wav", "b.wav", "c.wav"].map((name, i) =>
      file(name, writeWav(rampSound(100 * (i + 1), 8000), 16)),
    );
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    await (await chooser).setFiles(paths);
    await opening;
    expect(await tabs()).toEqual(["Untitled", "a", "b", "c"]);
    expect((await documents()).current).toBe(3);
    expect(await page.$eval("#comparison-pane", (pane) => (pane as HTMLElement).hidden)).toBe(
      false,
    );
    expect(await page.evaluate(() => (window as any).__wugsound.comparison.reference.name)).toBe(
      "a",
    );
  });

  it("opens a WAV file over 32 MiB in parts, sample for sample as the whole-file reader does", async () => {
    const frames = 9_000_000;
    // A left channel that swells, a right one that stays: their peaks over a range tell them apart.
    const left = Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 40) * (i / frames));
    const right = Float32Array.from({ length: frames }, (_, i) => ((i % 977) - 488) / 978);
    const bytes = writeWav(new Sound(48000, [left, right]), 16);
    expect(bytes.length).toBeGreaterThan(32 * 1024 * 1024);
    const path = file("long.wav", bytes);
    // Compared by a hash of the samples' bit patterns: millions of numbers are too many to move.
    const hash = (channel: Float32Array) => {
      const words = new Uint32Array(channel.buffer, channel.byteOffset, channel.length);
      let h = 0x811c9dc5;
      for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
      return h;
    };
    const whole = readWav(bytes).sound;
    const expected = whole.channels.map(hash);
    // Peaks of long ranges come from the block peaks that the workers made while decoding.
    const ranges = [
      [0, 1_000_000],
      [3_000_000, 5_500_000],
      [8_000_000, frames],
    ];
    const scanPeak = (channel: Float32Array, [a, b]: number[]) => {
      let best = 0;
      for (let i = a; i < b; i++) best = Math.max(best, Math.abs(channel[i]));
      return best;
    };
    const expectedPeaks = ranges.map((range) => whole.channels.map((c) => scanPeak(c, range)));
    // The decoding workers the page starts, and whether any of them failed.
    await page.evaluate(() => {
      const record = ((window as any).__workers = { started: 0, failed: 0 });
      const Plain = window.Worker;
      (window as any).Worker = class extends Plain {
        constructor(url: string | URL, options?: WorkerOptions) {
          super(url, options);
          record.started++;
          this.addEventListener("error", () => record.failed++);
        }
      };
    });
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    await (await chooser).setFiles([path]);
    await opening;
    expect(await status()).toBe("Opened long.wav");
    const opened = await page.evaluate(
      ([hashSource, ranges]) => {
        const hashOf = new Function(`return ${hashSource}`)() as (c: Float32Array) => number;
        const hook = (window as any).__wugsound;
        const sound = hook.doc.sound;
        // Each channel alone, so that a range's peak is that channel's.
        const alone = sound.channels.map((c: Float32Array) => new hook.Sound(48000, [c]));
        return {
          name: hook.doc.name,
          bitDepth: hook.doc.bitDepth,
          rate: sound.sampleRate,
          length: sound.length,
          hashes: sound.channels.map(hashOf),
          peaks: ranges.map(([a, b]) => alone.map((one: any) => one.peak(a, b))),
        };
      },
      [hash.toString(), ranges] as const,
    );
    expect(await page.evaluate(() => (window as any).__workers)).toEqual({ started: 2, failed: 0 });
    expect(opened).toEqual({
      name: "long",
      bitDepth: 16,
      rate: 48000,
      length: frames,
      hashes: expected,
      peaks: expectedPeaks,
    });
  });

  it("does nothing when the choice is cancelled", async () => {
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    const input = await chooser;
    await input.element().evaluate((element) => element.dispatchEvent(new Event("cancel")));
    await opening;
    expect(await tabs()).toEqual(["Untitled"]);
    expect(await status()).toBe("");
  });

  it("decodes compressed files with the browser's decoder", async () => {
    const wav = file("src.wav", writeWav(rampSound(8000, 8000), 16));
    const mp3 = join(folder, "song.mp3");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-i", wav, "-ar", "44100", mp3]);
    expect(made.status).toBe(0);
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    await (await chooser).setFiles([mp3]);
    await opening;
    expect(await status()).toBe("Opened song.mp3");
    const { docs } = await documents();
    expect(docs[1]).toMatchObject({ name: "song", handle: null, bitDepth: 16 });
    expect(docs[1].layers[0].rate).toBe(44100);
  });
});

describe("saving through a download", () => {
  /** Runs an action that downloads; answers the file's suggested name and bytes. */
  async function downloaded(action: string): Promise<{ name: string; bytes: Uint8Array }> {
    const waiting = page.waitForEvent("download");
    await run(action);
    const download = await waiting;
    const path = join(folder, `download-${Date.now()}`);
    await download.saveAs(path);
    return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(path)) };
  }

  it("downloads an unnamed document as Untitled.wugs and marks the tab clean", async () => {
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      hook.load(new hook.Sound(8000, [Float32Array.from([0.5, -0.25, 0.125])]));
      hook.select(0, 3);
    });
    await run("reverse");
    expect((await documents()).docs[1].dirty).toBe(true);
    const saved = await downloaded("save");
    expect(saved.name).toBe("Untitled.wugs");
    expect(await status()).toBe("Downloaded Untitled.wugs");
    const contents = readProject(saved.bytes);
    expect(Array.from(contents.layers[0].sound.channels[0])).toEqual([0.125, -0.25, 0.5]);
    const { docs } = await documents();
    expect(docs[1]).toMatchObject({ name: "Untitled", dirty: false, handle: null });
    expect(await page.title()).toBe("Untitled — Wug Sound");
  });

  it("exports the mix of the enabled layers as WAV and leaves the tab as it was", async () => {
    const project = file(
      "mix.wugs",
      writeProject({
        layers: [
          {
            name: "Audio",
            enabled: true,
            sound: new Sound(8000, [Float32Array.from([0.25, 0.25])]),
          },
          { name: "B", enabled: true, sound: new Sound(8000, [Float32Array.from([0.5, -0.5])]) },
          { name: "C", enabled: false, sound: new Sound(8000, [Float32Array.from([0.9, 0.9])]) },
        ],
        activeIndex: 0,
        bitDepth: 32,
      }),
    );
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    await (await chooser).setFiles([project]);
    await opening;
    await run("select-all");
    await run("reverse");
    const exported = await downloaded("export-wav");
    expect(exported.name).toBe("mix.wav");
    expect(await status()).toBe("Exported mix.wav");
    const wav = readWav(exported.bytes);
    expect(wav.bitDepth).toBe(32);
    // The mix is the mean of the enabled layers; the muted one is left out.
    expect(Array.from(wav.sound.channels[0])).toEqual([0.375, -0.125]);
    const { docs } = await documents();
    expect(docs[1]).toMatchObject({ name: "mix", dirty: true, handle: null });
  });

  it("Save as of a WAV document downloads a project named after it", async () => {
    const wav = file("take.wav", writeWav(rampSound(10, 8000), 16));
    const chooser = page.waitForEvent("filechooser");
    const opening = run("open");
    await (await chooser).setFiles([wav]);
    await opening;
    const saved = await downloaded("save-as");
    expect(saved.name).toBe("take.wugs");
    expect(readProject(saved.bytes).bitDepth).toBe(16);
    expect(await status()).toBe("Downloaded take.wugs");
  });
});

/** Dispatches a drag event carrying files made in the page. */
async function drag(type: string, files: { name: string; type: string; bytes: number[] }[]) {
  await page.evaluate(
    ({ type, files }) => {
      const transfer = new DataTransfer();
      for (const f of files)
        transfer.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
      const event = new DragEvent(type, {
        dataTransfer: transfer,
        bubbles: true,
        cancelable: true,
      });
      document.getElementById("wave")!.dispatchEvent(event);
      (window as any).__lastDragPrevented = event.defaultPrevented;
    },
    { type, files },
  );
}
const wavBytes = (frames: number) => Array.from(writeWav(rampSound(frames, 8000), 16));

describe("dropping files on the window", () => {
  it("marks the stage while files are over it and opens the ones it can", async () => {
    const files = [
      { name: "a.wav", type: "audio/wav", bytes: wavBytes(10) },
      { name: "notes.txt", type: "text/plain", bytes: [1, 2, 3] },
      { name: "b", type: "audio/x-wav", bytes: wavBytes(20) },
    ];
    await drag("dragover", files);
    expect(await page.evaluate(() => (window as any).__lastDragPrevented)).toBe(true);
    expect(await page.$eval("#stage", (s) => s.classList.contains("drop-target"))).toBe(true);
    await drag("dragleave", []);
    expect(await page.$eval("#stage", (s) => s.classList.contains("drop-target"))).toBe(false);
    await drag("dragover", files);
    await drag("drop", files);
    await statusIs("Opened b");
    expect(await page.evaluate(() => (window as any).__lastDragPrevented)).toBe(true);
    expect(await page.$eval("#stage", (s) => s.classList.contains("drop-target"))).toBe(false);
    expect(await tabs()).toEqual(["Untitled", "a", "b"]);
    expect((await documents()).current).toBe(2);
  });

  it("tells what to drop when no file qualifies", async () => {
    await drag("drop", [{ name: "notes.txt", type: "text/plain", bytes: [1] }]);
    expect(await status()).toBe("Drop an Wug Sound project or an audio file to open it");
    expect(await tabs()).toEqual(["Untitled"]);
  });

  it("reports a dropped file that cannot be decoded", async () => {
    await drag("drop", [{ name: "broken.ogg", type: "audio/ogg", bytes: [1, 2, 3, 4] }]);
    await statusIs("Could not open broken.ogg: This file is not a sound WugSound can read");
  });
});

describe("a batch of opens with failures among its files", () => {
  const damagedProject = "This Wug Sound project is damaged or uses an unsupported version.";
  const notASound = "This file is not a sound WugSound can read";
  const good = (name: string) => ({ name, type: "audio/wav", bytes: wavBytes(10) });
  const damaged = { name: "b.wugs", type: "", bytes: Array.from(Buffer.from("WUGS0001 not")) };
  const broken = (name: string) => ({ name, type: "audio/ogg", bytes: [1, 2, 3, 4] });

  it.each([
    {
      batch: "3 opened, the middle one damaged",
      road: "open",
      files: [good("a.wav"), damaged, good("c.wav")],
      tabs: ["Untitled", "a", "c"],
      ending: `Could not open b.wugs: ${damagedProject}`,
    },
    {
      batch: "3 dropped, the middle one no sound",
      road: "drop",
      files: [good("a.wav"), broken("b.ogg"), good("c.wav")],
      tabs: ["Untitled", "a", "c"],
      ending: `Could not open b.ogg: ${notASound}`,
    },
    {
      batch: "3 dropped, first and last failing",
      road: "drop",
      files: [broken("x.ogg"), good("a.wav"), damaged],
      tabs: ["Untitled", "a"],
      ending: `Could not open x.ogg: ${notASound} · Could not open b.wugs: ${damagedProject}`,
    },
  ])(
    "$batch: ends on the failures, which stay until the next message",
    async ({ road, files, tabs: expectedTabs, ending }) => {
      if (road === "open") {
        const paths = files.map((f) => file(f.name, Uint8Array.from(f.bytes)));
        const chooser = page.waitForEvent("filechooser");
        const opening = run("open");
        await (await chooser).setFiles(paths);
        await opening;
      } else {
        await drag("drop", files);
      }
      await expect.poll(tabs).toEqual(expectedTabs);
      expect(await status()).toBe(ending);
      // Past the time in which other messages fade, it is still there, whole in its tooltip.
      await page.waitForTimeout(3200);
      const line = page.locator("#status-msg");
      expect(await line.textContent()).toBe(ending);
      expect(await line.evaluate((element) => element.classList.contains("fade"))).toBe(false);
      expect(await line.getAttribute("title")).toBe(ending);
      // The next message takes its place as any message does.
      await run("loop");
      expect(await line.textContent()).toBe("Loop on: a selection repeats while it plays");
      expect(await line.getAttribute("title")).toBeNull();
    },
  );
});

describe("leaving the page", () => {
  it("asks before unloading unsaved work, and not otherwise", async () => {
    const questions: string[] = [];
    page.on("dialog", (dialog) => {
      questions.push(dialog.type());
      void dialog.dismiss();
    });
    // A page needs a user gesture before it may ask.
    await page.click("#wave");
    await page.reload();
    await page.waitForFunction(() => "__wugsound" in window);
    expect(questions).toEqual([]);
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      hook.load(new hook.Sound(8000, [new Float32Array([0.5, 0.5])]));
    });
    await run("reverse");
    await page.click("#wave");
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => questions).toEqual(["beforeunload"]);
    // The dismissed question kept the page and its work.
    expect(page.isClosed()).toBe(false);
    expect((await documents()).docs[1].dirty).toBe(true);
  });

  it("has no Exit item in a plain browser", async () => {
    expect(await page.$eval('[data-action="exit"]', (e) => (e as HTMLElement).hidden)).toBe(true);
    expect(await page.$eval("[data-exit-separator]", (e) => (e as HTMLElement).hidden)).toBe(true);
  });
});
