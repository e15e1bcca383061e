// The dialog actions in headless Chromium, driven by the keyboard: Enter in a field confirms,
// Escape closes without a change, and the measurement and recipe dialogs show their results.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPageForEachTest } from "./freshPage";

let page: Page;

openPageForEachTest((fresh) => {
  ({ page } = fresh);
});

const labels = () =>
  page.evaluate(() =>
    (window as any).__wugsound.history.states.map((s: { label: string }) => s.label),
  );
/** Waits for the history to read so: a dialog's close event, and the edit after it, come later. */
const labelsBecome = (expected: string[]) => expect.poll(labels).toEqual(expected);
const open = (id: string) => page.$eval(`#${id}`, (d) => (d as HTMLDialogElement).open);

async function fromMenu(menuLetter: string, itemLetter: string): Promise<void> {
  await page.focus("#wave");
  await page.keyboard.press(`Alt+${menuLetter}`);
  await page.keyboard.press(itemLetter);
}

describe("dialog actions from the keyboard", () => {
  it("the tone dialog opens on its first control; Enter in its frequency field generates; Escape closes", async () => {
    await fromMenu("G", "t");
    expect(await open("tone-dialog")).toBe(true);
    // The first control has the focus: the waveform select, ahead of the frequency field.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("tone-waveform");
    await page.keyboard.press("Escape");
    expect(await open("tone-dialog")).toBe(false);
    expect(await labels()).toEqual(["New sound"]);

    await fromMenu("G", "t");
    await page.fill("#tone-seconds", "0.5");
    await page.fill("#tone-frequency", "1000");
    await page.focus("#tone-frequency");
    await page.keyboard.press("Enter");
    expect(await open("tone-dialog")).toBe(false);
    await labelsBecome(["New sound", "Generate tone"]);
    expect(await page.evaluate(() => (window as any).__wugsound.sound.length)).toBe(22050);
  });

  it("amplifies from the menu and shows the measurements of the result", async () => {
    await fromMenu("G", "s");
    await page.fill("#silence-seconds", "0.25");
    await page.keyboard.press("Enter");
    await labelsBecome(["New sound", "Generate silence"]);
    await fromMenu("C", "a");
    // The generated silence is selected.
    expect(await page.textContent("#amplify-hint")).toBe("The selection is silent.");
    await page.fill("#amplify-db", "-3");
    await page.keyboard.press("Enter");
    await labelsBecome(["New sound", "Generate silence", "Amplify -3 dB"]);
    await page.evaluate(() => (window as any).__wugsound.call("analyze-sound"));
    expect(await open("analysis-dialog")).toBe(true);
    expect((await page.textContent("#analysis-summary"))!.split("\n").slice(0, 2)).toEqual([
      "Selection: 0.250 s, 44100 Hz, 2 channel(s)",
      "Peak: Silence",
    ]);
  });

  it("prepares a clip at another rate through the browser's resampling", async () => {
    await fromMenu("G", "t");
    await page.fill("#tone-seconds", "1");
    await page.keyboard.press("Enter");
    await labelsBecome(["New sound", "Generate tone"]);
    await page.evaluate(() => (window as any).__wugsound.select(0, 22050));
    const opened = await page.evaluate(() => {
      void (window as any).__wugsound.call("prepare-clip");
      return (document.getElementById("prepare-dialog") as HTMLDialogElement).open;
    });
    expect(opened).toBe(true);
    expect(await page.inputValue("#prepare-at")).toBe("0.000000");
    expect(await page.inputValue("#prepare-secs")).toBe("0.500000");
    await page.selectOption("#prepare-rate", "16000");
    await page.click("#prepare-ok");
    await page.waitForFunction(
      () => (document.getElementById("recipe-dialog") as HTMLDialogElement).open,
    );
    const clip = await page.evaluate(() => {
      const doc = (window as any).__wugsound.doc;
      return {
        name: doc.name,
        rate: doc.sound.sampleRate,
        length: doc.sound.length,
        channels: doc.sound.channelCount,
        dirty: doc.history.dirty,
      };
    });
    expect(clip).toEqual({
      name: "Untitled-clip",
      rate: 16000,
      length: 8000,
      channels: 1,
      dirty: true,
    });
    expect(JSON.parse(await page.inputValue("#prepare-recipe"))).toMatchObject({
      sample_rate: 16000,
      secs: 0.5,
    });
    expect(await page.textContent("#status-msg")).toBe(
      "Prepared a new clip; the source tab is unchanged",
    );
  });
});

describe("the keyboard after a dialog or a menu", () => {
  /** Where the focus is: the focused element's id, or its tag without one. */
  const focused = () =>
    page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

  it.each([
    { what: "About", open: ["Alt+H", "a"], close: ["Escape"] },
    { what: "Amplify", open: ["Alt+C", "a"], close: ["1", "Enter"] },
    { what: "Generate tone", open: ["Alt+G", "t"], close: ["Escape"] },
    { what: "the discard question", open: ["Control+A", "Delete", "Control+W"], close: ["Alt+C"] },
    { what: "Normalize, a menu item without a dialog", open: ["Alt+C", "n"], close: [] },
  ])(
    "$what gives the focus back to the waveform, and Tab goes on to the next control",
    async ({ open, close }) => {
      await page.evaluate(() => {
        const hook = (window as any).__wugsound;
        hook.load(new hook.Sound(44100, [new Float32Array(44100).fill(0.25)]), { name: "tone" });
      });
      await page.click("#wave", { position: { x: 5, y: 60 } });
      for (const key of open) await page.keyboard.press(key);
      if (close.length > 0) await page.waitForSelector("dialog[open]");
      for (const key of close) await page.keyboard.press(key);
      await page.waitForSelector("dialog[open]", { state: "detached" });
      await expect.poll(focused).toBe("wave");
      await page.keyboard.press("Tab");
      expect(await focused()).toBe("bit-depth");
      // The keyboard moved it there, so the focus ring is drawn.
      expect(await page.$eval("#bit-depth", (e) => getComputedStyle(e).outlineStyle)).toBe("solid");
    },
  );
});
