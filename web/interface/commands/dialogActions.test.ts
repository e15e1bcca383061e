// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { analyzeSound } from "../../engine/analysis";
import { generateTone } from "../../engine/generators";
import { Sound } from "../../engine/sound";
import {
  amplifyFromDialog,
  amplifyHint,
  analysisSummary,
  analyzeCurrentSound,
  generateSilenceFromDialog,
  generateToneFromDialog,
  prepareClipFromDialog,
} from "./dialogActions";
import { addDocument, closeDocument, newDocument } from "../editor/documents";
import { setSelection } from "../editor/documentView";
import { editor } from "../editor/editorState";
import { editingParts } from "./editingParts";
import { installRecentFiles } from "../recent/recentParts";
import { startEditor } from "../editor/startup";
import { loadPageMarkup } from "../editor/testPage";

const byId = <T extends HTMLElement = HTMLInputElement>(id: string) =>
  document.getElementById(id) as T;
const dialog = (id: string) => byId<HTMLDialogElement>(id);
const labels = () => editor.current!.history.states.map((s) => s.label);
const tick = () => new Promise((r) => setTimeout(r, 0));

/** Sets a dialog's fields once it is open, then presses its OK button (or Cancel). */
async function answer(dialogId: string, fields: Record<string, string>, ok: boolean) {
  await tick();
  expect(dialog(dialogId).open).toBe(true);
  for (const [id, value] of Object.entries(fields)) byId(id).value = value;
  const button = ok
    ? dialog(dialogId).querySelector<HTMLButtonElement>(".primary")!
    : dialog(dialogId).querySelector<HTMLButtonElement>("[data-close]")!;
  button.click();
}

function load(channels: number[][], rate = 8000, name = ""): void {
  addDocument(
    new Sound(
      rate,
      channels.map((c) => Float32Array.from(c)),
    ),
    { name },
  );
}

beforeAll(() => {
  loadPageMarkup();
  startEditor(editingParts(installRecentFiles));
});

beforeEach(() => {
  for (const d of document.querySelectorAll("dialog")) (d as HTMLDialogElement).close();
  editor.documents.length = 0;
  editor.current = null;
  newDocument();
});

describe("tone and silence", () => {
  it("Enter in the frequency field generates the tone at the cursor, lowered to half the rate", async () => {
    const running = generateToneFromDialog();
    await tick();
    byId("tone-frequency").value = "30000";
    byId("tone-seconds").value = "0.01";
    byId("tone-waveform").value = "square";
    byId("tone-frequency").dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }),
    );
    await running;
    const sound = editor.current!.sound;
    const expected = generateTone({
      sampleRate: 44100,
      channelCount: 2,
      waveform: "square",
      frequency: 22050,
      amplitude: 0.8,
      seconds: 0.01,
    });
    expect(sound.length).toBe(441);
    expect(Array.from(sound.channels[1])).toEqual(Array.from(expected.channels[1]));
    expect(labels()).toEqual(["New sound", "Generate tone"]);
  });

  it("an empty duration reads as 0 and is raised to 1 ms; the fields keep what was entered", async () => {
    const running = generateToneFromDialog();
    await answer("tone-dialog", { "tone-seconds": "", "tone-frequency": "1000" }, true);
    await running;
    expect(editor.current!.sound.length).toBe(44);
    const again = generateToneFromDialog();
    await tick();
    expect(byId("tone-frequency").value).toBe("1000");
    expect(byId("tone-waveform").value).toBe("square");
    dialog("tone-dialog").close();
    await again;
  });

  it("Cancel generates nothing", async () => {
    const running = generateSilenceFromDialog();
    await answer("silence-dialog", { "silence-seconds": "2" }, false);
    await running;
    expect(labels()).toEqual(["New sound"]);
  });

  it("silence replaces the selection", async () => {
    load([[0.5, 0.5, 0.5, 0.5]], 1000);
    setSelection({ start: 1, end: 3 });
    const running = generateSilenceFromDialog();
    await answer("silence-dialog", { "silence-seconds": "0.005" }, true);
    await running;
    expect(Array.from(editor.current!.sound.channels[0])).toEqual([0.5, 0, 0, 0, 0, 0, 0.5]);
    expect(labels()).toEqual(["Open", "Generate silence"]);
  });

  it("leaves a document closed while its dialog was open alone", async () => {
    load([[0.1, 0.1]], 1000, "first");
    const first = editor.current!;
    const running = generateToneFromDialog();
    await tick();
    await closeDocument(first);
    expect(editor.documents).not.toContain(first);
    const others = editor.documents.map((d) => d.history.states.length);
    await answer("tone-dialog", {}, true);
    await running;
    expect(first.history.states).toHaveLength(1);
    expect(editor.documents.map((d) => d.history.states.length)).toEqual(others);
  });
});

