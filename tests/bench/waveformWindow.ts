// The waveform view in the real program's window (WebKitGTK under Xvfb, software rendering), with
// an hour of 48 kHz stereo: the first paint at the fit (which builds the block-peak cache) at
// 44.1 and 48 kHz, later paints at the fit and in line mode, and zoom and scroll animations
// driven by wheel events, each animation paired with an empty animation loop in the same run.
// A paint is timed until its pixels are in the canvas: the canvas may defer drawing operations,
// so each timed paint ends by reading one pixel back, which makes it finish them.
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" npx vite-node tests/bench/waveformWindow.ts
import {
  makeSoundScript,
  median,
  report,
  round2,
  startWindowSession,
  type WindowSession,
} from "./window/windowSession";

/** Page helpers: the view, a paint timed to its pixels, and loops of animation frames. */
const helpers = `
  const hook = window.__wugsound;
  const view = hook.waveform;
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const settle = async () => { await frame(); await frame(); };
  const cancelPending = () => { if (view.frame) cancelAnimationFrame(view.frame); view.frame = 0; };
  const timedPaint = () => {
    const started = performance.now();
    view.paint();
    const drawn = performance.now();
    view.ctx.getImageData(0, 0, 1, 1);
    return [performance.now() - started, drawn - started];
  };
  const paints = (count) => {
    const total = [];
    const script = [];
    for (let i = 0; i < count; i++) {
      const [all, js] = timedPaint();
      total.push(all);
      script.push(js);
    }
    return { total, script };
  };
  /** Frames per second of \`count\` animation frames, each running \`step\`; and paints done. */
  const animate = async (count, step) => {
    let painted = 0;
    const paint = view.paint;
    view.paint = function () { painted++; return paint.call(this); };
    await frame();
    const started = performance.now();
    for (let i = 0; i < count; i++) { await frame(); step(i); }
    await frame();
    const seconds = (performance.now() - started) / 1000;
    view.paint = paint;
    return { fps: (count + 1) / seconds, paintsPerSecond: painted / seconds };
  };
  const wheel = (init) => {
    const box = view.canvas.getBoundingClientRect();
    view.stage.dispatchEvent(new WheelEvent("wheel", {
      bubbles: true, cancelable: true, clientX: box.left + box.width * 0.4, clientY: box.top + 100, ...init,
    }));
  };
`;

interface FirstPaint {
  firstMs: number;
  laterMs: number;
}

/**
 * Makes an hour at `rate` (its two channels one array when `shared`), opens it fitted and paints
 * it at once: that first paint builds the cache. Then ten later paints, and the tab is closed.
 */
async function firstPaint(
  session: WindowSession,
  rate: number,
  shared: boolean,
): Promise<FirstPaint> {
  return session.evaluate<FirstPaint>(`${helpers}
    view.fitted = true;
    ${makeSoundScript(3600, rate, `hour ${rate}`, shared)}
    cancelPending();
    const [firstMs] = timedPaint();
    const later = paints(10).total.sort((a, b) => a - b);
    hook.call("close");
    return { firstMs, laterMs: later[5] };`);
}

