// Opening and saving through the browser's file-system pickers. The pickers' windows cannot be
// driven headless, so the page's picker functions are replaced by ones that answer real files of
// the origin-private file system, chosen by the test; everything after the choice is the real
// page and the real browser file handles.
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { readProject } from "../../web/formats/projectReader";
import { readWav } from "../../web/formats/wavReader";
import { writeWav } from "../../web/formats/wavWriter";
import { startPageSession, type PageSession } from "./harness";

let session: PageSession;
let context: BrowserContext;
let page: Page;

interface PickerCall {
  kind: "open" | "save";
  options: Record<string, unknown>;
}

beforeAll(async () => {
  session = await startPageSession();
});

afterAll(async () => {
  await session?.close();
});

beforeEach(async () => {
  context = await session.browser.newContext();
  await context.addInitScript(() => {
    const w = window as any;
    w.__pickerCalls = [];
    // Names of private files the next open picker answers; none answers a cancellation.
    w.__openNames = [];
    // The name the next save picker answers (null: cancelled), and a gate it waits for.
    w.__saveName = null;
    w.__saveGate = null;
    w.__refuseWrite = false;
    const cancel = () => new DOMException("The user aborted a request.", "AbortError");
    w.showOpenFilePicker = async (options: unknown) => {
      w.__pickerCalls.push({ kind: "open", options });
      const names: string[] = w.__openNames.splice(0);
      if (names.length === 0) throw cancel();
      const root = await navigator.storage.getDirectory();
      return Promise.all(names.map((name) => root.getFileHandle(name)));
    };
    w.showSaveFilePicker = async (options: unknown) => {
      w.__pickerCalls.push({ kind: "save", options });
      if (w.__saveGate) await w.__saveGate;
      const name: string | null = w.__saveName;
      if (!name) throw cancel();
      const root = await navigator.storage.getDirectory();
      const handle = await root.getFileHandle(name, { create: true });
      if (!w.__refuseWrite) return handle;
      // A handle whose write permission the user refuses when asked.
      return {
        name: handle.name,
        queryPermission: async () => "prompt",
        requestPermission: async () => "denied",
        createWritable: () => handle.createWritable(),
      };
    };
  });
  page = await context.newPage();
  await page.goto(session.url);
  await page.waitForFunction(() => "__wugsound" in window);
});

afterEach(async () => {
  await context.close();
});

/** Writes a file into the page's private file system. */
async function putFile(name: string, bytes: Uint8Array): Promise<void> {
  await page.evaluate(
    async ({ name, data }) => {
      const root = await navigator.storage.getDirectory();
      const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
      await stream.write(new Uint8Array(data));
      await stream.close();
    },
    { name, data: Array.from(bytes) },
  );
}

async function getFile(name: string): Promise<Uint8Array> {
  const data = await page.evaluate(async (name) => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle(name)).getFile();
    return Array.from(new Uint8Array(await file.arrayBuffer()));
  }, name);
  return new Uint8Array(data);
}

function run(action: string): Promise<unknown> {
  return page.evaluate((name) => (window as any).__wugsound.call(name), action);
}

async function pickNext(...names: string[]): Promise<void> {
  await page.evaluate((names) => ((window as any).__openNames = names), names);
}

async function saveNext(name: string | null): Promise<void> {
  await page.evaluate((name) => ((window as any).__saveName = name), name);
}

async function pickerCalls(): Promise<PickerCall[]> {
  return page.evaluate(() => (window as any).__pickerCalls.splice(0));
}

const status = () => page.textContent("#status-msg");

async function current(): Promise<{
  name: string;
  dirty: boolean;
  handleName: string | null;
  bitDepth: number;
  channels: number[][];
}> {
  return page.evaluate(() => {
    const doc = (window as any).__wugsound.doc;
    return {
      name: doc.name,
      dirty: doc.history.dirty,
      handleName: doc.handle ? doc.handle.name : null,
      bitDepth: doc.bitDepth,
      channels: doc.sound.channels.map((c: Float32Array) => Array.from(c)),
    };
  });
}

const stereo = (frames: number, rate = 8000) =>
  new Sound(rate, [
    Float32Array.from({ length: frames }, (_, i) => i / frames),
    Float32Array.from({ length: frames }, (_, i) => -i / frames),
  ]);

