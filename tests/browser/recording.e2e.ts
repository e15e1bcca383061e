// Recording in headless Chromium from its synthetic audio input (a real input stream carrying a
// tone): the capture worklet as its own built file, takes opening as tabs, the input list, the
// strip while recording, and a stop before the input has opened.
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

const status = () => page.evaluate(() => document.getElementById("status-msg")!.textContent);

/** Starts a take without waiting for it, lets it run for `seconds` of captured audio, stops it. */
async function recordFor(seconds: number): Promise<void> {
  await page.evaluate(() => void (window as any).__wugsound.call("record"));
  await page.waitForFunction(
    (seconds) => ((window as any).__wugsound.recorder?.duration ?? 0) >= seconds,
    seconds,
    { timeout: 15000 },
  );
  await page.evaluate(() => (window as any).__wugsound.call("stop"));
  await page.waitForFunction(() => (window as any).__wugsound.recorder === null, undefined, {
    timeout: 10000,
  });
}

/** The current tab's take: name, history labels, selection, length and loudest sample. */
const currentTake = () =>
  page.evaluate(() => {
    const w = (window as any).__wugsound;
    const sound = w.sound;
    let peak = 0;
    for (const channel of sound.channels)
      for (const s of channel) peak = Math.max(peak, Math.abs(s));
    return {
      name: w.doc.name as string,
      labels: w.history.states.map((state: any) => state.label) as string[],
      dirty: w.history.dirty as boolean,
      sel: w.sel,
      seconds: sound.length / sound.sampleRate,
      length: sound.length as number,
      channels: sound.channelCount as number,
      peak,
      tabs: w.documents.length as number,
    };
  });