async function main(): Promise<void> {
  const session = await startWindowSession();
  try {
    const size = await session.evaluate<{ width: number; height: number; dpr: number }>(`
      const view = window.__wugsound.waveform;
      return { width: view.width, height: view.stage.clientHeight, dpr: window.devicePixelRatio };`);
    console.log(
      `waveform view in the real window, 1 h stereo, view ${size.width} × ${size.height} CSS px at dpr ${size.dpr}`,
    );

    // The first paint at the fit builds the block-peak cache.
    const at44 = await firstPaint(session, 44100, false);
    const shared48 = await firstPaint(session, 48000, true);
    const at48 = await firstPaint(session, 48000, false);
    report(
      "first paint at the fit (builds the cache)",
      `44.1 kHz ${round2(at44.firstMs)} ms, 48 kHz ${round2(at48.firstMs)} ms; ` +
        `48 kHz with one array in both channels ${round2(shared48.firstMs)} ms`,
      "",
      null,
    );
    await session.evaluate(`${makeSoundScript(3600, 48000, "hour")} return true;`);

    const figures = await session.evaluate<Record<string, number>>(`${helpers}
      await settle();
      const out = {};
      const med = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
      view.fit();
      cancelPending();
      let run = paints(30);
      out.fit = med(run.total);
      out.fitScript = med(run.script);
      // A selection being dragged: same zoom and scroll, a new selection each paint.
      const length = hook.sound.length;
      run = { total: [], script: [] };
      for (let i = 0; i < 30; i++) {
        view.sel = { start: length * 0.2, end: length * (0.3 + i / 100) };
        const [all, js] = timedPaint();
        run.total.push(all);
        run.script.push(js);
      }
      out.drag = med(run.total);
      view.sel = { start: 0, end: 0 };
      for (const spp of [1, 1.5, 1.95]) {
        view.zoom(spp, 0);
        view.scrollTo(length * 0.41);
        cancelPending();
        run = paints(20);
        out["line" + spp] = med(run.total);
        out["lineScript" + spp] = med(run.script);
      }
      // Line mode with a selection edge in view: the polyline drawn twice.
      view.zoom(1.5, 0);
      view.scrollTo(length * 0.41);
      view.sel = { start: view.viewStart + 500, end: length };
      cancelPending();
      out.lineSelected = med(paints(20).total);
      view.sel = { start: 0, end: 0 };
      // Line mode over noise, where every segment of the polyline spans much of the lane.
      let seed = 1;
      const noise = () => {
        const data = new Float32Array(48000 * 60);
        for (let i = 0; i < data.length; i++) {
          seed = (seed * 1103515245 + 12345) % 2147483648;
          data[i] = 0.6 * (seed / 1073741824 - 1);
        }
        return data;
      };
      hook.load(new hook.Sound(48000, [noise(), noise()]), { name: "noise" });
      view.zoom(1.5, 0);
      view.scrollTo(48000 * 30);
      cancelPending();
      out.lineNoise = med(paints(20).total);
      view.sel = { start: view.viewStart + 500, end: 48000 * 60 };
      out.lineNoiseSelected = med(paints(20).total);
      hook.call("close");
      view.fit();
      await settle();
      return out;`);
    report(
      "later paint at the fit, median of 30",
      `${round2(figures.fit)} ms (script ${round2(figures.fitScript)} ms); while a selection is dragged ${round2(figures.drag)} ms`,
      "≤ 8 ms",
      figures.fit <= 8,
    );
    const lineWorst = Math.max(
      figures.line1,
      figures["line1.5"],
      figures["line1.95"],
      figures.lineNoise,
    );
    report(
      "line mode paint, median of 20",
      `1 frame/px ${round2(figures.line1)} ms, 1.5 ${round2(figures["line1.5"])} ms, ` +
        `1.95 ${round2(figures["line1.95"])} ms; 1.5 with a selection edge ${round2(figures.lineSelected)} ms; ` +
        `noise at 1.5 ${round2(figures.lineNoise)} ms, with a selection edge ${round2(figures.lineNoiseSelected)} ms`,
      "≤ 16 ms",
      lineWorst <= 16,
    );

    // Animations driven by wheel events, each after an empty loop as its reference.
    const animations = await session.evaluate<
      Record<string, { fps: number; paintsPerSecond: number }>
    >(`${helpers}
      const out = {};
      view.fit();
      await settle();
      out.emptyZoom = await animate(120, () => {});
      out.zoom = await animate(120, (i) => wheel({ ctrlKey: true, deltaY: i < 60 ? -40 : 40 }));
      view.zoom(view.maxSpp / 20, 0);
      view.scrollTo(hook.sound.length * 0.3);
      await settle();
      out.emptyScroll = await animate(120, () => {});
      out.scroll = await animate(120, (i) => wheel({ deltaX: i < 60 ? 60 : -60 }));
      view.zoom(1.5, 0);
      view.scrollTo(hook.sound.length * 0.5);
      await settle();
      out.emptyLineScroll = await animate(120, () => {});
      out.lineScroll = await animate(120, (i) => wheel({ deltaX: i < 60 ? 60 : -60 }));
      view.fit();
      return out;`);
    const fps = (name: string) => round2(animations[name].fps);
    const paintsPerSecond = (name: string) => round2(animations[name].paintsPerSecond);
    report(
      "zoom animation (Ctrl+wheel every frame)",
      `${fps("zoom")} fps, ${paintsPerSecond("zoom")} paints/s; empty loop ${fps("emptyZoom")} fps`,
      "≥ 50 fps",
      animations.zoom.paintsPerSecond >= 50,
    );
    report(
      "scroll animation (wheel every frame)",
      `${fps("scroll")} fps, ${paintsPerSecond("scroll")} paints/s; empty loop ${fps("emptyScroll")} fps`,
      "≥ 50 fps",
      animations.scroll.paintsPerSecond >= 50,
    );
    report(
      "scroll animation in line mode (1.5 frames/px)",
      `${fps("lineScroll")} fps, ${paintsPerSecond("lineScroll")} paints/s; empty loop ${fps("emptyLineScroll")} fps`,
      "≥ 50 fps",
      animations.lineScroll.paintsPerSecond >= 50,
    );
  } finally {
    await session.close();
  }
}

await main();
