// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Sound } from "../../engine/sound";
import { addDocument, closeDocument, activateDocument, newDocument } from "../editor/documents";
import { setSelection } from "../editor/documentView";
import { editor } from "../editor/editorState";
import { showStatus } from "../editor/status";
import { startEditor } from "../editor/startup";
import { loadPageMarkup } from "../editor/testPage";
import { installActions, runAction } from "./actions";
import { editingParts } from "./editingParts";
import { onShortcutKey } from "./keyboard";
import { runStep, visibleWorkSamples, type Step } from "./longSteps";
import { copySize, effectSize, insertSize, mixSize, monoSize, removeSize } from "./stepSizes";

const status = () => document.getElementById("status-msg")!.textContent;
const task = () => new Promise((done) => setTimeout(done, 0));

/** Animation frames asked for and not yet drawn; `draw` runs them as the page would. */
let frames: FrameRequestCallback[] = [];
function draw(): void {
  const due = frames;
  frames = [];
  for (const callback of due) callback(performance.now());
}

/** A step large enough to be announced, whose work is `run`. */
const large = (text: string, run: () => unknown): (() => Step) => {
  return () => ({ text, samples: visibleWorkSamples + 1, run });
};

beforeAll(() => {
  loadPageMarkup();
  startEditor(editingParts());
});

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.push(callback);
    return frames.length;
  });
  for (const d of document.querySelectorAll("dialog")) (d as HTMLDialogElement).close();
  editor.documents.length = 0;
  editor.current = null;
  newDocument();
  showStatus("");
});

afterEach(() => {
  // A failed test must not leave a step waiting for the next test.
  draw();
  if (vi.isFakeTimers()) vi.runOnlyPendingTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("a step that keeps the page busy", () => {
  it.each([
    ["with no message of its own leaves the line empty", () => {}, ""],
    [
      "with a message of its own leaves that message",
      () => showStatus("Copied 1:00.000"),
      "Copied 1:00.000",
    ],
  ])("says what it does, works only after a frame is drawn, and %s", async (_, work, after) => {
    const ran = vi.fn(work);
    const done = runStep(large("Applying Normalize…", ran));
    expect(status()).toBe("Applying Normalize…");
    await task();
    await task();
    expect(ran).not.toHaveBeenCalled();
    draw();
    expect(ran).not.toHaveBeenCalled();
    await done;
    expect(ran).toHaveBeenCalledTimes(1);
    expect(status()).toBe(after);
  });

  it("answers what the work answered; a failure rejects and takes the message away", async () => {
    const answered = runStep(large("Pasting…", () => 7));
    draw();
    await expect(answered).resolves.toBe(7);
    const failed = runStep(
      large("Pasting…", () => {
        throw new Error("The edited sound would be too large.");
      }),
    );
    draw();
    await expect(failed).rejects.toThrow("The edited sound would be too large.");
    expect(status()).toBe("");
  });

  it("keeps a message that an async work leaves until that work ends", async () => {
    let finish!: () => void;
    const done = runStep(
      large("Preparing the clip…", () => new Promise<void>((resolve) => (finish = resolve))),
    );
    draw();
    await task();
    await task();
    expect(status()).toBe("Preparing the clip…");
    finish();
    await done;
    expect(status()).toBe("");
  });

  it("still runs when no frame comes, after a short wait", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const ran = vi.fn();
    const done = runStep(large("Applying Reverse…", ran));
    await vi.advanceTimersByTimeAsync(100);
    expect(ran).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(150);
    await done;
    expect(ran).toHaveBeenCalledTimes(1);
  });

  it("does not wait for a frame while the page is hidden", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    const ran = vi.fn();
    const done = runStep(large("Applying Reverse…", ran));
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toHaveBeenCalledTimes(1);
    await done;
    expect(status()).toBe("");
  });

  it("runs a small step at once, without a word", () => {
    const ran = vi.fn(() => "now");
    expect(runStep(() => ({ text: "Pasting…", samples: visibleWorkSamples, run: ran }))).toBe(
      "now",
    );
    expect(ran).toHaveBeenCalledTimes(1);
    expect(status()).toBe("");
  });
});