describe("recording", () => {
  it("emits the capture worklet as a file of its own", () => {
    expect(session.assets.some((name) => /^captureWorklet-.*\.js$/.test(name))).toBe(true);
  });

  it("records about a second from the input into a new tab, and a second take into the next", async () => {
    const tabsBefore = await page.evaluate(() => (window as any).__wugsound.documents.length);
    await recordFor(1);
    // The take's context loaded the worklet script from the built file.
    expect(session.served.some((path) => /^\/assets\/captureWorklet-[^/]*\.js$/.test(path))).toBe(
      true,
    );
    const take = await currentTake();
    expect(take).toMatchObject({
      name: "Recording 1",
      labels: ["New recording", "Record audio"],
      dirty: true,
      sel: { start: 0, end: take.length },
      tabs: tabsBefore + 1,
    });
    // The take ends where the recording was stopped, a second in (later on a loaded machine, but
    // not by seconds).
    expect(take.seconds).toBeGreaterThanOrEqual(1);
    expect(take.seconds).toBeLessThan(4);
    expect(take.peak).toBeGreaterThan(0.01);
    expect(await status()).toBe("Recording ready to edit or save");
    const strip = await page.evaluate(() => {
      const button = document.getElementById("record-btn") as HTMLButtonElement;
      return {
        disabled: button.disabled,
        pressed: button.getAttribute("aria-pressed"),
        recording: button.classList.contains("recording"),
        status: document.getElementById("record-status")!.textContent,
        waveformRecording: (window as any).__wugsound.waveform.recording,
      };
    });
    expect(strip).toEqual({
      disabled: false,
      pressed: "false",
      recording: false,
      status: "",
      waveformRecording: null,
    });

    await recordFor(0.3);
    const second = await currentTake();
    expect(second).toMatchObject({
      name: "Recording 2",
      labels: ["New recording", "Record audio"],
      dirty: true,
      sel: { start: 0, end: second.length },
    });
    const tabs = await page.evaluate(() =>
      [...document.querySelectorAll('#sound-tabs [role="tab"]')].map((tab) => tab.textContent),
    );
    expect(tabs.slice(-2)).toEqual(["Recording 1 •", "Recording 2 •"]);
  });

  it("stops playback, shows the take live and refuses edits while recording", async () => {
    await page.evaluate(async () => {
      const w = (window as any).__wugsound;
      const data = new Float32Array(44100 * 3).fill(0.25);
      w.load(new w.Sound(44100, [data]), { name: "long" });
      await w.call("play");
    });
    expect(await page.evaluate(() => (window as any).__wugsound.player.playing)).toBe(true);
    await page.evaluate(() => void (window as any).__wugsound.call("record"));
    expect(await page.evaluate(() => (window as any).__wugsound.player.playing)).toBe(false);
    await page.waitForFunction(
      () => ((window as any).__wugsound.recorder?.duration ?? 0) >= 0.3,
      undefined,
      {
        timeout: 15000,
      },
    );
    await page.waitForFunction(() =>
      document.getElementById("record-status")!.textContent!.startsWith("Recording 0:00."),
    );
    const during = await page.evaluate(async () => {
      const w = (window as any).__wugsound;
      await w.call("undo");
      const before = w.player.generation;
      await w.call("play");
      const button = document.getElementById("record-btn") as HTMLButtonElement;
      return {
        refused: document.getElementById("status-msg")!.textContent,
        played: w.player.generation !== before,
        live: w.waveform.recording?.length > 0,
        readout: document.getElementById("time-readout")!.textContent,
        status: document.getElementById("record-status")!.textContent,
        pressed: button.getAttribute("aria-pressed"),
        recordDisabled: button.disabled,
        playDisabled: (document.getElementById("play-btn") as HTMLButtonElement).disabled,
        tabsDisabled: [...document.querySelectorAll<HTMLButtonElement>("#sound-tabs button")].every(
          (tab) => tab.disabled,
        ),
      };
    });
    expect(during).toMatchObject({
      refused: "Stop recording before editing sounds.",
      played: false,
      live: true,
      pressed: "true",
      recordDisabled: true,
      playDisabled: true,
      tabsDisabled: true,
    });
    expect(during.readout).toMatch(/^0:00\.\d{3}$/);
    expect(during.status).toMatch(/^Recording 0:00\.\d{3} — press Stop to finish$/);
    // Space stops the take.
    await page.keyboard.press("Space");
    await page.waitForFunction(() => (window as any).__wugsound.recorder === null, undefined, {
      timeout: 10000,
    });
    expect((await currentTake()).name).toBe("Recording 1");
  });

  it("keeps a take whose input ended and says so after the ready status", async () => {
    await page.evaluate(() => void (window as any).__wugsound.call("record"));
    await page.waitForFunction(
      () => ((window as any).__wugsound.recorder?.duration ?? 0) >= 0.6,
      undefined,
      {
        timeout: 15000,
      },
    );
    // The platform reports an unplugged input as the end of its track.
    await page.evaluate(() => {
      const track = (window as any).__wugsound.recorder.stream.getAudioTracks()[0];
      track.dispatchEvent(new Event("ended"));
    });
    await page.waitForFunction(() => (window as any).__wugsound.recorder === null, undefined, {
      timeout: 10000,
    });
    const take = await currentTake();
    expect(take.name).toBe("Recording 1");
    expect(take.seconds).toBeGreaterThanOrEqual(0.6);
    expect(await status()).toBe("The audio input disconnected. The captured audio has been kept.");
  });

  it("ends empty, without a tab, when stopped before the input has opened", async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).__wugsound;
      const tabs = w.documents.length;
      const take = w.call("record");
      const opening = document.getElementById("record-status")!.textContent;
      await w.call("stop");
      await take;
      return { opening, tabs, after: w.documents.length, recorder: w.recorder };
    });
    expect(result).toMatchObject({ opening: "Opening input…", recorder: null });
    expect(result.after).toBe(result.tabs);
    // The next take with frames is still number 1.
    await recordFor(0.2);
    expect((await currentTake()).name).toBe("Recording 1");
  });

  it("lists the inputs with their labels once access is allowed", async () => {
    await page.click("#record-inputs");
    await page.waitForFunction(
      () => (document.getElementById("record-input") as HTMLSelectElement).options.length > 1,
    );
    const options = await page.evaluate(() =>
      [...(document.getElementById("record-input") as HTMLSelectElement).options].map((o) => ({
        value: o.value,
        label: o.textContent,
      })),
    );
    expect(options[0]).toEqual({ value: "", label: "System default input" });
    expect(
      options.slice(1).every((o) => o.value !== "" && o.value !== "default" && o.label !== ""),
    ).toBe(true);
    // A chosen input that is no longer listed falls back to the system default.
    await page.evaluate(() => {
      const select = document.getElementById("record-input") as HTMLSelectElement;
      select.append(new Option("Unplugged", "gone"));
      select.value = "gone";
    });
    await page.click("#record-inputs");
    await page.waitForFunction(
      () => (document.getElementById("record-input") as HTMLSelectElement).value === "",
    );
    const count = await page.evaluate(
      () => (document.getElementById("record-input") as HTMLSelectElement).length,
    );
    expect(count).toBe(options.length);
    // Recording from a chosen device.
    await page.selectOption("#record-input", options[1].value);
    // The synthetic input beeps twice a second.
    await recordFor(0.6);
    expect((await currentTake()).peak).toBeGreaterThan(0.01);
    expect(await page.inputValue("#record-input")).toBe(options[1].value);
  });
});
