// The comparison view in headless Chromium: two generated sounds of different lengths and rates
// stacked on one time scale, kept in step by zoom and scroll from either pane, the playback boxes,
// swapping roles with "Edit this sound" and closing the comparison; read back from the canvases.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { savePageScreenshot, startPageSession, type PageSession } from "./harness";

let session: PageSession;

beforeAll(async () => {
  session = await startPageSession();
});

afterAll(async () => {
  await session?.close();
});

async function painted(page: Page): Promise<void> {
  await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
  );
}

/** Opens a sine of `seconds` at `rate` as a new tab. */
async function loadSine(
  page: Page,
  name: string,
  seconds: number,
  rate: number,
  frequency: number,
  channels = 1,
): Promise<void> {
  await page.evaluate(
    ({ name, seconds, rate, frequency, channels }) => {
      const hook = (window as any).__wugsound;
      const frames = Math.round(seconds * rate);
      const data = new Float32Array(frames);
      for (let i = 0; i < frames; i++)
        data[i] = 0.8 * Math.sin((2 * Math.PI * frequency * i) / rate);
      const list = Array.from({ length: channels }, () => data.slice());
      hook.load(new hook.Sound(rate, list), { name });
    },
    { name, seconds, rate, frequency, channels },
  );
  await painted(page);
}

/** Both views' positions in seconds, and the agents' report. */
async function views(page: Page) {
  return page.evaluate(() => {
    const hook = (window as any).__wugsound;
    const place = (view: any) => ({
      secondsPerPixel: view.spp / view.sound.sampleRate,
      start: view.viewStart / view.sound.sampleRate,
      fitted: view.fitted as boolean,
      width: view.width as number,
      timeline: view.timelineDuration as number,
      soundEnd: view.xOf(view.sound.length) as number,
    });
    return {
      main: place(hook.waveform),
      other: place(hook.comparison.other),
      state: hook.comparison.state(),
    };
  });
}

/**
 * The x (CSS px) where a canvas's first lane stops being painted, found on a row just inside the
 * lane's top (above the waveform band, so only the lane background is there).
 */
async function laneEnd(page: Page, id: string): Promise<number> {
  return page.evaluate((id) => {
    const canvas = document.getElementById(id) as HTMLCanvasElement;
    const dpr = window.devicePixelRatio;
    const row = Math.round((26 + 2) * dpr);
    const data = canvas.getContext("2d")!.getImageData(0, row, canvas.width, 1).data;
    let last = -1;
    for (let x = 0; x < canvas.width; x++) if (data[x * 4 + 3] > 0) last = x;
    return (last + 1) / dpr;
  }, id);
}

const checked = (page: Page, id: string) => page.locator(`#${id}`).isChecked();

