// Long edits in the built page in headless Chromium: on a 9-minute stereo 48 kHz sound (large
// enough to keep the page busy), an edit says what it does in the status line, a frame is drawn
// with that message before the work starts, and the result's own message, or none, follows; keys
// pressed while the message waits for its frame neither run out of turn nor run twice.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPageForEachTest } from "./freshPage";

let page: Page;

/** A fresh page with a 9-minute stereo 48 kHz sound of two tones below half scale. */
openPageForEachTest(async (fresh) => {
  ({ page } = fresh);
  await page.evaluate(() => {
    const hook = (window as any).__wugsound;
    const frames = 9 * 60 * 48000;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = 0.5 * Math.sin(i / 9);
      right[i] = 0.25 * Math.sin(i / 7);
    }
    hook.load(new hook.Sound(48000, [left, right]), { name: "nine" });
  });
});

/** What the page saw: when the action was asked for, every frame drawn, and when it ended. */
type Seen = [moment: "asked" | "frame" | "done", status: string, steps: number][];

/**
 * Selects `select` (frames), then runs an action while a frame loop notes, at each frame, the
 * status line and the number of history states; `keys` are pressed right after the action is
 * asked for, before any frame.
 */
async function watch(
  action: string,
  select: [number, number] | null = null,
  keys: { key: string; ctrlKey?: boolean }[] = [],
): Promise<Seen> {
  const watched = { action, select, keys };
  return page.evaluate(async ({ action, select, keys }: typeof watched): Promise<Seen> => {
    const hook = (window as any).__wugsound;
    const status = document.getElementById("status-msg")!;
    const seen: Seen = [];
    const note = (moment: Seen[number][0]) =>
      seen.push([moment, status.textContent ?? "", hook.history.states.length]);
    if (select) hook.select(select[0], select[1]);
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    let watching = true;
    const frame = () => {
      note("frame");
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const running = hook.call(action);
    note("asked");
    for (const key of keys) {
      window.dispatchEvent(
        new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }),
      );
    }
    await running;
    note("done");
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    watching = false;
    return seen;
  }, watched);
}

/** The moments after the action was asked for, and whether a frame showed `text` before the work. */
function framedBeforeWork(seen: Seen, text: string, stepsBefore: number): boolean {
  const asked = seen.findIndex(([moment]) => moment === "asked");
  return seen
    .slice(asked + 1)
    .some(
      ([moment, status, steps]) => moment === "frame" && status === text && steps === stepsBefore,
    );
}

const state = () =>
  page.evaluate(() => {
    const hook = (window as any).__wugsound;
    return {
      labels: hook.history.states.map((s: { label: string }) => s.label),
      index: hook.history.index,
      length: hook.sound.length,
      peak: hook.sound.peak(),
      sel: hook.sel,
      status: document.getElementById("status-msg")!.textContent,
    };
  });

describe("a long edit in the page", () => {
  it("says what it does, is drawn saying it before the work, and then the line clears", async () => {
    const seen = await watch("normalize");
    expect(seen.find(([moment]) => moment === "asked")).toEqual([
      "asked",
      "Applying Normalize…",
      1,
    ]);
    expect(framedBeforeWork(seen, "Applying Normalize…", 1)).toBe(true);
    expect(seen.at(-1)).toEqual(["frame", "", 2]);
    const after = await state();
    expect(after.labels).toEqual(["Open", "Normalize"]);
    expect(after.peak).toBeCloseTo(10 ** (-1 / 20), 6);
  });

  it("is followed by the result's own message", async () => {
    const seen = await watch("copy", [0, 9 * 60 * 48000]);
    expect(framedBeforeWork(seen, "Copying the selection…", 1)).toBe(true);
    expect(seen.find(([moment]) => moment === "done")?.[1]).toBe("Copied 9:00.000");
    expect((await state()).status).toBe("Copied 9:00.000");
  });

  it("keeps keys pressed meanwhile in their turn: select-all after the step, Delete refused", async () => {
    const seen = await watch(
      "reverse",
      [48000, 96000],
      [{ key: "Delete" }, { key: "a", ctrlKey: true }],
    );
    expect(framedBeforeWork(seen, "Applying Reverse…", 1)).toBe(true);
    // Select-all waited for the reverse; give it its turn before looking.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    const after = await state();
    const frames = 9 * 60 * 48000;
    expect(after.labels).toEqual(["Open", "Reverse"]);
    expect(after.length).toBe(frames);
    expect(after.sel).toEqual({ start: 0, end: frames });
    // Only the second that was selected when Reverse was chosen is reversed.
    const left = await page.evaluate(() => {
      const channel = (window as any).__wugsound.sound.channels[0] as Float32Array;
      return [channel[47999], channel[48000], channel[95999], channel[96000]];
    });
    const tone = (i: number) => Math.fround(0.5 * Math.sin(i / 9));
    expect(left).toEqual([tone(47999), tone(95999), tone(48000), tone(96000)]);
  });
});
