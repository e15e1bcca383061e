// Playback in headless Chromium with real Web Audio: the ranges that play, the playhead, pause and
// resume, the loop, the volume (measured at the player's output), and overtaken starts.
/* eslint-disable @typescript-eslint/no-explicit-any */
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startTransportSession, type TransportSession } from "./transportPage";

let session: TransportSession;
let page: Page;
let closePage: () => Promise<void>;

beforeAll(async () => {
  session = await startTransportSession();
});

afterAll(async () => {
  await session?.close();
});

beforeEach(async () => {
  ({ page, close: closePage } = await session.open());
});

afterEach(async () => {
  await closePage();
});

/** Opens a stereo 440 Hz sine of amplitude 0.5 as a new tab. */
async function loadTone(seconds: number, rate = 44100): Promise<void> {
  await page.evaluate(
    ({ seconds, rate }) => {
      const w = (window as any).__wugsound;
      const data = new Float32Array(Math.round(seconds * rate));
      for (let i = 0; i < data.length; i++)
        data[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate);
      w.load(new w.Sound(rate, [data, data]), { name: "tone" });
    },
    { seconds, rate },
  );
}

const call = (name: string) =>
  page.evaluate((name) => (window as any).__wugsound.call(name).then(() => undefined), name);
const select = (start: number, end = start) =>
  page.evaluate(({ start, end }) => (window as any).__wugsound.select(start, end), { start, end });
const player = () =>
  page.evaluate(() => {
    const p = (window as any).__wugsound.player;
    return {
      playing: p.playing as boolean,
      position: p.position as number | null,
      from: p.from as number,
      to: p.to as number,
    };
  });
const editorState = () =>
  page.evaluate(() => {
    const w = (window as any).__wugsound;
    const button = document.getElementById("play-btn")!;
    return {
      sel: w.sel as { start: number; end: number },
      paused: (window as any).__transport.editor.pausedPosition as number | null,
      playingClass: button.classList.contains("playing"),
      tip: button.dataset.tip,
      readout: document.getElementById("time-readout")!.textContent,
      playhead: w.waveform.playhead as number | null,
      status: document.getElementById("status-msg")!.textContent,
    };
  });
const waitStopped = (timeout = 4000) =>
  page.waitForFunction(() => !(window as any).__wugsound.player.playing, undefined, { timeout });
const sleep = (ms: number) => page.waitForTimeout(ms);

