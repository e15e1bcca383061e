// Benchmark of the waveform view in headless Chromium: a one-hour 48 kHz stereo sound fitted to a
// 1,400 px view: building the block-peak cache, painting, then 100 zoom and scroll steps.
// Run: npx vite-node tests/bench/waveformView.ts
import { startPageSession } from "../browser/harness";

const viewWidth = 1400;

interface Figures {
  stageWidth: number;
  frames: number;
  cacheMs: number;
  firstPaintMs: number;
  paintMs: number[];
  stepMs: number[];
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function main(): Promise<void> {
  const session = await startPageSession();
  try {
    // The panel takes 250 px and a border; size the window so the stage is 1,400 px wide.
    const { page } = await session.open({ width: viewWidth + 251, height: 900 });
    const stage = await page.evaluate(() => document.getElementById("stage")!.clientWidth);
    if (stage !== viewWidth) {
      await page.setViewportSize({ width: viewWidth + 251 + (viewWidth - stage), height: 900 });
    }
    const figures: Figures = await page.evaluate(async () => {
      const hook = (window as any).__wugsound;
      const view = hook.waveform;
      const rate = 48000;
      const frames = rate * 3600;
      const channels = [new Float32Array(frames), new Float32Array(frames)];
      // A sweep with a slow level change, so every block differs.
      for (let c = 0; c < 2; c++) {
        const data = channels[c];
        let phase = 0;
        for (let i = 0; i < frames; i++) {
          phase += 0.01 + (i % 48000) * 1e-6;
          data[i] = Math.sin(phase + c) * (0.2 + (0.8 * ((i >> 20) % 7)) / 7);
        }
      }
      const sound = new hook.Sound(rate, channels);
      const frame = () => new Promise((done) => requestAnimationFrame(() => done(undefined)));
      await frame();

      // The cache is built by the first paint of a fitted view; measure it apart from painting.
      view.fitted = true;
      const started = performance.now();
      hook.load(sound, { name: "hour" });
      // Loading asks for a repaint; paint now instead and cancel the pending request.
      if (view.frame) cancelAnimationFrame(view.frame);
      view.frame = 0;
      const beforeFirst = performance.now();
      view.paint();
      const firstPaintMs = performance.now() - beforeFirst;
      const loadMs = beforeFirst - started;

      // A second paint reads only the cache: the difference is the cache's build time.
      const paintMs: number[] = [];
      for (let i = 0; i < 30; i++) {
        const t = performance.now();
        view.paint();
        paintMs.push(performance.now() - t);
      }
      const sortedPaint = [...paintMs].sort((a, b) => a - b);
      const cacheMs = firstPaintMs - sortedPaint[Math.floor(sortedPaint.length / 2)];

      // 100 zoom and scroll steps: each is the step itself and the paint it asks for.
      const stepMs: number[] = [];
      const width = view.width;
      for (let i = 0; i < 100; i++) {
        await frame();
        const t = performance.now();
        if (i % 4 === 0) view.zoomBy(i < 50 ? 2 : 0.5, width * ((i % 7) / 7));
        else if (i % 4 === 1) view.scrollTo(view.viewStart + view.visibleSamples * 0.37);
        else if (i % 4 === 2) view.zoomBy(i < 50 ? 1.6 : 0.625, width / 2);
        else view.scrollTo(view.viewStart - view.visibleSamples * 0.21);
        if (view.frame) cancelAnimationFrame(view.frame);
        view.frame = 0;
        view.paint();
        stepMs.push(performance.now() - t);
      }
      return { stageWidth: width, frames, cacheMs, firstPaintMs, paintMs, stepMs, loadMs } as any;
    });
    const result = {
      stageWidthPx: figures.stageWidth,
      frames: figures.frames,
      cacheBuildMs: Number(figures.cacheMs.toFixed(1)),
      firstPaintWithCacheMs: Number(figures.firstPaintMs.toFixed(1)),
      paintMedianMs: Number(median(figures.paintMs).toFixed(2)),
      stepMedianMs: Number(median(figures.stepMs).toFixed(2)),
      stepP95Ms: Number(percentile(figures.stepMs, 95).toFixed(2)),
      stepMaxMs: Number(Math.max(...figures.stepMs).toFixed(2)),
    };
    console.log("waveform view, 1 h stereo 48 kHz fitted to 1,400 px (headless Chromium)");
    console.log(JSON.stringify(result, null, 2));
    const targets = [
      ["cache ≤ 400 ms", result.cacheBuildMs <= 400],
      ["paint median ≤ 4 ms", result.paintMedianMs <= 4],
      ["zoom/scroll p95 ≤ 16 ms", result.stepP95Ms <= 16],
    ] as const;
    for (const [name, met] of targets) console.log(`${met ? "met" : "MISSED"}: ${name}`);
  } finally {
    await session.close();
  }
}

await main();
