// The waveform view's pixels in headless Chromium against the canvas drawing them as paths:
// lanes, lines, the selection, min/max columns, the polyline with its squares, the sound's end,
// at device pixel ratios 1 and 2. The view draws its lanes in script; here the same scene is
// drawn again with the canvas's own rectangles, paths and strokes, and the two must agree.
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

interface Difference {
  pixels: number;
  /** Pixels whose largest channel difference is above 2, above 24 and above 96 (of 255). */
  above2: number;
  above24: number;
  above96: number;
  /** Pixels drawn in a waveform colour in the view and in the reference. */
  waveInView: number;
  waveInReference: number;
}

/**
 * Loads a stereo sound (a level-changing tone on the left, a sharper one with a spike on the
 * right), applies the view's zoom, scroll and selection, paints, and compares the lanes below
 * the ruler with the same scene drawn through the canvas's own paths.
 */
async function compareScene(
  page: Page,
  scene: { frames: number; spp?: number; viewStart?: number; sel: [number, number] },
): Promise<Difference> {
  return page.evaluate((scene) => {
    const hook = (window as any).__wugsound;
    const frames = scene.frames;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = Math.sin(i / 9) * (0.2 + 0.75 * Math.abs(Math.sin(i / 5000)));
      right[i] = Math.sin(i / 3.3) * 0.6 + Math.sin(i / 40) * 0.3;
    }
    right[Math.floor(frames / 3)] = -1.4;
    hook.load(new hook.Sound(44100, [left, right]), { name: "pixels" });
    const view = hook.waveform;
    if (scene.spp !== undefined) view.zoom(scene.spp, 0);
    if (scene.viewStart !== undefined) view.scrollTo(scene.viewStart);
    view.sel = { start: scene.sel[0], end: scene.sel[1] };
    if (view.frame) cancelAnimationFrame(view.frame);
    view.frame = 0;
    view.paint();

    // The reference: the lanes as canvas rectangles, columns as one path of rectangles per
    // colour, the polyline as a stroke (clipped for the selection), as the view drew them before.
    const dpr = window.devicePixelRatio || 1;
    const canvas = document.createElement("canvas");
    canvas.width = view.canvas.width;
    canvas.height = view.canvas.height;
    const ctx = canvas.getContext("2d")!;
    const colors = view.colors;
    const W = canvas.width / dpr;
    const H = canvas.height / dpr;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const sound = view.sound;
    const L = (H - 26) / sound.channelCount;
    const u = view.xOf(view.sel.start);
    const f = view.xOf(view.sel.end);
    const range = view.sel.end > view.sel.start;
    const e = view.xOf(sound.length);
    const laneEnd = Math.min(W, e);
    const spp = view.spp;
    const viewStart = view.viewStart;
    for (let p = 0; p < sound.channelCount; p++) {
      const t = 26 + p * L;
      if (laneEnd > 0) {
        ctx.fillStyle = colors.lane;
        ctx.fillRect(0, t, laneEnd, L);
        if (range) {
          const a = Math.max(0, u);
          const b = Math.min(W, f);
          if (b > a) {
            ctx.fillStyle = colors.laneSel;
            ctx.fillRect(a, t, b - a, L);
          }
        }
        ctx.fillStyle = colors.laneLine;
        ctx.fillRect(0, Math.round(t + L / 2), laneEnd, 1);
        ctx.globalAlpha = 0.35;
        ctx.fillRect(0, Math.round(t + L / 4), laneEnd, 1);
        ctx.fillRect(0, Math.round(t + (3 * L) / 4), laneEnd, 1);
        ctx.globalAlpha = 1;
      }
      const samples: Float32Array = sound.channels[p];
      const top = t + 4;
      const half = (L - 8) / 2;
      const mid = top + half;
      const y = (v: number) => mid - (v < -1 ? -1 : v > 1 ? 1 : v) * half;
      const q = spp / dpr;
      if (q < 2) {
        const first = Math.max(0, Math.floor(viewStart) - 1);
        const last = Math.min(samples.length - 1, Math.ceil(viewStart + W * spp) + 1);
        const trace = (color: string) => {
          ctx.strokeStyle = color;
          ctx.lineWidth = 1.25;
          ctx.lineJoin = "round";
          ctx.beginPath();
          for (let k = first; k <= last; k++) {
            const x = (k - viewStart) / spp;
            if (k === first) ctx.moveTo(x, y(samples[k]));
            else ctx.lineTo(x, y(samples[k]));
          }
          ctx.stroke();
          if (spp < 1 / 6) {
            ctx.fillStyle = color;
            for (let k = first; k <= last; k++) {
              ctx.fillRect((k - viewStart) / spp - 2, y(samples[k]) - 2, 4, 4);
            }
          }
        };
        trace(colors.wave);
        if (range) {
          ctx.save();
          ctx.beginPath();
          ctx.rect(u, top - 4, f - u, L);
          ctx.clip();
          trace(colors.waveSel);
          ctx.restore();
        }
      } else {
        const normal = new Path2D();
        const selected = new Path2D();
        const columns = Math.ceil(laneEnd * dpr);
        let v = Math.floor(viewStart);
        for (let c = 0; c < columns; c++) {
          const end = Math.min(samples.length, Math.floor(viewStart + (c + 1) * q));
          if (end <= v) continue;
          let lo = Infinity;
          let hi = -Infinity;
          for (let i = v > 0 ? v - 1 : v; i < end; i++) {
            if (samples[i] < lo) lo = samples[i];
            if (samples[i] > hi) hi = samples[i];
          }
          v = end;
          hi = Math.max(-1, Math.min(1, hi));
          lo = Math.max(-1, Math.min(1, lo));
          const x = c / dpr;
          const path = range && x >= u && x < f ? selected : normal;
          path.rect(x, mid - hi * half, 1 / dpr, Math.max(1 / dpr, (hi - lo) * half));
        }
        ctx.fillStyle = colors.wave;
        ctx.fill(normal);
        ctx.fillStyle = colors.waveSel;
        ctx.fill(selected);
      }
      ctx.fillStyle = colors.laneLine;
      ctx.fillRect(0, Math.round(t + L) - 1, W, 1);
      ctx.fillStyle = colors.textDim;
      ctx.font = view.ctx.font.replace(/^\d+px/, "11px");
      ctx.textBaseline = "top";
      ctx.fillText(p === 0 ? "Left" : "Right", 8, t + 6);
    }
    if (!range && u >= -1 && u <= canvas.width) {
      ctx.fillStyle = colors.cursor;
      ctx.fillRect(Math.round(u), 26, 1, H - 26);
    }

    const top = Math.ceil(26 * dpr);
    const rows = canvas.height - top;
    const mine = view.ctx.getImageData(0, top, canvas.width, rows).data;
    const theirs = ctx.getImageData(0, top, canvas.width, rows).data;
    const isWave = (d: Uint8ClampedArray, i: number) =>
      (d[i] === 0x3a && d[i + 1] === 0x9f && d[i + 2] === 0xd6) ||
      (d[i] === 0x63 && d[i + 1] === 0xc6 && d[i + 2] === 0xff);
    const result = {
      pixels: mine.length / 4,
      above2: 0,
      above24: 0,
      above96: 0,
      waveInView: 0,
      waveInReference: 0,
    };
    for (let i = 0; i < mine.length; i += 4) {
      let most = 0;
      for (let k = 0; k < 4; k++) most = Math.max(most, Math.abs(mine[i + k] - theirs[i + k]));
      if (most > 2) result.above2++;
      if (most > 24) result.above24++;
      if (most > 96) result.above96++;
      if (isWave(mine, i)) result.waveInView++;
      if (isWave(theirs, i)) result.waveInReference++;
    }
    return result;
  }, scene);
}