describe("comparison view", () => {
  it("stacks two sounds on one time scale and keeps them in step", async () => {
    const { context, page } = await session.open();
    await loadSine(page, "long take", 3, 48000, 220);
    await loadSine(page, "short take", 2, 44100, 440, 2);

    const button = page.locator('button[data-action="compare-waveforms"]', {
      hasText: "Show together",
    });
    expect(await button.isDisabled()).toBe(false);
    await button.click();
    // The reference was picked while the start-up tab was the only other one; choose the long take.
    expect(await page.locator("#compare-sound").inputValue()).toBe("0");
    await page.locator("#compare-sound").selectOption("1");
    await painted(page);

    expect(await page.locator("#waveforms").getAttribute("class")).toContain("comparing");
    expect(await page.locator("#comparison-pane").isVisible()).toBe(true);
    expect(await page.locator("#primary-heading").isVisible()).toBe(true);
    expect(await page.locator("#primary-name").textContent()).toBe("short take");
    expect(await page.locator("#compare-sound option").allTextContents()).toEqual([
      "Untitled",
      "long take",
    ]);
    expect(await page.locator("#compare-sound").inputValue()).toBe("1");
    for (const control of await page.locator('[data-action="compare-waveforms"]').all()) {
      expect(await control.getAttribute("aria-pressed")).toBe("true");
    }

    let { main, other, state } = await views(page);
    expect(state).toEqual({
      enabled: true,
      visible: true,
      reference_sound: 1,
      playback_sounds: [2, 1],
      start: 0,
      seconds_per_pixel: main.secondsPerPixel,
    });
    // One timeline of the longer sound, fitted in both panes, at the same seconds per pixel.
    expect(main.timeline).toBe(3);
    expect(other.timeline).toBe(3);
    expect(main.width).toBe(other.width);
    expect(other.secondsPerPixel).toBeCloseTo(main.secondsPerPixel, 12);
    expect(main.secondsPerPixel).toBeCloseTo(3 / (main.width - 40), 12);
    // The edited sound's lanes end two thirds along; the reference's reach the timeline's end.
    expect(main.soundEnd).toBeCloseTo(((main.width - 40) * 2) / 3, 6);
    expect(other.soundEnd).toBeCloseTo(main.width - 40, 6);
    expect(Math.abs((await laneEnd(page, "wave")) - main.soundEnd)).toBeLessThanOrEqual(1);
    expect(Math.abs((await laneEnd(page, "compare-wave")) - other.soundEnd)).toBeLessThanOrEqual(1);
    await savePageScreenshot(page, "comparison-stacked");

    // Ctrl+wheel over the comparison pane zooms both around the pointer.
    const box = (await page.locator("#compare-wave").boundingBox())!;
    await page.mouse.move(box.x + 300, box.y + box.height / 2);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -400);
    await page.keyboard.up("Control");
    await painted(page);
    ({ main, other } = await views(page));
    expect(main.fitted).toBe(false);
    expect(other.fitted).toBe(false);
    expect(main.secondsPerPixel).toBeLessThan(3 / (main.width - 40) / 2);
    expect(other.secondsPerPixel).toBeCloseTo(main.secondsPerPixel, 12);
    expect(other.start).toBeCloseTo(main.start, 9);
    expect(main.start).toBeGreaterThan(0);

    // Scrolling the main view scrolls the comparison to the same time.
    const wave = (await page.locator("#wave").boundingBox())!;
    await page.mouse.move(wave.x + 200, wave.y + wave.height / 2);
    await page.mouse.wheel(0, 300);
    await painted(page);
    const before = main.start;
    ({ main, other } = await views(page));
    expect(main.start).toBeGreaterThan(before);
    expect(other.start).toBeCloseTo(main.start, 9);
    expect((await views(page)).state.start).toBeCloseTo(main.start, 9);
    await savePageScreenshot(page, "comparison-zoomed");
    await context.close();
  });

  it("toggles the sounds that play, swaps roles and closes", async () => {
    const { context, page } = await session.open();
    await loadSine(page, "long take", 3, 48000, 220);
    await loadSine(page, "short take", 2, 44100, 440, 2);
    await page
      .locator('button[data-action="compare-waveforms"]', { hasText: "Show together" })
      .click();
    await page.locator("#compare-sound").selectOption({ label: "long take" });

    const playback = () =>
      page.evaluate(() => {
        const comparison = (window as any).__wugsound.comparison;
        const sound = comparison.playbackSound();
        return {
          sounds: comparison.state().playback_sounds as number[],
          frames: sound.length as number,
          rate: sound.sampleRate as number,
          channels: sound.channelCount as number,
        };
      });
    // Both checked: the average of the two from time zero, as long as the longer, at 44100 Hz.
    expect(await playback()).toEqual({ sounds: [2, 1], frames: 132300, rate: 44100, channels: 2 });

    await page.locator("#play-comparison").click();
    expect(await checked(page, "play-comparison")).toBe(false);
    expect(await playback()).toEqual({ sounds: [2], frames: 88200, rate: 44100, channels: 2 });

    await page.locator("#play-primary").click();
    expect(await playback()).toEqual({ sounds: [], frames: 0, rate: 44100, channels: 2 });

    await page.locator("#play-comparison").click();
    expect(await playback()).toEqual({ sounds: [1], frames: 132300, rate: 44100, channels: 2 });
    await savePageScreenshot(page, "comparison-playback-boxes");

    // "Edit this sound" makes the reference the edited sound and the edited one the reference;
    // each keeps its playback box.
    await page.locator("#edit-comparison").click();
    await painted(page);
    expect(await page.title()).toBe("long take — Wug Sound");
    expect(await page.locator("#primary-name").textContent()).toBe("long take");
    expect(await page.locator("#compare-sound").inputValue()).toBe("2");
    expect(await checked(page, "play-primary")).toBe(true);
    expect(await checked(page, "play-comparison")).toBe(false);
    const swapped = await views(page);
    expect(swapped.state.reference_sound).toBe(2);
    expect(swapped.main.timeline).toBe(3);
    expect(swapped.other.secondsPerPixel).toBeCloseTo(swapped.main.secondsPerPixel, 12);
    expect(await playback()).toEqual({ sounds: [1], frames: 144000, rate: 48000, channels: 1 });
    await savePageScreenshot(page, "comparison-swapped");

    // "Close comparison" hides the pane and gives the main view its own sound's length again.
    await page.locator("#primary-heading button", { hasText: "Close comparison" }).click();
    await painted(page);
    expect(await page.locator("#comparison-pane").isVisible()).toBe(false);
    expect(await page.locator("#primary-heading").isVisible()).toBe(false);
    expect(await page.locator("#waveforms").getAttribute("class")).not.toContain("comparing");
    const closed = await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      return {
        otherSound: hook.comparison.other.sound,
        timeline: hook.waveform.timelineDuration,
        end: hook.waveform.xOf(hook.waveform.sound.length) as number,
        width: hook.waveform.width as number,
      };
    });
    expect(closed.otherSound).toBeNull();
    expect(closed.timeline).toBe(3);
    expect(closed.end).toBeCloseTo(closed.width - 40, 6);
    const state = await page.evaluate(() => (window as any).__wugsound.comparison.state());
    expect(state).toMatchObject({ enabled: false, visible: false, reference_sound: null });
    expect(state.playback_sounds).toEqual([1]);
    const toolButton = page.locator('button[data-action="compare-waveforms"]', {
      hasText: "Show together",
    });
    expect(await toolButton.getAttribute("aria-pressed")).toBe("false");
    await savePageScreenshot(page, "comparison-closed");
    await context.close();
  });
});