describe("amplify", () => {
  it.each([
    ["-3", ["Open", "Amplify -3 dB"]],
    ["3", ["Open", "Amplify +3 dB"]],
    ["0.5", ["Open", "Amplify +0.5 dB"]],
    ["0", ["Open"]],
    ["99", ["Open", "Amplify +60 dB"]],
    ["", ["Open"]],
  ])("an entry of %j gives the history %j", async (value, expected) => {
    load([[0.25, -0.125]]);
    const running = amplifyFromDialog();
    await answer("amplify-dialog", { "amplify-db": value }, true);
    await running;
    expect(labels()).toEqual(expected);
  });

  it("applies the gain to the selection only", async () => {
    load([[0.25, 0.25, 0.25]]);
    setSelection({ start: 1, end: 2 });
    const running = amplifyFromDialog();
    await answer("amplify-dialog", { "amplify-db": "6.0206" }, true);
    await running;
    const [a, b, c] = editor.current!.sound.channels[0];
    expect([a, c]).toEqual([0.25, 0.25]);
    expect(b).toBeCloseTo(0.5, 4);
  });

  it("tells the headroom, or that the selection is silent, and still applies", async () => {
    load([[0.5, 0, 0, 0.5]]);
    let running = amplifyFromDialog();
    await tick();
    expect(byId("amplify-hint").textContent).toBe(
      "Up to 6.0 dB raises the loudest sample to full scale without clipping. Negative values make it quieter.",
    );
    dialog("amplify-dialog").close();
    await running;
    setSelection({ start: 1, end: 3 });
    running = amplifyFromDialog();
    await tick();
    expect(byId("amplify-hint").textContent).toBe("The selection is silent.");
    await answer("amplify-dialog", { "amplify-db": "3" }, true);
    await running;
    expect(labels()).toEqual(["Open", "Amplify +3 dB"]);
  });

  it("does nothing on an empty sound", async () => {
    await amplifyFromDialog();
    expect(dialog("amplify-dialog").open).toBe(false);
  });

  it.each([
    [1, false, "Up to 0.0 dB raises"],
    [0.1, false, "Up to 20.0 dB raises"],
    [0, false, "The sound is silent."],
    [0, true, "The selection is silent."],
  ])("hint for a peak of %s (selection %s) starts %j", (peak, selection, start) => {
    expect(amplifyHint(peak, selection).startsWith(start)).toBe(true);
  });
});

