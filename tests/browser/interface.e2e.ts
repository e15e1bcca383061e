// The editor page in headless Chromium: start-up, tabs and the discard question, and the
// waveform view's painting, selection, zoom and scrolling, read back from the canvas's pixels.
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

/** Waits until pending repaints have run. */
async function painted(page: Page): Promise<void> {
  await page.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
  );
}

/** Opens a generated sound as a new tab: "square" is full scale ±1, "silence" all zeros. */
async function loadSound(
  page: Page,
  kind: "square" | "silence" | "ramp",
  options: { frames: number; rate?: number; channels?: number; name?: string },
): Promise<void> {
  await page.evaluate(
    ({ kind, frames, rate, channels, name }) => {
      const hook = (window as any).__wugsound;
      const make = () => {
        const data = new Float32Array(frames);
        for (let i = 0; i < frames; i++) {
          if (kind === "square") data[i] = Math.floor(i / 50) % 2 === 0 ? 1 : -1;
          else if (kind === "ramp") data[i] = (i / frames) * 2 - 1;
        }
        return data;
      };
      const list = Array.from({ length: channels }, make);
      hook.load(new hook.Sound(rate, list), { name });
    },
    {
      kind,
      frames: options.frames,
      rate: options.rate ?? 44100,
      channels: options.channels ?? 1,
      name: options.name ?? kind,
    },
  );
  await painted(page);
}

interface LaneCount {
  /** Rows of the lane's band (in device pixels) drawn in the waveform colour, per sampled column. */
  waveRows: number[];
  bandRows: number;
  dpr: number;
}

/** Counts waveform-coloured pixels in some device-pixel columns of the first lane. */
async function countWaveRows(page: Page, columns: number[]): Promise<LaneCount> {
  return page.evaluate((columns) => {
    const canvas = document.getElementById("wave") as HTMLCanvasElement;
    const ctx = canvas.getContext("2d")!;
    const dpr = window.devicePixelRatio;
    const hook = (window as any).__wugsound;
    const channels = hook.sound.channelCount;
    const H = canvas.height / dpr;
    const L = (H - 26) / channels;
    const top = Math.ceil((26 + 4) * dpr);
    const bottom = Math.floor((26 + L - 4) * dpr);
    const image = ctx.getImageData(0, top, canvas.width, bottom - top);
    const isWave = (r: number, g: number, b: number) =>
      Math.abs(r - 0x3a) < 12 && Math.abs(g - 0x9f) < 12 && Math.abs(b - 0xd6) < 12;
    const waveRows = columns.map((x) => {
      let count = 0;
      for (let y = 0; y < image.height; y++) {
        const at = (y * image.width + x) * 4;
        if (isWave(image.data[at], image.data[at + 1], image.data[at + 2])) count++;
      }
      return count;
    });
    return { waveRows, bandRows: bottom - top, dpr };
  }, columns);
}

async function view(page: Page) {
  return page.evaluate(() => {
    const w = (window as any).__wugsound.waveform;
    return {
      spp: w.spp as number,
      maxSpp: w.maxSpp as number,
      viewStart: w.viewStart as number,
      fitted: w.fitted as boolean,
      width: w.width as number,
      scrollLeft: w.stage.scrollLeft as number,
      spacer: w.spacer.getBoundingClientRect().width as number,
    };
  });
}

async function canvasBox(page: Page) {
  const box = await page.locator("#wave").boundingBox();
  if (!box) throw new Error("no canvas");
  return box;
}

const tabTexts = (page: Page) => page.locator('#sound-tabs [role="tab"]').allTextContents();

describe("the page starts", () => {
  it("with one empty, clean Untitled document", async () => {
    const { context, page } = await session.open();
    expect(await tabTexts(page)).toEqual(["Untitled"]);
    expect(await page.title()).toBe("Untitled — Wug Sound");
    const state = await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      return {
        count: hook.documents.length,
        frames: hook.sound.length,
        labels: hook.history.states.map((s: { label: string }) => s.label),
        dirty: hook.history.dirty,
      };
    });
    expect(state).toEqual({ count: 1, frames: 0, labels: ["New sound"], dirty: false });
    expect(await page.locator("#info-length").textContent()).toBe("0:00.000");
    expect(await page.locator("#status-selection").textContent()).toBe("Cursor 0:00.000");
    // The empty view draws no lanes, only the ruler, the channel names and its hint.
    await painted(page);
    const lanes = await countWaveRows(page, [100, 600]);
    expect(lanes.waveRows).toEqual([0, 0]);
    // The cursor line stands at x 0.
    const cursor = await page.evaluate(() => {
      const ctx = (document.getElementById("wave") as HTMLCanvasElement).getContext("2d")!;
      return Array.from(ctx.getImageData(0, 200, 1, 1).data);
    });
    expect(cursor).toEqual([255, 255, 255, 255]);
    await savePageScreenshot(page, "interface-start");
    await context.close();
  });
});