const projectType = {
  description: "Wug Sound project",
  accept: { "application/octet-stream": [".wugs"] },
};
const soundsType = {
  description: "Sounds",
  accept: {
    "audio/*": [".wav", ".mp3", ".ogg", ".oga", ".opus", ".flac", ".m4a", ".aac", ".webm"],
  },
};

describe("a WAV file opened with the picker", () => {
  it("saves back to the same file until it gains a layer, then asks for take.wugs", async () => {
    await putFile("take.WAV", writeWav(stereo(200), 24));
    await pickNext("take.WAV");
    await run("open");
    expect(await pickerCalls()).toEqual([
      { kind: "open", options: { multiple: true, types: [projectType, soundsType] } },
    ]);
    expect(await current()).toMatchObject({ name: "take", handleName: "take.WAV", bitDepth: 24 });

    await page.evaluate(() => (window as any).__wugsound.select(0, 100));
    await run("reverse");
    const edited = (await current()).channels;
    await run("save");
    expect(await status()).toBe("Saved take.WAV");
    expect(await pickerCalls()).toEqual([]);
    // The file is the edited sound as a 24-bit WAV, byte for byte.
    const written = await getFile("take.WAV");
    expect(readWav(written).bitDepth).toBe(24);
    const expected = writeWav(
      new Sound(
        8000,
        edited.map((c) => Float32Array.from(c)),
      ),
      24,
    );
    expect(Buffer.from(written).equals(Buffer.from(expected))).toBe(true);
    expect((await current()).dirty).toBe(false);

    // A second layer: the file can no longer hold the document.
    await putFile("other.wav", writeWav(stereo(50), 16));
    await pickNext("other.wav");
    await run("add-audio-layer");
    expect(await pickerCalls()).toEqual([
      { kind: "open", options: { multiple: false, types: [soundsType] } },
    ]);
    await saveNext("take.wugs");
    await run("save");
    expect(await pickerCalls()).toEqual([
      {
        kind: "save",
        options: { suggestedName: "take.wugs", types: [projectType], excludeAcceptAllOption: true },
      },
    ]);
    expect(await status()).toBe("Saved take.wugs");
    expect(await current()).toMatchObject({ name: "take", handleName: "take.wugs", dirty: false });
    const project = readProject(await getFile("take.wugs"));
    expect(project.layers.map((l) => l.name)).toEqual(["Audio", "other"]);
    expect(project.bitDepth).toBe(24);
    // Saving again writes the project without asking.
    await run("save");
    expect(await pickerCalls()).toEqual([]);
  });

  it("Export WAV always asks for a WAV file", async () => {
    await putFile("take.wav", writeWav(stereo(20), 16));
    await pickNext("take.wav");
    await run("open");
    await pickerCalls();
    await saveNext("export.wav");
    await run("export-wav");
    expect(await pickerCalls()).toEqual([
      {
        kind: "save",
        options: {
          suggestedName: "take.wav",
          types: [{ description: "WAV sound", accept: { "audio/wav": [".wav"] } }],
          excludeAcceptAllOption: true,
        },
      },
    ]);
    expect(await status()).toBe("Exported export.wav");
    expect(await current()).toMatchObject({ name: "take", handleName: "take.wav" });
  });
});

describe("a long save through the picker", () => {
  it("shows its progress, then that it is writing the last part, then the result", async () => {
    // 400 s of stereo 48 kHz: three parts of 16-bit WAV.
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      const frames = 48000 * 400;
      hook.load(new hook.Sound(48000, [new Float32Array(frames), new Float32Array(frames)]), {
        name: "long",
      });
      const seen: string[] = ((window as any).__statusTexts = []);
      new MutationObserver(() =>
        seen.push(document.getElementById("status-msg")!.textContent!),
      ).observe(document.getElementById("status-msg")!, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await saveNext("long.wav");
    await run("export-wav");
    const seen: string[] = await page.evaluate(() => (window as any).__statusTexts);
    const progress = seen.findIndex((text) => /^Saving long\.wav… \d+%$/.test(text));
    const writing = seen.indexOf("Saving long.wav…");
    const exported = seen.indexOf("Exported long.wav");
    expect(progress).toBeGreaterThanOrEqual(0);
    expect(writing).toBeGreaterThan(progress);
    expect(exported).toBeGreaterThan(writing);
    const size = await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      return (await (await root.getFileHandle("long.wav")).getFile()).size;
    });
    expect(size).toBe(44 + 48000 * 400 * 4);
  });
});