describe("the waveform view's pixels equal the canvas's own drawing", () => {
  const columnScenes = [
    ["fitted, with a selection", { frames: 441000, sel: [100000, 260000] }],
    [
      "zoomed in to 5 frames a pixel",
      { frames: 441000, spp: 5, viewStart: 120000, sel: [121000, 122500] },
    ],
    ["with the sound's end in view", { frames: 441000, spp: 200, viewStart: 300000, sel: [0, 0] }],
  ] as const;
  const lineScenes = [
    ["at 1.5 frames a pixel", { frames: 44100, spp: 1.5, viewStart: 14000, sel: [14500, 15000.5] }],
    [
      "with squares on the points",
      { frames: 44100, spp: 1 / 9, viewStart: 14690, sel: [14700, 14702] },
    ],
    ["up to the sound's end", { frames: 44100, spp: 0.5, viewStart: 43700, sel: [0, 0] }],
  ] as const;

  for (const scale of [1, 2]) {
    it(`at device pixel ratio ${scale}`, async () => {
      const { context, page } = await session.open({ deviceScaleFactor: scale });
      for (const [name, scene] of columnScenes) {
        const diff = await compareScene(page, { ...scene, sel: [...scene.sel] });
        // Columns and lanes: the same shapes; the canvas measures the coverage of their edge
        // pixels more coarsely, so those may differ a little, no pixel by more than 24 of 255.
        expect(diff.above24, `${name}: ${JSON.stringify(diff)}`).toBe(0);
        expect(diff.waveInView, name).toBeGreaterThan(0);
        expect(Math.abs(diff.waveInView - diff.waveInReference), name).toBeLessThan(
          diff.waveInReference * 0.01 + 10,
        );
      }
      for (const [name, scene] of lineScenes) {
        const diff = await compareScene(page, { ...scene, sel: [...scene.sel] });
        // The polyline: the same line. The canvas samples coverage more coarsely and rounds a
        // thin line's edge rows up to full colour more often; no pixel differs by much.
        expect(diff.above24, `${name}: ${JSON.stringify(diff)}`).toBeLessThan(diff.pixels * 0.002);
        expect(diff.above96, `${name}: ${JSON.stringify(diff)}`).toBe(0);
        expect(diff.waveInView, name).toBeGreaterThan(0);
      }
      await savePageScreenshot(page, `waveform-pixels-dpr${scale}`);
      await context.close();
    });
  }
});