describe("while a step waits for its frame", () => {
  it("actions wait their turn, later steps keep their order and the plain keys are refused", async () => {
    const order: string[] = [];
    const step = (name: string) => () => runStep(large(name, () => order.push(name)));
    const del = vi.fn();
    installActions({
      normalize: step("normalize"),
      reverse: step("reverse"),
      save: () => order.push("save"),
      undo: () => order.push("undo"),
      delete: del,
    });
    addDocument(new Sound(8000, [new Float32Array(100)]));
    setSelection({ start: 10, end: 20 });

    const first = runAction("normalize");
    const save = runAction("save");
    const second = runAction("reverse");
    const keys = [
      new KeyboardEvent("keydown", { key: "Delete", cancelable: true }),
      new KeyboardEvent("keydown", { key: "ArrowLeft", cancelable: true }),
      new KeyboardEvent("keydown", { key: "z", ctrlKey: true, cancelable: true }),
    ];
    for (const key of keys) onShortcutKey(key);
    expect(keys.map((key) => key.defaultPrevented)).toEqual([true, true, true]);
    await task();
    expect(order).toEqual([]);

    draw();
    await first;
    await save;
    expect(status()).toBe("reverse");
    draw();
    await second;
    await task();
    expect(order).toEqual(["normalize", "save", "reverse", "undo"]);
    expect(del).not.toHaveBeenCalled();
    expect(editor.current!.sel).toEqual({ start: 10, end: 20 });
  });

  it("belongs to its tab: dropped when the tab was closed, brought back when another came forward", async () => {
    const one = addDocument(new Sound(8000, [new Float32Array(10)]), { name: "one" });
    const two = addDocument(new Sound(8000, [new Float32Array(10)]), { name: "two" });
    const seen: unknown[] = [];
    const look = () => seen.push(editor.current);

    const onTwo = runStep(large("Applying Fade in…", look));
    activateDocument(one);
    draw();
    await onTwo;
    expect(seen).toEqual([two]);

    activateDocument(one);
    const onOne = runStep(large("Applying Fade out…", look));
    await closeDocument(one);
    draw();
    await onOne;
    expect(seen).toEqual([two]);
    expect(status()).toBe("");
  });
});

describe("which steps are announced", () => {
  // Stereo at 48 kHz; the page is busy about 1.1 to 1.9 ns per sample read or written.
  const minutes = (m: number) => ({ sampleRate: 48000, length: m * 60 * 48000, channelCount: 2 });
  const second = 48000;
  it.each([
    ["normalizing 5 minutes", effectSize(minutes(5), [0, 5 * 60 * second], true), false],
    ["normalizing 6 minutes", effectSize(minutes(6), [0, 6 * 60 * second], true), true],
    ["fading one second of 8 minutes", effectSize(minutes(8), [0, second]), false],
    ["fading one second of 10 minutes", effectSize(minutes(10), [0, second]), true],
    ["deleting a second from 8 minutes", removeSize(minutes(8), [0, second]), false],
    ["deleting a second from an hour", removeSize(minutes(60), [0, second]), true],
    ["copying 8 minutes", copySize(minutes(8), [0, 8 * 60 * second]), false],
    ["copying 10 minutes", copySize(minutes(10), [0, 10 * 60 * second]), true],
    [
      "pasting a second at the start of 10 minutes",
      insertSize(minutes(10), [0, 0], minutes(1 / 60)),
      true,
    ],
    ["making 10 minutes mono", monoSize(minutes(10)), false],
    ["making 20 minutes mono", monoSize(minutes(20)), true],
    ["merging two 5-minute layers", mixSize([minutes(5), minutes(5)], 48000), false],
    ["merging two 10-minute layers", mixSize([minutes(10), minutes(10)], 48000), true],
  ])("%s: %s samples, announced %s", (_, samples, announced) => {
    expect(samples > visibleWorkSamples).toBe(announced);
  });
});