describe("tabs", () => {
  it("open, switch and close with the discard question", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "square", { frames: 44100, name: "one" });
    await loadSound(page, "ramp", { frames: 44100, name: "two" });
    await loadSound(page, "silence", { frames: 44100, name: "three" });
    expect(await tabTexts(page)).toEqual(["Untitled", "one", "two", "three"]);
    expect(await page.title()).toBe("three — Wug Sound");

    await page.locator('#sound-tabs [role="tab"]', { hasText: "one" }).click();
    expect(await page.title()).toBe("one — Wug Sound");
    expect(await page.locator('[aria-selected="true"]').textContent()).toBe("one");

    // A dirty tab asks first; Cancel keeps it.
    await page.evaluate(() => (window as any).__wugsound.history.markDirty());
    expect(await page.title()).toBe("• one — Wug Sound");
    expect(await tabTexts(page)).toEqual(["Untitled", "one •", "two", "three"]);
    await page.locator('[data-document="1"] .close-sound').click();
    await expect.poll(() => page.locator("#discard-dialog").getAttribute("open")).not.toBeNull();
    expect(await page.locator("#discard-message").textContent()).toBe(
      "Save one before closing it, or discard its changes.",
    );
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("#discard-dialog").getAttribute("open")).toBeNull();
    expect(await tabTexts(page)).toEqual(["Untitled", "one •", "two", "three"]);

    // Discard closes it and the right-hand neighbour becomes current.
    await page.locator('[data-document="1"] .close-sound').click();
    await page.locator("#discard-dialog button", { hasText: "Discard changes" }).click();
    await expect.poll(() => tabTexts(page)).toEqual(["Untitled", "two", "three"]);
    expect(await page.title()).toBe("two — Wug Sound");

    // Closing the last tab of several makes the new last tab current.
    await page.locator('[data-document="2"] .close-sound').click();
    await expect.poll(() => tabTexts(page)).toEqual(["Untitled", "two"]);
    expect(await page.title()).toBe("two — Wug Sound");

    // Arrow keys move between tabs.
    await page.locator('[aria-selected="true"]').focus();
    await page.keyboard.press("ArrowLeft");
    expect(await page.title()).toBe("Untitled — Wug Sound");
    await savePageScreenshot(page, "interface-tabs");

    // Closing every tab leaves one new empty one.
    for (let i = 0; i < 2; i++) await page.locator('[data-document="0"] .close-sound').click();
    await expect.poll(() => tabTexts(page)).toEqual(["Untitled"]);
    await context.close();
  });
});

