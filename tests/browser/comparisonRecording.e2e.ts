// The comparison while a take is recorded from Chromium's synthetic input: hidden and its
// controls disabled, still asked for, and shown again beside the new take once it ends.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { savePageScreenshot } from "./harness";
import { startTransportSession, type TransportSession } from "./transportPage";

let session: TransportSession;

beforeAll(async () => {
  session = await startTransportSession();
});

afterAll(async () => {
  await session?.close();
});

/** What the page shows of the comparison. */
const shown = (page: Page) =>
  page.evaluate(() => {
    const hook = (window as any).__wugsound;
    const controls = [
      ...document.querySelectorAll<HTMLButtonElement>('[data-action="compare-waveforms"]'),
    ];
    return {
      state: hook.comparison.state(),
      paneHidden: document.getElementById("comparison-pane")!.hidden,
      headingHidden: document.getElementById("primary-heading")!.hidden,
      comparing: document.getElementById("waveforms")!.classList.contains("comparing"),
      controlsDisabled: controls.map((control) => control.disabled),
      otherSound: hook.comparison.other.sound !== null,
      current: hook.doc.name as string,
    };
  });

describe("comparison while recording", () => {
  it("hides during a take and comes back beside it", async () => {
    const { page, close } = await session.open();
    await page.evaluate(() => {
      const hook = (window as any).__wugsound;
      const tone = (rate: number, seconds: number) => {
        const data = new Float32Array(rate * seconds);
        for (let i = 0; i < data.length; i++) data[i] = 0.5 * Math.sin(i / 20);
        return new hook.Sound(rate, [data]);
      };
      hook.load(tone(44100, 2), { name: "first" });
      hook.load(tone(48000, 1), { name: "second" });
    });
    await page.evaluate(() => (window as any).__wugsound.call("compare-waveforms"));
    await page.selectOption("#compare-sound", { label: "first" });
    let seen = await shown(page);
    expect(seen).toMatchObject({ paneHidden: false, comparing: true, otherSound: true });
    expect(seen.state).toMatchObject({ enabled: true, visible: true, reference_sound: 1 });

    await page.evaluate(() => void (window as any).__wugsound.call("record"));
    await page.waitForFunction(
      () => ((window as any).__wugsound.recorder?.duration ?? 0) >= 0.3,
      undefined,
      { timeout: 15000 },
    );
    seen = await shown(page);
    expect(seen.state).toMatchObject({ enabled: true, visible: false });
    expect(seen).toMatchObject({
      paneHidden: true,
      headingHidden: true,
      comparing: false,
      otherSound: false,
    });
    expect(seen.controlsDisabled).toEqual([true, true, true]);
    await savePageScreenshot(page, "comparison-recording");

    await page.evaluate(() => (window as any).__wugsound.call("stop"));
    await page.waitForFunction(() => (window as any).__wugsound.recorder === null, undefined, {
      timeout: 10000,
    });
    // The take is a new tab and the edited sound; the comparison shows the reference beside it.
    seen = await shown(page);
    expect(seen.current).toBe("Recording 1");
    expect(seen).toMatchObject({ paneHidden: false, comparing: true, otherSound: true });
    expect(seen.state).toMatchObject({ enabled: true, visible: true, reference_sound: 1 });
    expect(seen.controlsDisabled).toEqual([false, false, false]);
    await savePageScreenshot(page, "comparison-after-recording");
    await close();
  });
});