describe("saving refusals", () => {
  async function dirtyDocument(): Promise<void> {
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      hook.load(new hook.Sound(8000, [Float32Array.from([0.5, 0.25])]), { name: "tune" });
    });
    await run("reverse");
  }

  it("refuses a file named for another format and leaves the document as it was", async () => {
    await dirtyDocument();
    await saveNext("tune.wav");
    await run("save");
    expect(await status()).toBe("Could not save: Choose a .wugs filename.");
    expect(await current()).toMatchObject({ name: "tune", handleName: null, dirty: true });
  });

  it("refuses when write permission is refused", async () => {
    await dirtyDocument();
    await page.evaluate(() => ((window as any).__refuseWrite = true));
    await saveNext("tune.wugs");
    await run("save");
    expect(await status()).toBe("Could not save: Permission to write the file was refused");
    expect(await current()).toMatchObject({ handleName: null, dirty: true });
  });

  it("a cancelled picker ends the save silently", async () => {
    await dirtyDocument();
    const before = await status();
    await saveNext(null);
    await run("save-as");
    expect(await status()).toBe(before);
    expect((await current()).dirty).toBe(true);
  });
});

describe("the discard question's Save", () => {
  it("saves through the picker; a cancelled choice keeps the tab, a completed one closes it", async () => {
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      hook.load(new hook.Sound(8000, [Float32Array.from([0.5, 0.25])]), { name: "keep" });
    });
    await run("reverse");
    const tabCount = () => page.$$eval('#sound-tabs [role="tab"]', (t) => t.length);
    await saveNext(null);
    await page.keyboard.press("Control+W");
    await page.click('#discard-dialog button[value="save"]');
    await expect.poll(pickerCalls).toHaveLength(1);
    await page.waitForFunction(
      () => !(document.getElementById("discard-dialog") as HTMLDialogElement).open,
    );
    expect(await tabCount()).toBe(2);
    expect(await current()).toMatchObject({ name: "keep", dirty: true });

    await saveNext("keep.wugs");
    await page.keyboard.press("Control+W");
    await page.click('#discard-dialog button[value="save"]');
    await expect.poll(tabCount).toBe(1);
    expect(await status()).toBe("Saved keep.wugs");
    expect(readProject(await getFile("keep.wugs")).layers[0].sound.channels[0][0]).toBe(0.25);
  });
});

describe("changes while a save is under way", () => {
  /** Starts a Save whose picker waits; answers the function that lets it go on. */
  async function startGatedSave(): Promise<{ release(): Promise<void> }> {
    await page.evaluate(() => {
      const w = window as any;
      w.__saveGate = new Promise<void>((done) => (w.__openGate = done));
      w.__saving = w.__wugsound.call("save");
    });
    return {
      async release() {
        await page.evaluate(async () => {
          const w = window as any;
          w.__saveGate = null;
          w.__openGate();
          await w.__saving;
        });
      },
    };
  }

  async function load(): Promise<void> {
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      hook.load(new hook.Sound(8000, [Float32Array.from([0.5, 0.25, 0])]), { name: "live" });
    });
    await saveNext("live.wugs");
  }

  it("an edit made while the file dialog is open keeps the tab dirty", async () => {
    await load();
    const save = await startGatedSave();
    await run("reverse");
    await save.release();
    expect(await status()).toBe("Saved live.wugs");
    expect(await current()).toMatchObject({ handleName: "live.wugs", dirty: true });
    // The file holds the sound as it was when the save began.
    const project = readProject(await getFile("live.wugs"));
    expect(Array.from(project.layers[0].sound.channels[0])).toEqual([0.5, 0.25, 0]);
  });

  it("so does a change of the WAV format", async () => {
    await load();
    const save = await startGatedSave();
    await page.selectOption("#bit-depth", "24");
    await save.release();
    expect(await current()).toMatchObject({ handleName: "live.wugs", dirty: true, bitDepth: 24 });
    expect(readProject(await getFile("live.wugs")).bitDepth).toBe(16);
  });

  it("without changes the tab is clean after the save", async () => {
    await load();
    const save = await startGatedSave();
    await save.release();
    expect(await current()).toMatchObject({ dirty: false });
  });
});