describe("many tabs", () => {
  it("scroll the whole current tab into view, close button included, with the scrollbar below the labels", async () => {
    const { context, page } = await session.open();
    for (let i = 1; i <= 16; i++)
      await loadSound(page, "silence", { frames: 100, name: `take ${i}` });
    const seen = async () =>
      page.evaluate(() => {
        const strip = document.getElementById("sound-tabs")!;
        const box = strip.getBoundingClientRect();
        const tab = strip.querySelector<HTMLElement>('[aria-selected="true"]')!;
        const close = tab.parentElement!.querySelector<HTMLElement>(".close-sound")!;
        const [t, c] = [tab.getBoundingClientRect(), close.getBoundingClientRect()];
        return {
          overflows: strip.scrollWidth > strip.clientWidth,
          inside: t.left >= box.left && c.right <= box.left + strip.clientWidth,
          // The scrollbar lies outside the client area, so labels above its top are clear of it.
          clear: t.bottom <= box.top + strip.clientTop + strip.clientHeight,
        };
      });
    expect(await seen()).toEqual({ overflows: true, inside: true, clear: true });
    await page.evaluate(() => (window as any).__wugsound.activate(0));
    expect(await seen()).toEqual({ overflows: true, inside: true, clear: true });
    await page.evaluate(() => (window as any).__wugsound.activate(16));
    expect(await seen()).toEqual({ overflows: true, inside: true, clear: true });
    // A narrower window keeps the current (last) tab in view.
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: size.width - 300, height: size.height });
    await expect.poll(seen).toEqual({ overflows: true, inside: true, clear: true });
    await savePageScreenshot(page, "interface-many-tabs");
    await context.close();
  });

  it("scroll sideways with a vertical wheel over them; sideways wheels, Shift+wheel and the wheel elsewhere keep their own scrolling", async () => {
    // Short enough that the side panel scrolls too.
    const { context, page } = await session.open({ width: 1000, height: 560 });
    for (let i = 1; i <= 16; i++)
      await loadSound(page, "silence", { frames: 100, name: `take ${i}` });
    await page.evaluate(() => {
      // Whether each wheel event's own scrolling was cancelled, in order.
      const w = window as any;
      w.wheelsCancelled = [];
      window.addEventListener("wheel", (e) => w.wheelsCancelled.push(e.defaultPrevented));
    });
    const strip = page.locator("#sound-tabs");
    const box = (await strip.boundingBox())!;
    const left = () => strip.evaluate((s) => s.scrollLeft);
    const room = await strip.evaluate((s) => s.scrollWidth - s.clientWidth);
    expect(room).toBeGreaterThan(600);
    // The current tab is the last: the strip starts at its right end.
    expect(await left()).toBeCloseTo(room, 0);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

    /** Turns the wheel, then answers how far the strip moved once it has settled. */
    const turn = async (dx: number, dy: number, modifier?: string) => {
      const before = await left();
      if (modifier) await page.keyboard.down(modifier);
      await page.mouse.wheel(dx, dy);
      if (modifier) await page.keyboard.up(modifier);
      let last = NaN;
      await expect
        .poll(async () => {
          const now = await left();
          const settled = now === last;
          last = now;
          return settled && now !== before;
        })
        .toBe(true);
      return last - before;
    };
    // A mouse's wheel: up goes left, down goes right, by the wheel's distance.
    expect(await turn(0, -300)).toBeCloseTo(-300, 0);
    expect(await turn(0, 120)).toBeCloseTo(120, 0);
    // A sideways wheel or a trackpad's sideways swipe, and Shift+wheel, scroll it as they did.
    expect(await turn(-200, 0)).toBeCloseTo(-200, -1);
    expect(await turn(0, -100, "Shift")).toBeLessThan(-50);
    expect(await turn(0, -100, "Shift")).toBeGreaterThan(-150);
    // At its left end the strip cannot follow an upward turn: the wheel goes on as it would.
    await strip.evaluate((s) => (s.scrollLeft = 0));
    await page.evaluate(() => ((window as any).wheelsCancelled = []));
    await page.mouse.wheel(0, -100);
    await expect.poll(() => page.evaluate(() => (window as any).wheelsCancelled)).toEqual([false]);
    expect(await left()).toBe(0);
    // Over the side panel the wheel still scrolls the panel.
    const panel = page.locator("#panel");
    expect(await panel.evaluate((p) => p.scrollHeight > p.clientHeight)).toBe(true);
    const panelBox = (await panel.boundingBox())!;
    await page.mouse.move(panelBox.x + 100, panelBox.y + 200);
    await page.mouse.wheel(0, 100);
    await expect.poll(() => panel.evaluate((p) => p.scrollTop)).toBeGreaterThan(0);
    await context.close();
  });
});