describe("analysis", () => {
  it("summarises levels, full-scale frames and runs, line by line", () => {
    load([[1, -1, 0.5, 0]], 1000);
    analyzeCurrentSound();
    expect(dialog("analysis-dialog").open).toBe(true);
    const rms = (20 * Math.log10(Math.sqrt(2.25 / 4))).toFixed(2);
    expect(byId("analysis-summary").textContent).toBe(
      [
        "Whole sound: 0.004 s, 1000 Hz, 1 channel(s)",
        "Peak: 0.00 dBFS",
        `RMS: ${rms} dBFS`,
        "Near full scale (|sample| ≥ 0.9999): 2 frames",
        "Longest consecutive run: 2 frames (2.000 ms)",
        "",
        "Near-full-scale peaks may already be saturated. Lowering their level cannot recover lost detail. RMS is a sample measurement, not LUFS.",
      ].join("\n"),
    );
  });

  it("measures the selection, and names silence", () => {
    load([[1, 0, 0, 0]], 1000);
    setSelection({ start: 1, end: 4 });
    analyzeCurrentSound();
    const lines = byId("analysis-summary").textContent!.split("\n");
    expect(lines.slice(0, 3)).toEqual([
      "Selection: 0.003 s, 1000 Hz, 1 channel(s)",
      "Peak: Silence",
      "RMS: Silence",
    ]);
  });

  it("reads the rate and channel count from the measurement", () => {
    const sound = new Sound(44100, [new Float32Array(441), new Float32Array(441)]);
    const text = analysisSummary(analyzeSound(sound), false);
    expect(text.split("\n")[0]).toBe("Whole sound: 0.010 s, 44100 Hz, 2 channel(s)");
  });
});

describe("clip preparation", () => {
  function ramp(frames: number): number[] {
    return Array.from({ length: frames }, (_, i) => (i % 2 ? 0.5 : -0.5));
  }

  it("presets the range each time and makes a dirty Untitled-clip tab, leaving the source", async () => {
    load([ramp(4800)], 48000);
    const source = editor.current!;
    setSelection({ start: 480, end: 1440 });
    let running = prepareClipFromDialog();
    await tick();
    expect(byId("prepare-at").value).toBe("0.010000");
    expect(byId("prepare-secs").value).toBe("0.020000");
    dialog("prepare-dialog").close();
    await running;
    expect(editor.documents).toHaveLength(2);

    setSelection({ start: 0, end: 0 });
    running = prepareClipFromDialog();
    await tick();
    expect(byId("prepare-at").value).toBe("0.000000");
    expect(byId("prepare-secs").value).toBe("0.100000");
    byId("prepare-rate").value = "48000";
    byId("prepare-tail").value = "0";
    byId("prepare-edge").value = "0";
    byId<HTMLButtonElement>("prepare-ok").click();
    await running;
    const clip = editor.current!;
    expect(editor.documents).toHaveLength(3);
    expect(clip.name).toBe("Untitled-clip");
    expect(clip.bitDepth).toBe(16);
    expect(clip.history.dirty).toBe(true);
    expect(clip.history.states.map((s) => s.label)).toEqual(["Prepared clip"]);
    expect(clip.sound.length).toBe(4800);
    expect(clip.sound.peak()).toBeCloseTo(10 ** (-2 / 20), 5);
    expect(source.history.states).toHaveLength(1);
    expect(source.sound.peak()).toBe(0.5);
    expect(dialog("recipe-dialog").open).toBe(true);
    const recipe = JSON.parse(byId<HTMLTextAreaElement>("prepare-recipe").value);
    expect(recipe).toMatchObject({ at: 0, secs: 0.1, mono: true, sample_rate: 48000, peak_db: -2 });
    expect(byId<HTMLTextAreaElement>("prepare-recipe").value).toContain('\n  "at": 0');
    expect(document.getElementById("status-msg")!.textContent).toBe(
      "Prepared a new clip; the source tab is unchanged",
    );
  });

  it("names the clip after its source and opens nothing when the pipeline refuses", async () => {
    load([ramp(480)], 48000, "drum");
    let running = prepareClipFromDialog();
    await answer("prepare-dialog", { "prepare-secs": "5" }, true);
    await expect(running).rejects.toThrow("Invalid preparation times or format");
    expect(editor.documents).toHaveLength(2);
    running = prepareClipFromDialog();
    await answer("prepare-dialog", { "prepare-rate": "48000" }, true);
    await running;
    expect(editor.current!.name).toBe("drum-clip");
  });
});