describe("playback", () => {
  it("plays from the cursor to the end with a moving playhead, then stops and forgets the position", async () => {
    await loadTone(0.8);
    await select(0);
    await call("play");
    const first = await player();
    expect(first.playing).toBe(true);
    expect(first.from).toBe(0);
    expect(first.to).toBe(Math.round(0.8 * 44100));
    await sleep(250);
    const later = await player();
    const during = await editorState();
    expect(later.position!).toBeGreaterThan(first.position! + 0.1 * 44100);
    expect(during.playingClass).toBe(true);
    expect(during.tip).toBe("Pause (Space)");
    expect(during.playhead).not.toBeNull();
    expect(during.readout).not.toBe("0:00.000");
    await waitStopped();
    const after = await editorState();
    expect((await player()).position).toBeNull();
    expect(after.playingClass).toBe(false);
    expect(after.tip).toBe("Play (Space)");
    expect(after.playhead).toBeNull();
    expect(after.sel).toEqual({ start: 0, end: 0 });
    expect(after.readout).toBe("0:00.000");
    expect(after.paused).toBeNull();
  });

  it("scrolls a zoomed view to keep the playhead in sight", async () => {
    await loadTone(4);
    await select(0);
    for (let i = 0; i < 6; i++) await call("zoom-in");
    const visible = await page.evaluate(() => {
      const v = (window as any).__wugsound.waveform;
      return v.visibleSamples as number;
    });
    expect(visible).toBeLessThan(0.5 * 44100);
    await call("play");
    await sleep(900);
    const view = await page.evaluate(() => {
      const w = (window as any).__wugsound;
      const v = w.waveform;
      return { start: v.viewStart, visible: v.visibleSamples, playhead: v.playhead };
    });
    await call("stop");
    expect(view.start).toBeGreaterThan(0);
    expect(view.playhead).toBeGreaterThanOrEqual(view.start);
    expect(view.playhead).toBeLessThanOrEqual(view.start + view.visible);
  });

  it("plays exactly the selected frames, and the whole sound from a cursor at the end", async () => {
    await loadTone(0.5);
    await select(100, 200);
    const range = await page.evaluate(async () => {
      const w = (window as any).__wugsound;
      await w.call("play");
      const p = w.player;
      const played = p.source.buffer.getChannelData(1);
      const expected = w.sound.channels[1].subarray(100, 200);
      return {
        from: p.from,
        to: p.to,
        frames: p.source.buffer.length,
        same: played.every((s: number, i: number) => s === expected[i]),
      };
    });
    expect(range).toEqual({ from: 100, to: 200, frames: 100, same: true });
    await waitStopped();
    await call("to-end");
    await call("play");
    expect(await player()).toMatchObject({ playing: true, from: 0, to: 22050 });
    await call("stop");
  });

  it("resumes after a pause without a selection where it left off, and a stop then starts at the cursor", async () => {
    await loadTone(3);
    await select(0);
    await call("play");
    await sleep(500);
    const before = await player();
    await call("play"); // pauses
    const paused = await page.evaluate(() => {
      const w = (window as any).__wugsound;
      return {
        playing: w.player.playing,
        sel: w.sel,
        at: (window as any).__transport.editor.pausedPosition,
      };
    });
    expect(paused.playing).toBe(false);
    expect(paused.at).toBeGreaterThanOrEqual(before.position!);
    expect(paused.sel.start).toBe(Math.round(paused.at));
    expect(paused.sel.start).toBeLessThan(3 * 44100); // paused within the tone, not at its end
    expect(paused.sel.end).toBe(paused.sel.start);
    await call("play"); // resumes at the exact, fractional paused frame
    const resumed = await player();
    expect(resumed.playing).toBe(true);
    expect(resumed.from).toBe(paused.at);
    await call("play"); // pause again
    const cursor = (await editorState()).sel.start;
    await call("stop");
    await call("play"); // starts at the cursor that the pause left
    expect((await player()).from).toBe(cursor);
    await call("stop");
  });

  it("starts a selection again from its start after a pause while it played", async () => {
    await loadTone(3);
    await select(4410, 88200);
    await call("play");
    await sleep(300);
    await call("play"); // pause
    expect(await editorState()).toMatchObject({ sel: { start: 4410, end: 88200 }, paused: null });
    await call("play");
    expect((await player()).from).toBe(4410);
    await call("stop");
  });

  it("repeats a selection while the loop is on and finishes the pass after it is turned off", async () => {
    await loadTone(1);
    await select(0, 4410);
    await call("loop");
    const loopState = await page.evaluate(() => ({
      pressed: document.getElementById("loop-btn")!.getAttribute("aria-pressed"),
      status: document.getElementById("status-msg")!.textContent,
    }));
    expect(loopState).toEqual({
      pressed: "true",
      status: "Loop on: a selection repeats while it plays",
    });
    await call("play");
    // Count the passes through the start times of their sources, until three have begun (a pass
    // is a tenth of a second; the wait is long for a loaded machine).
    const starts = await page.evaluate(async () => {
      const p = (window as any).__wugsound.player;
      const seen = new Set<number>();
      const until = performance.now() + 10000;
      while (performance.now() < until && seen.size < 3) {
        seen.add(p.started);
        await new Promise((done) => setTimeout(done, 10));
      }
      return { passes: seen.size, playing: p.playing, from: p.from, to: p.to };
    });
    expect(starts.passes).toBeGreaterThanOrEqual(3);
    expect(starts).toMatchObject({ playing: true, from: 0, to: 4410 });
    // A new selection made while looping does not change the range that repeats.
    await select(8820, 13230);
    await sleep(250);
    expect(await player()).toMatchObject({ playing: true, from: 0, to: 4410 });
    await call("loop");
    expect(await page.evaluate(() => document.getElementById("status-msg")!.textContent)).toBe(
      "Loop off",
    );
    await waitStopped();
    // Clearing the selection ends the loop after the pass as well.
    await call("loop");
    await select(0, 4410);
    await call("play");
    await sleep(150);
    await select(100);
    await waitStopped();
  });

  it("plays at the slider's volume squared, silent at 0", async () => {
    await loadTone(2);
    const measure = (volume: number) =>
      page.evaluate(async (volume) => {
        const w = (window as any).__wugsound;
        const slider = document.getElementById("volume") as HTMLInputElement;
        slider.value = String(volume);
        slider.dispatchEvent(new Event("input"));
        await w.call("play");
        const p = w.player;
        const analyser = p.gain.context.createAnalyser();
        analyser.fftSize = 2048;
        p.gain.connect(analyser);
        await new Promise((done) => setTimeout(done, 200));
        const samples = new Float32Array(analyser.fftSize);
        analyser.getFloatTimeDomainData(samples);
        p.gain.disconnect(analyser);
        const gain = p.gain.gain.value;
        await w.call("stop");
        let peak = 0;
        for (const s of samples) peak = Math.max(peak, Math.abs(s));
        return { peak, gain, volume: p.volume };
      }, volume);
    const half = await measure(50);
    expect(half.gain).toBeCloseTo(0.25, 6);
    expect(half.peak).toBeGreaterThan(0.1);
    expect(half.peak).toBeLessThan(0.14);
    const full = await measure(100);
    expect(full.peak).toBeGreaterThan(0.45);
    expect(full.peak).toBeLessThan(0.55);
    const off = await measure(0);
    expect(off.volume).toBe(0);
    expect(off.peak).toBe(0);
  });

  it("leaves only the second of two plays started while the context is suspended", async () => {
    await loadTone(1);
    const result = await page.evaluate(async () => {
      const w = (window as any).__wugsound;
      const context = (window as any).__transport.sharedAudioContext();
      await context.suspend();
      const p = w.player;
      let ended = 0;
      const sound = w.sound;
      const first = p.play(sound, 0, 1000, () => ended++);
      const second = p.play(sound, 2000, 4000, () => ended++);
      const answers = await Promise.all([first, second]);
      const state = { answers, playing: p.playing, from: p.from, to: p.to };
      await new Promise((done) => setTimeout(done, 150));
      return { ...state, ended };
    });
    expect(result).toEqual({
      answers: [false, true],
      playing: true,
      from: 2000,
      to: 4000,
      ended: 1,
    });
  });

  // Each gesture is judged by the selection it began with: the drag's and the Shift+click's first
  // steps already make a selection.
  it.each([
    ["a click", [0.5], false],
    ["a drag", [0.3, 0.6], false],
    ["a Shift+click", [0.6], true],
    ["a drag (loop on)", [0.3, 0.6], false],
  ] as const)(
    "%s on the waveform while playing from the cursor stops playback",
    async (name, stops, shift) => {
      await loadTone(3);
      const box = (await page.locator("#wave").boundingBox())!;
      const at = (f: number) => [box.x + box.width * f, box.y + box.height / 2] as const;
      if (name.includes("loop on")) await call("loop");
      await select(0);
      await call("play");
      await page.mouse.move(...at(stops[0]));
      if (shift) await page.keyboard.down("Shift");
      await page.mouse.down();
      for (const f of stops.slice(1)) await page.mouse.move(...at(f), { steps: 5 });
      await page.mouse.up();
      if (shift) await page.keyboard.up("Shift");
      const after = await page.evaluate(() => {
        const w = (window as any).__wugsound;
        return { playing: w.player.playing, sel: w.sel };
      });
      expect(after.playing).toBe(false);
      // A click places the cursor; a drag and a Shift+click select.
      expect(after.sel.end > after.sel.start).toBe(stops.length > 1 || shift);
      expect(after.sel.end).toBeGreaterThan(44100);
      await sleep(300);
      expect((await player()).playing).toBe(false);
    },
  );

  it("keeps playing when a new selection is dragged while a selection plays", async () => {
    await loadTone(3);
    const box = (await page.locator("#wave").boundingBox())!;
    await select(0, 88200);
    await call("play");
    await page.mouse.move(box.x + 100, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, box.y + box.height / 2);
    await page.mouse.up();
    expect((await player()).playing).toBe(true);
    await call("stop");
  });

  it("plays the comparison's mix and shows the playhead in both views", async () => {
    await loadTone(2, 48000);
    await loadTone(1);
    await call("compare-waveforms");
    // The 48 kHz tone (tab 1) is the reference.
    await page.selectOption("#compare-sound", "1");
    await select(0);
    await call("play");
    await sleep(200);
    const during = await page.evaluate(() => {
      const w = (window as any).__wugsound;
      return {
        enabled: w.comparison.enabled,
        to: w.player.to,
        main: w.waveform.playhead,
        other: w.comparison.other.playhead,
      };
    });
    // Two seconds of the longer reference, at the edited sound's rate.
    expect(during).toMatchObject({ enabled: true, to: 88200 });
    expect(during.other).toBeCloseTo((during.main * 48000) / 44100, 0);
    // Unchecking the edited sound's box stops playback; with both unchecked there is nothing to play.
    await page.click("#play-primary");
    expect((await player()).playing).toBe(false);
    await page.click("#play-comparison");
    await call("play");
    expect((await editorState()).status).toBe("Check a sound to include it in playback.");
    const after = await page.evaluate(() => (window as any).__wugsound.comparison.other.playhead);
    expect(after).toBeNull();
  });

  it("tells the user to check a sound when every layer is muted", async () => {
    await loadTone(1);
    await page.evaluate(() => {
      const w = (window as any).__wugsound;
      const doc = w.doc;
      doc.layers = doc.layers.map((layer: any) => ({ ...layer, enabled: false }));
    });
    await call("play");
    const state = await editorState();
    expect(state.status).toBe("Check a sound to include it in playback.");
    expect((await player()).playing).toBe(false);
  });
});