describe("side panel", () => {
  it.each([
    [1280, 720],
    [900, 600],
  ])(
    "at %i × %i opens at its top and does not move through edits, while the history list follows its current entry",
    async (width, height) => {
      const { context, page } = await session.open({ width, height });
      const panel = page.locator("#panel");
      const list = page.locator("#history-list");
      const look = () =>
        page.evaluate(() => {
          const list = document.getElementById("history-list")!;
          const view = list.getBoundingClientRect();
          const item = list.querySelector(".current")!.getBoundingClientRect();
          const top = view.top + list.clientTop;
          return {
            panel: document.getElementById("panel")!.scrollTop,
            // The current entry lies whole inside the list's visible box.
            currentShown: item.top >= top - 0.5 && item.bottom <= top + list.clientHeight + 0.5,
          };
        });
      // The panel is taller than the window, so the history list's bottom is out of sight.
      expect(await panel.evaluate((p) => p.scrollHeight > p.clientHeight)).toBe(true);
      expect(await look()).toEqual({ panel: 0, currentShown: true });
      await loadSound(page, "ramp", { frames: 1000 });
      expect(await look()).toEqual({ panel: 0, currentShown: true });
      for (let i = 0; i < 24; i++) {
        await page.evaluate(() => (window as any).__wugsound.call("reverse"));
        expect(await look()).toEqual({ panel: 0, currentShown: true });
      }
      // The list has scrolled by itself to keep up.
      expect(await list.evaluate((l) => l.scrollTop)).toBeGreaterThan(100);
      // Where the user has scrolled the panel, it stays through the next edits.
      await panel.evaluate((p) => (p.scrollTop = 40));
      await page.evaluate(() => (window as any).__wugsound.call("undo"));
      await page.evaluate(() => (window as any).__wugsound.call("reverse"));
      expect(await look()).toEqual({ panel: 40, currentShown: true });
      await panel.evaluate((p) => (p.scrollTop = 0));
      // Back to the first state: the list returns to its top, the panel stays.
      await page.evaluate(() => (window as any).__wugsound.history.jumpTo(0));
      expect(await look()).toEqual({ panel: 0, currentShown: true });
      expect(await list.evaluate((l) => l.scrollTop)).toBe(0);
      await savePageScreenshot(page, `interface-panel-${width}`);
      await context.close();
    },
  );
});

describe("narrow windows", () => {
  /** Every control of the bars: its name, box and the number of lines its text takes. */
  const controlsOf = (page: Page) =>
    page.evaluate(() => {
      const bars = ["#menubar", "#toolstrip", "#recording-strip", "#statusbar"];
      const kinds = ["button", "input", "select", "output"];
      const selector = bars.flatMap((bar) => kinds.map((kind) => `${bar} ${kind}`)).join(", ");
      return [...document.querySelectorAll<HTMLElement>(selector)]
        .filter((control) => !control.closest(".dropdown"))
        .map((control) => {
          const box = control.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(control);
          const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
          return {
            name: control.id || control.dataset.action || control.textContent!.trim(),
            left: box.left,
            right: box.right,
            top: box.top,
            bottom: box.bottom,
            width: box.width,
            lines: lines.size,
          };
        });
    });

  it.each([
    [800, 560],
    [1024, 700],
  ])(
    "at %i × %i keep every control inside the window at its full width, no button text wrapped",
    async (width, height) => {
      const wide = await session.open();
      const full = new Map((await controlsOf(wide.page)).map((c) => [c.name, c.width]));
      await wide.context.close();
      const { context, page } = await session.open({ width, height });
      const faults: string[] = [];
      for (const control of await controlsOf(page)) {
        const { name, left, right, top, bottom } = control;
        if (left < 0 || top < 0 || right > width || bottom > height) {
          faults.push(`${name} lies outside the window`);
        }
        if (control.width < full.get(name)! - 0.5) faults.push(`${name} is squeezed`);
        if (control.lines > 1) faults.push(`${name} wraps onto ${control.lines} lines`);
      }
      expect(faults).toEqual([]);
      await savePageScreenshot(page, `interface-narrow-${width}`);
      await context.close();
    },
  );
});

describe("waveform view", () => {
  it("fills the lane with a full-scale square wave and draws silence as a flat line", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "square", { frames: 441000, name: "square" });
    const square = await countWaveRows(page, [50, 400, 900]);
    for (const rows of square.waveRows) expect(rows).toBeGreaterThanOrEqual(square.bandRows - 2);
    await savePageScreenshot(page, "interface-square");

    await loadSound(page, "silence", { frames: 441000, name: "silence" });
    const flat = await countWaveRows(page, [50, 400, 900]);
    for (const rows of flat.waveRows) {
      expect(rows).toBeGreaterThanOrEqual(1);
      expect(rows).toBeLessThanOrEqual(2);
    }
    await context.close();
  });

  it("selects by dragging, and Shift+click extends", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "square", { frames: 441000, name: "drag" });
    const box = await canvasBox(page);
    const { spp } = await view(page);
    await page.mouse.move(box.x + 100, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, box.y + 210, { steps: 5 });
    await page.mouse.up();
    const sel = await page.evaluate(() => (window as any).__wugsound.sel);
    expect(sel.start).toBeCloseTo(100 * spp, -1);
    expect(sel.end).toBeCloseTo(300 * spp, -1);
    const status = await page.locator("#status-selection").textContent();
    expect(status).toMatch(/^Selection 0:00\.\d{3} – 0:0\d\.\d{3} \(0:0\d\.\d{3}\)$/);
    // The selection is the current history state's selection once the gesture ends.
    const touched = await page.evaluate(() => (window as any).__wugsound.history.current.sel);
    expect(touched).toEqual(sel);
    // Selected columns are drawn in the selection colour.
    await painted(page);
    const colours = await page.evaluate(() => {
      const ctx = (document.getElementById("wave") as HTMLCanvasElement).getContext("2d")!;
      return [
        Array.from(ctx.getImageData(200, 60, 1, 1).data),
        Array.from(ctx.getImageData(500, 60, 1, 1).data),
      ];
    });
    expect(colours[0].slice(0, 3)).toEqual([0x63, 0xc6, 0xff]);
    expect(colours[1].slice(0, 3)).toEqual([0x3a, 0x9f, 0xd6]);

    await page.keyboard.down("Shift");
    await page.mouse.click(box.x + 120, box.y + 200);
    await page.keyboard.up("Shift");
    const extended = await page.evaluate(() => (window as any).__wugsound.sel);
    expect(extended.end).toBe(sel.end);
    expect(extended.start).toBeCloseTo(120 * spp, -1);

    await page.mouse.dblclick(box.x + 500, box.y + 200);
    expect(await page.evaluate(() => (window as any).__wugsound.sel)).toEqual({
      start: 0,
      end: 441000,
    });
    await savePageScreenshot(page, "interface-selection");
    await context.close();
  });

  it("zooms with Ctrl+wheel around the pointer and scrolls with the wheel and the scroll bar", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "ramp", { frames: 441000 * 6, name: "long" });
    const box = await canvasBox(page);
    const before = await view(page);
    expect(before.fitted).toBe(true);
    const anchorX = 400;
    const frameBefore = before.viewStart + anchorX * before.spp;
    await page.mouse.move(box.x + anchorX, box.y + 200);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -400);
    await page.keyboard.up("Control");
    await expect.poll(async () => (await view(page)).spp).toBeLessThan(before.spp);
    const zoomed = await view(page);
    expect(zoomed.fitted).toBe(false);
    expect(zoomed.spp).toBeCloseTo(before.spp * Math.exp(-400 * 0.0025), 3);
    expect(zoomed.viewStart + anchorX * zoomed.spp).toBeCloseTo(frameBefore, 0);
    expect(await page.locator("#status-zoom").textContent()).toMatch(/ in view$/);

    // The plain wheel scrolls by delta × spp.
    await page.mouse.wheel(0, 100);
    await expect.poll(async () => (await view(page)).viewStart).toBeGreaterThan(zoomed.viewStart);
    const scrolled = await view(page);
    expect(scrolled.viewStart - zoomed.viewStart).toBeCloseTo(100 * zoomed.spp, 0);
    expect(scrolled.scrollLeft).toBe(Math.round(scrolled.viewStart / scrolled.spp));

    // Moving the scroll bar moves the view.
    await page.evaluate(() => {
      const stage = document.getElementById("stage")!;
      stage.scrollLeft = 1000;
    });
    await expect.poll(async () => (await view(page)).scrollLeft).toBe(1000);
    await expect.poll(async () => (await view(page)).viewStart).toBeCloseTo(1000 * scrolled.spp, 0);

    // The zoom slider: 0 is the fit, 1000 the closest zoom, in between on a log scale.
    const slide = (value: number) =>
      page.evaluate((value) => {
        const slider = document.getElementById("zoom-slider") as HTMLInputElement;
        slider.value = String(value);
        slider.dispatchEvent(new Event("input"));
      }, value);
    await slide(0);
    expect((await view(page)).spp).toBeCloseTo(before.maxSpp, 6);
    await slide(500);
    expect((await view(page)).spp).toBeCloseTo(before.maxSpp * (1 / 64 / before.maxSpp) ** 0.5, 6);
    expect(await page.locator("#status-zoom").textContent()).toMatch(/^\d+ ms in view$/);

    // Zooming in stops at 64 px per frame; the zoom slider then sits at its end.
    await page.evaluate(() => (window as any).__wugsound.waveform.zoom(1e-9));
    expect((await view(page)).spp).toBe(1 / 64);
    expect(await page.locator("#zoom-slider").inputValue()).toBe("1000");
    await painted(page);
    await savePageScreenshot(page, "interface-zoomed-in");
    await context.close();
  });

  it("caps the scroll width at 8,000,000 px and still reaches the end", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "ramp", { frames: 2_000_000, name: "wide" });
    await page.evaluate(() => (window as any).__wugsound.waveform.zoom(1 / 64, 0));
    const wide = await view(page);
    expect(wide.spacer).toBe(8_000_000);
    await page.evaluate(() => {
      const stage = document.getElementById("stage")!;
      stage.scrollLeft = stage.scrollWidth;
    });
    await expect.poll(async () => (await view(page)).viewStart).toBeGreaterThan(1_999_000);
    const end = await view(page);
    expect(end.viewStart + (end.width - 40) * end.spp).toBeCloseTo(2_000_000, -1);
    await context.close();
  });

  it("scrolls while a drag goes beyond the right edge, extending the selection", async () => {
    const { context, page } = await session.open();
    await loadSound(page, "ramp", { frames: 441000, name: "edge" });
    await page.evaluate(() => (window as any).__wugsound.waveform.zoom(20, 0));
    const box = await canvasBox(page);
    await page.mouse.move(box.x + 100, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 30, box.y + 200, { steps: 3 });
    const start = await view(page);
    await page.waitForTimeout(300);
    const later = await view(page);
    // Each frame scrolls by the overshoot (30 px) times spp.
    expect(later.viewStart).toBeGreaterThan(start.viewStart + 30 * 20 * 3);
    const during = await page.evaluate(() => (window as any).__wugsound.waveform.sel);
    expect(during.end).toBeGreaterThan(later.viewStart + (box.width - 1) * 20);
    await page.mouse.up();
    const sel = await page.evaluate(() => (window as any).__wugsound.sel);
    expect(sel.start).toBe(2000);
    expect(sel.end).toBeGreaterThan(during.end - 1);
    await context.close();
  });

  it("draws at device pixel ratio 2 with a backing store twice the size", async () => {
    const { context, page } = await session.open({ deviceScaleFactor: 2 });
    await loadSound(page, "square", { frames: 441000, channels: 2, name: "sharp" });
    const sizes = await page.evaluate(() => {
      const canvas = document.getElementById("wave") as HTMLCanvasElement;
      return {
        width: canvas.width,
        height: canvas.height,
        cssWidth: canvas.clientWidth,
        cssHeight: canvas.clientHeight,
      };
    });
    expect(sizes.width).toBe(sizes.cssWidth * 2);
    expect(sizes.height).toBe(sizes.cssHeight * 2);
    const lanes = await countWaveRows(page, [100, 1001, 2000]);
    expect(lanes.dpr).toBe(2);
    for (const rows of lanes.waveRows) expect(rows).toBeGreaterThanOrEqual(lanes.bandRows - 3);
    // At 4 frames per CSS px (q = 2) the view draws columns; at 3.9 it draws the polyline. Over
    // silence a column is one device pixel tall, so it fills at most one row in the waveform's
    // colour, where the 1.25 px polyline (2.5 device px) fills at least two.
    await loadSound(page, "silence", { frames: 441000, channels: 2, name: "flat" });
    const rowsAt = async (spp: number) => {
      await page.evaluate((spp) => (window as any).__wugsound.waveform.zoom(spp), spp);
      await painted(page);
      return (await countWaveRows(page, [100, 1001, 2000])).waveRows;
    };
    for (const rows of await rowsAt(4)) expect(rows).toBeLessThanOrEqual(1);
    for (const rows of await rowsAt(3.9)) expect(rows).toBeGreaterThanOrEqual(2);
    await page.evaluate(() => (window as any).__wugsound.waveform.zoom(4));
    await painted(page);
    await savePageScreenshot(page, "interface-dpr2");
    await context.close();
  });
});
