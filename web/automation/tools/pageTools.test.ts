// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { generateTone } from "../../engine/generators";
import type { Resampler } from "../../engine/resampler";
import { Sound } from "../../engine/sound";
import { decodeAudio } from "../../formats/decodeAudio";
import { readWav } from "../../formats/wavReader";
import { writeWav } from "../../formats/wavWriter";
import native from "../../../tests/fixtures/decoded-parts.json";
import { setupActions } from "../../interface/commands/actions";
import { comparisonParts } from "../../interface/comparison/comparisonParts";
import { addDocument, closeDocument, newDocument } from "../../interface/editor/documents";
import { editor, type SoundDocument } from "../../interface/editor/editorState";
import { peakDelay, peakText } from "../../interface/editor/readouts";
import { startEditor } from "../../interface/editor/startup";
import {
  scriptedDecoding,
  scriptedId,
  type ScriptedSound,
} from "../../interface/editor/nativeDecodingFixtures";
import { takeDecodedParts } from "../../interface/editor/soundDecoding";
import { loadPageMarkup } from "../../interface/editor/testPage";
import { createAutomationEntry, type AutomationEntry, type AutomationEntryContext } from "../entry";
import { bytesToBase64, base64ToBytes } from "./audio";
import { checkExportSize } from "./documentTools";
import { createPageTools } from "./pageTools";
import type { ToolPlatform } from "./platform";

type Args = Record<string, unknown>;
type State = {
  active_sound: number;
  sounds: Array<Record<string, unknown>>;
  selection: Record<string, number>;
  peak: number;
  history: { index: number; entries: string[] };
  clipboard: { seconds: number; channels: number } | null;
  playing: boolean;
  recording: boolean;
  comparison: Record<string, unknown> | null;
};

/** Decoding waits for this gate when a test sets it. */
let decodeGate: Promise<void> | null = null;
const resampled: number[] = [];
// Tests run without Web Audio: WAV files only, and a linear stand-in for the band-limited resampler.
const linearResample: Resampler = async (sound, rate) => {
  resampled.push(rate);
  return sound.conform(rate, sound.channelCount);
};
/** The native decoder's side when a test sets one: the page takes its parts as on the desktop. */
let nativeSide: ReturnType<typeof scriptedDecoding> | null = null;
let platformDecodes = 0;
const platform: ToolPlatform = {
  isDesktop: false,
  decode: async (bytes, limit) => {
    if (decodeGate) await decodeGate;
    const side = nativeSide;
    const native = side
      ? () => takeDecodedParts(side.start, () => {}, limit, side.calls)
      : undefined;
    const platformDecode = () => {
      platformDecodes++;
      return Promise.reject(new Error("no platform decoder"));
    };
    return decodeAudio(bytes, platformDecode, native, limit);
  },
  resample: linearResample,
  invoke: () => Promise.reject(new Error("no native side")),
};

let entry: AutomationEntry;

beforeAll(() => {
  loadPageMarkup();
  for (const id of ["stage", "compare-stage"]) {
    Object.defineProperty(document.getElementById(id), "clientWidth", { value: 1040 });
    Object.defineProperty(document.getElementById(id), "clientHeight", { value: 200 });
  }
  startEditor({
    ...comparisonParts,
    installActions: setupActions,
    installAutomation: (context) => {
      const withTools = Object.create(context, { tools: { value: createPageTools(platform) } });
      entry = createAutomationEntry(withTools as AutomationEntryContext);
    },
  });
});

beforeEach(() => {
  editor.documents.length = 0;
  editor.current = null;
  editor.clipboard = null;
  editor.player = null;
  editor.recorder = null;
  decodeGate = null;
  nativeSide = null;
  platformDecodes = 0;
  resampled.length = 0;
  newDocument();
});

function tone(seconds: number, rate = 44100, channels = 2, frequency = 441): Sound {
  return generateTone({
    sampleRate: rate,
    channelCount: channels,
    seconds,
    frequency,
    amplitude: 0.5,
  });
}

function load(sound: Sound, name = "take"): SoundDocument {
  return addDocument(sound, { name });
}

async function ok(name: string, args: Args = {}): Promise<State & Record<string, unknown>> {
  const reply = await entry.call(name, args);
  if (!reply.ok) throw new Error(`${name} failed: ${reply.error}`);
  return reply.value as State & Record<string, unknown>;
}

async function refused(name: string, args: Args = {}): Promise<string> {
  const reply = await entry.call(name, args);
  if (reply.ok) throw new Error(`${name} succeeded`);
  return reply.error;
}

/** Everything a refused tool must leave as it was. */
function snapshot() {
  const doc = editor.current!;
  return {
    documents: editor.documents.slice(),
    current: doc,
    layers: doc.layers,
    sel: { ...doc.sel },
    history: [doc.history.index, doc.history.states.length, doc.history.dirty],
    clipboard: editor.clipboard,
    names: editor.documents.map((d) => d.name),
    comparison: editor.comparison?.enabled,
  };
}

const wav = (sound: Sound, depth = 16) => bytesToBase64(writeWav(sound, depth));

describe("refusals name the fault and change nothing", () => {
  const twoSeconds = () => load(tone(2));
  const empty = () => undefined;
  const eightChannels = () => load(Sound.empty(44100, 8));
  it.each<[string, Args, () => unknown, string]>([
    [
      "new_sound",
      { sample_rate: 8000.5 },
      empty,
      "sample_rate must be an integer from 8000 to 192000",
    ],
    ["new_sound", { channels: 9 }, empty, "channels must be an integer from 1 to 8"],
    ["new_sound", { name: "x".repeat(256) }, empty, "name must be a string up to 255 characters"],
    ["new_sound", { name: 5 }, empty, "name must be a string up to 255 characters"],
    ["open_sound", { base64: "" }, empty, "name must be a string"],
    ["open_sound", { name: "a.wav" }, empty, "Provide base64 audio up to 64 MiB"],
    ["import_sound", { base64: 12 }, twoSeconds, "Provide base64 audio up to 64 MiB"],
    ["export_sound", { bit_depth: 8 }, twoSeconds, "Invalid bit_depth; use 16, 24, 32"],
    ["export_sound", { bit_depth: "16" }, twoSeconds, "Invalid bit_depth; use 16, 24, 32"],
    ["activate_sound", { index: 1 }, empty, "index must be an integer from 0 to 0"],
    ["activate_sound", {}, twoSeconds, "index must be an integer from 0 to 1"],
    ["compare_waveforms", {}, twoSeconds, "enabled must be boolean"],
    ["compare_waveforms", { enabled: true }, empty, "Open at least two sounds to compare"],
    [
      "compare_waveforms",
      { enabled: true, reference_sound: 1 },
      twoSeconds,
      "Choose a different sound for comparison",
    ],
    [
      "compare_waveforms",
      { enabled: true, reference_sound: 2 },
      twoSeconds,
      "reference_sound must be an integer from 0 to 1",
    ],
    [
      "compare_waveforms",
      { enabled: false, play_active: "yes" },
      twoSeconds,
      "play_active must be boolean",
    ],
    [
      "compare_waveforms",
      { enabled: false, play_reference: true },
      empty,
      "Open a second sound first",
    ],
    ["select", { start: 1, end: 0.5 }, twoSeconds, "end must be a number from 1 to 2"],
    ["select", { start: 3 }, twoSeconds, "start must be a number from 0 to 2"],
    ["select", { all: "yes" }, twoSeconds, "all must be boolean"],
    ["select", { start: 0.1 }, empty, "start must be a number from 0 to 0"],
    ["generate", {}, twoSeconds, "seconds must be a number from 0.001 to 300"],
    [
      "generate",
      { seconds: 1, frequency: 22051 },
      twoSeconds,
      "frequency must be a number from 1 to 22050",
    ],
    ["generate", { seconds: 1, kind: "noise" }, twoSeconds, "Invalid kind; use tone, silence"],
    [
      "generate",
      { seconds: 1, waveform: "pulse" },
      twoSeconds,
      "Invalid waveform; use sine, square, sawtooth, triangle",
    ],
    [
      "generate",
      { seconds: 1, amplitude: 1.5 },
      twoSeconds,
      "amplitude must be a number from 0 to 1",
    ],
    [
      "generate",
      { seconds: 100 },
      eightChannels,
      "Automation sounds are limited to 128 MiB of decoded samples",
    ],
    [
      "effect",
      { action: "echo" },
      twoSeconds,
      "Invalid effect; use amplify, normalize, fadeIn, fadeOut, reverse, silence",
    ],
    ["effect", { action: "amplify" }, twoSeconds, "db must be a number from -60 to 60"],
    ["effect", { action: "normalize", db: 1 }, twoSeconds, "db must be a number from -60 to 0"],
    ["effect", { action: "fadeIn" }, empty, "The sound is empty"],
    ["edit", { action: "paste" }, twoSeconds, "The internal clipboard is empty"],
    ["edit", { action: "cut" }, twoSeconds, "Select a non-empty range first"],
    ["edit", { action: "copy" }, twoSeconds, "Select a non-empty range first"],
    ["edit", { action: "undo" }, twoSeconds, "Invalid edit; use cut, copy, paste, delete, trim"],
    ["channels", { count: 0 }, twoSeconds, "count must be an integer from 1 to 8"],
    ["channels", { count: 2.5 }, twoSeconds, "count must be an integer from 1 to 8"],
    ["history", { action: "jump", index: 1 }, twoSeconds, "index must be an integer from 0 to 0"],
    [
      "history",
      { action: "rewind" },
      twoSeconds,
      "Invalid history action; use list, undo, redo, jump",
    ],
    ["view", { action: "wide" }, twoSeconds, "Invalid view action; use fit, selection, in, out"],
    [
      "transport",
      { action: "record" },
      twoSeconds,
      "Invalid transport action; use play, pause, stop",
    ],
    ["prepare_clip", { name: 3 }, twoSeconds, "name must be a string up to 255 characters"],
    ["prepare_clip", { bogus: 1 }, twoSeconds, "Unknown preparation option: bogus"],
    ["prepare_clip", { peak: 0.5, rms: 0.2 }, twoSeconds, "Choose one of peak, peak_db or rms"],
    ["analyze_sound", { end: 5 }, twoSeconds, "Invalid analysis range, threshold or bins"],
  ])("%s %j", async (name, args, setup, message) => {
    setup();
    const before = snapshot();
    expect(await refused(name, args)).toBe(message);
    expect(snapshot()).toEqual(before);
    expect(snapshot().layers).toBe(before.layers);
  });
});

describe("state", () => {
  it("reports every tab, the selection, peak, history, clipboard and playback in a fixed order", async () => {
    load(tone(1, 48000, 1), "kick");
    const state = await ok("select", { start: 0.25, end: 0.5 });
    expect(Object.keys(state)).toEqual([
      "active_sound",
      "sounds",
      "selection",
      "peak",
      "history",
      "clipboard",
      "playing",
      "recording",
      "comparison",
    ]);
    expect(state.active_sound).toBe(1);
    expect(state.sounds).toEqual([
      {
        index: 0,
        name: "Untitled",
        dirty: false,
        sample_rate: 44100,
        channels: 2,
        samples: 0,
        seconds: 0,
        bit_depth: 16,
      },
      {
        index: 1,
        name: "kick",
        dirty: false,
        sample_rate: 48000,
        channels: 1,
        samples: 48000,
        seconds: 1,
        bit_depth: 16,
      },
    ]);
    expect(state.selection).toEqual({
      start: 0.25,
      end: 0.5,
      start_sample: 12000,
      end_sample: 24000,
    });
    expect(state.peak).toBeCloseTo(0.5, 6);
    expect(state.history).toEqual({ index: 0, entries: ["Open"] });
    expect(state.clipboard).toBeNull();
    expect([state.playing, state.recording]).toEqual([false, false]);
    expect(state.comparison).toMatchObject({ enabled: false, reference_sound: null });
    expect(await ok("get_state")).toEqual(state);
  });
});

describe("documents", () => {
  it("makes a new empty 44,100 Hz stereo tab by default, named as asked otherwise", async () => {
    const state = await ok("new_sound");
    expect(editor.documents).toHaveLength(2);
    expect(editor.current!.name).toBe("");
    expect(state.sounds[1]).toMatchObject({
      name: "Untitled",
      sample_rate: 44100,
      channels: 2,
      samples: 0,
    });
    expect(state.history.entries).toEqual(["New sound"]);
    const named = await ok("new_sound", { sample_rate: 8000, channels: 1, name: "n".repeat(255) });
    expect(named.sounds[2]).toMatchObject({
      name: "n".repeat(255),
      sample_rate: 8000,
      channels: 1,
    });
    expect(named.active_sound).toBe(2);
  });

  it.each([
    ["take.one.wav", "take.one"],
    [".wav", ""],
    ["noext", "noext"],
    ["file.", "file."],
  ])("opens %s as a tab named %j, clean, at the file's depth", async (file, name) => {
    const sound = tone(0.1, 22050, 1);
    const state = await ok("open_sound", { name: file, base64: wav(sound, 24) });
    const doc = editor.current!;
    expect(doc.name).toBe(name);
    expect(doc.bitDepth).toBe(24);
    expect(doc.history.dirty).toBe(false);
    expect(state.history.entries).toEqual(["Open"]);
    expect(state.sounds[1]).toMatchObject({ samples: 2205, sample_rate: 22050, bit_depth: 24 });
  });

  describe("a compressed file over the sample budget, through the native decoder", () => {
    // An hour as the native decoder lays it out (its tests write the layout).
    const { frames: hour, firstParts: lanes } = native.lanes.find(
      (length) => length.name === "an hour of stereo at 44.1 kHz",
    )!;
    const stereo = {
      sampleRate: 44100,
      channels: 2,
      partFrames: native.parts.find((p) => p.channels === 2)!.partFrames,
    };
    const budgetBytes = 128 * 2 ** 20;
    // Bytes of no WAV file: the native decoder is asked.
    const ogg = bytesToBase64(new TextEncoder().encode("OggS and an hour of Vorbis"));
    const budgetText = "Automation sounds are limited to 128 MiB of decoded samples";

    it.each<[string, string, ScriptedSound["started"]]>([
      ["open_sound", "stated", { ...stereo, frames: hour, exact: true, lanes }],
      ["open_sound", "estimated", { ...stereo, frames: hour, exact: false, lanes: [0] }],
      ["import_sound", "stated", { ...stereo, frames: hour, exact: true, lanes }],
    ])("%s refuses an hour by its %s length before it reads a part", async (tool, _, started) => {
      load(tone(1));
      nativeSide = scriptedDecoding({ started, total: hour });
      const before = snapshot();
      expect(await refused(tool, { name: "hour.ogg", base64: ogg })).toBe(budgetText);
      expect(nativeSide.log.reads).toEqual([]);
      expect(nativeSide.log.ends).toEqual([scriptedId]);
      // The refusal stands: the platform decoder is not asked to decode the hour instead.
      expect(platformDecodes).toBe(0);
      expect(snapshot()).toEqual(before);
    });

    it("refuses a sound longer than its estimate once its parts pass the budget", async () => {
      const started = { ...stereo, frames: 300 * 44100, exact: false, lanes: [0] };
      nativeSide = scriptedDecoding({ started, total: hour, sample: () => 0.25 });
      expect(await refused("open_sound", { name: "hour.mp3", base64: ogg })).toBe(budgetText);
      // The parts that hold the budget; the refused one and the one on its way are all that follow.
      const budgetParts = budgetBytes / (4 * stereo.channels * stereo.partFrames);
      expect(Math.max(...nativeSide.log.reads)).toBeLessThanOrEqual(budgetParts + 1);
      expect(nativeSide.log.ends).toEqual([scriptedId]);
      expect(nativeSide.log.letGo.reduce((a, b) => a + b, 0)).toBeGreaterThan(budgetBytes);
      expect(platformDecodes).toBe(0);
      expect(editor.documents).toHaveLength(1);
    });
  });

  it("refuses bytes that are no sound with the decoder's message", async () => {
    const error = await refused("open_sound", {
      name: "x.wav",
      base64: bytesToBase64(new Uint8Array(64)),
    });
    expect(error).toMatch(/./);
    expect(editor.documents).toHaveLength(1);
  });

  it("imports at the cursor, converted to the tab's rate and channels, as one step", async () => {
    load(tone(1));
    await ok("select", { start: 0.5 });
    const state = await ok("import_sound", {
      base64: wav(tone(0.5, 22050, 1)),
      name: "ignored.wav",
    });
    expect(state.sounds[1]).toMatchObject({
      samples: 44100 + 22050,
      sample_rate: 44100,
      channels: 2,
    });
    expect(state.history.entries).toEqual(["Open", "Agent import"]);
    expect(state.selection).toMatchObject({ start_sample: 22050, end_sample: 44100 });
  });

  it("refuses an import whose tab closes while it decodes, and changes no document", async () => {
    const destination = load(tone(1));
    const other = load(tone(0.5), "other");
    let open!: () => void;
    decodeGate = new Promise((resolve) => (open = resolve));
    // The destination is not current: the tool remembers the current one.
    const pending = entry.call("import_sound", { base64: wav(tone(0.1)) });
    await Promise.resolve();
    await closeDocument(other);
    const layers = destination.layers;
    open();
    const reply = await pending;
    expect(reply).toEqual({ ok: false, error: "The destination tab was closed during decoding" });
    expect(editor.documents).not.toContain(other);
    expect(destination.layers).toBe(layers);
    expect(destination.history.states).toHaveLength(1);
  });

  it("goes back to the destination tab when the user switched tabs during decoding", async () => {
    const destination = load(tone(1));
    let open!: () => void;
    decodeGate = new Promise((resolve) => (open = resolve));
    const pending = entry.call("import_sound", { base64: wav(tone(0.1)) });
    await Promise.resolve();
    load(tone(0.5), "other");
    open();
    const reply = await pending;
    expect(reply.ok).toBe(true);
    expect(editor.current).toBe(destination);
    expect(destination.sound.length).toBe(44100 + 4410);
  });

  it("exports the active sound as WAV at the tab's depth or the one asked for", async () => {
    const doc = load(tone(0.2, 48000, 2));
    doc.bitDepth = 24;
    const value = (await ok("export_sound")) as unknown as { base64: string; bit_depth: number };
    expect(value.bit_depth).toBe(24);
    const read = readWav(base64ToBytes(value.base64));
    expect(read.bitDepth).toBe(24);
    expect(read.sound.length).toBe(9600);
    const float = (await ok("export_sound", { bit_depth: 32 })) as unknown as { base64: string };
    expect(readWav(base64ToBytes(float.base64)).sound.channels[0]).toEqual(doc.sound.channels[0]);
    expect(doc.history.dirty).toBe(false);
  });

  it("refuses an export over 64 MiB before writing anything", async () => {
    const frames = new Float32Array(16_777_201);
    load(new Sound(44100, [frames, frames]));
    expect(await refused("export_sound", { bit_depth: 16 })).toBe(
      "Automation WAV exports are limited to 64 MiB",
    );
  });

  it("holds an import to the sample budget at the tab's channel count, back on its tab", async () => {
    const destination = load(Sound.empty(8000, 8));
    const base64 = wav(new Sound(8000, [new Float32Array(4_194_305)]));
    let open!: () => void;
    decodeGate = new Promise((resolve) => (open = resolve));
    const pending = entry.call("import_sound", { base64 });
    await Promise.resolve();
    load(tone(0.1), "other");
    open();
    expect(await pending).toEqual({
      ok: false,
      error: "Automation sounds are limited to 128 MiB of decoded samples",
    });
    expect(editor.current).toBe(destination);
    expect(destination.sound.length).toBe(0);
  });

  it("limits exports to 64 MiB of WAV", () => {
    expect(() => checkExportSize(16_777_200, 2, 16)).not.toThrow();
    expect(() => checkExportSize(16_777_201, 2, 16)).toThrow(
      new Error("Automation WAV exports are limited to 64 MiB"),
    );
    expect(() => checkExportSize(8_388_600, 2, 32)).not.toThrow();
    expect(() => checkExportSize(8_388_601, 2, 32)).toThrow("limited to 64 MiB");
  });

  it("switches tabs by index", async () => {
    load(tone(1));
    const state = await ok("activate_sound", { index: 0 });
    expect(state.active_sound).toBe(0);
    expect(editor.current).toBe(editor.documents[0]);
  });

  it("prepares a clip in a new dirty tab and reports recipe and measurements", async () => {
    load(tone(1, 48000, 2), "");
    const state = await ok("prepare_clip", { secs: 0.5 });
    expect(resampled).toEqual([]);
    expect(editor.documents).toHaveLength(3);
    const clip = editor.current!;
    expect(clip.name).toBe("Untitled-clip");
    expect(clip.history.dirty).toBe(true);
    expect(clip.bitDepth).toBe(16);
    expect(state.history.entries).toEqual(["Prepared clip"]);
    expect(state.sounds[2]).toMatchObject({
      dirty: true,
      channels: 1,
      sample_rate: 48000,
      samples: 24000,
    });
    expect(Object.keys(state).slice(-3)).toEqual(["recipe", "source_analysis", "analysis"]);
    expect(state.recipe).toMatchObject({ secs: 0.5, sample_rate: 48000, mono: true });
    expect(state.analysis).toMatchObject({ samples: 24000, sample_rate: 48000 });
    expect((state.source_analysis as { channels: number }).channels).toBe(2);
  });

  it("resamples a clip with the page's resampler and names it as asked", async () => {
    load(tone(1, 44100, 1), "voice");
    const state = await ok("prepare_clip", { name: "hit", sample_rate: 22050 });
    expect(resampled).toEqual([22050]);
    expect(editor.current!.name).toBe("hit");
    expect(state.sounds[2]).toMatchObject({ name: "hit", sample_rate: 22050, samples: 22050 });
    await ok("activate_sound", { index: 1 });
    expect((await ok("prepare_clip", { name: "" })).sounds[3]).toMatchObject({
      name: "voice-clip",
    });
  });
});

describe("editing", () => {
  it("selects in seconds: a cursor from start alone, everything with all", async () => {
    load(tone(2));
    let state = await ok("select", { start: 1.5 });
    expect(state.selection).toMatchObject({ start_sample: 66150, end_sample: 66150 });
    state = await ok("select", { all: true, start: 99 });
    expect(state.selection).toMatchObject({ start_sample: 0, end_sample: 88200, end: 2 });
    expect(editor.current!.history.states).toHaveLength(1);
    state = await ok("select");
    expect(state.selection).toMatchObject({ start_sample: 0, end_sample: 0 });
  });

  it("generates a tone or silence in place of the selection as one step", async () => {
    load(tone(1));
    await ok("select", { start: 0.5, end: 1 });
    let state = await ok("generate", { seconds: 0.25, frequency: 1000, amplitude: 0.25 });
    expect(state.sounds[1].samples).toBe(22050 + 11025);
    expect(state.history.entries).toEqual(["Open", "Generate tone"]);
    expect(state.selection).toMatchObject({ start_sample: 22050, end_sample: 33075 });
    expect(state.peak).toBeCloseTo(0.5, 6);
    state = await ok("generate", { kind: "silence", seconds: 0.1 });
    expect(state.history.entries.at(-1)).toBe("Generate silence");
    expect(state.sounds[1].samples).toBe(22050 + 4410);
    // An empty tab takes the tone at its own format.
    await ok("new_sound", { sample_rate: 8000, channels: 1 });
    state = await ok("generate", { seconds: 1, waveform: "square", frequency: 4000 });
    expect(state.sounds[2]).toMatchObject({ samples: 8000, channels: 1 });
  });

  it("keeps the peak and its readout true to the samples through edits, undo and redo of a long sound", async () => {
    // Long enough for the levels to come from the block-peak cache, with two different channels.
    const frames = 200_000;
    const left = Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.sin(i / 7));
    const right = Float32Array.from({ length: frames }, (_, i) => 0.25 * Math.sin(i / 5));
    right[150_000] = -0.75;
    load(new Sound(48000, [left, right]));
    const scan = () => {
      const doc = editor.current!;
      const [start, end] = doc.sel.end > doc.sel.start ? [doc.sel.start, doc.sel.end] : [0, frames];
      let whole = 0;
      let selected = 0;
      for (const channel of doc.sound.channels) {
        channel.forEach((v, i) => {
          whole = Math.max(whole, Math.abs(v));
          if (i >= start && i < end) selected = Math.max(selected, Math.abs(v));
        });
      }
      return { whole, selected };
    };
    const expectTrue = async () => {
      const { whole, selected } = scan();
      expect((await ok("get_state")).peak).toBe(whole);
      await new Promise((r) => setTimeout(r, peakDelay + 30));
      expect(document.getElementById("info-peak")!.textContent).toBe(peakText(selected));
    };
    await expectTrue();
    await ok("select", { start: 3, end: 3.2 });
    await expectTrue();
    await ok("effect", { action: "silence" });
    await expectTrue();
    await ok("select", { start: 0 });
    await ok("effect", { action: "amplify", db: -6 });
    await expectTrue();
    for (const action of ["undo", "undo", "redo", "undo"]) {
      await ok("history", { action });
      await expectTrue();
    }
    await ok("select", { start: 1, end: 4 });
    await ok("edit", { action: "delete" });
    await expectTrue();
    await ok("history", { action: "undo" });
    await expectTrue();
  });

  it("applies effects to the selection or the whole sound with agent labels", async () => {
    load(tone(1));
    let state = await ok("effect", { action: "normalize" });
    expect(state.peak).toBeCloseTo(10 ** (-1 / 20), 5);
    state = await ok("effect", { action: "amplify", db: -6.0206 });
    expect(state.peak).toBeCloseTo(10 ** (-1 / 20) / 2, 4);
    state = await ok("effect", { action: "fadeIn", db: 12 });
    expect(state.history.entries).toEqual([
      "Open",
      "Agent normalize",
      "Agent amplify",
      "Agent fadeIn",
    ]);
    await ok("select", { start: 0, end: 0.5 });
    state = await ok("effect", { action: "silence" });
    expect(editor.current!.sound.peak(0, 22050)).toBe(0);
    expect(editor.current!.sound.peak(22050, 44100)).toBeGreaterThan(0);
  });

  it("cuts, copies and pastes through the interface actions", async () => {
    load(tone(1));
    await ok("select", { start: 0, end: 0.25 });
    let state = await ok("edit", { action: "copy" });
    expect(state.clipboard).toEqual({ seconds: 0.25, channels: 2 });
    expect(state.history.entries).toEqual(["Open"]);
    await ok("select", { start: 1 });
    state = await ok("edit", { action: "paste" });
    expect(state.sounds[1].samples).toBe(44100 + 11025);
    expect(state.history.entries.at(-1)).toBe("Paste");
    await ok("select", { start: 0, end: 0.5 });
    state = await ok("edit", { action: "cut" });
    expect(state.sounds[1].samples).toBe(44100 + 11025 - 22050);
    expect(state.clipboard).toEqual({ seconds: 0.5, channels: 2 });
    await ok("select", { start: 0, end: 0.1 });
    state = await ok("edit", { action: "trim" });
    expect(state.sounds[1].samples).toBe(4410);
    expect(state.history.entries).toEqual(["Open", "Paste", "Cut", "Trim to selection"]);
  });

  it("refuses a paste that would pass the sample budget", async () => {
    editor.clipboard = new Sound(8000, [new Float32Array(4_194_305)]);
    load(Sound.empty(8000, 8));
    expect(await refused("edit", { action: "paste" })).toBe(
      "Automation sounds are limited to 128 MiB of decoded samples",
    );
  });

  it("changes the channel count as one step", async () => {
    load(tone(0.5));
    const state = await ok("channels", { count: 6 });
    expect(state.sounds[1]).toMatchObject({ channels: 6, samples: 22050 });
    expect(state.history.entries.at(-1)).toBe("Change channels");
  });

  it("lists, undoes, redoes and jumps in the history", async () => {
    load(tone(1));
    let state = await ok("history", { action: "undo" });
    expect(state.history).toEqual({ index: 0, entries: ["Open"] });
    await ok("effect", { action: "reverse" });
    await ok("effect", { action: "fadeOut" });
    state = await ok("history");
    expect(state.history).toEqual({
      index: 2,
      entries: ["Open", "Agent reverse", "Agent fadeOut"],
    });
    state = await ok("history", { action: "undo" });
    expect(state.history.index).toBe(1);
    expect(state.sounds[1].dirty).toBe(true);
    state = await ok("history", { action: "jump", index: 0 });
    expect(state.history.index).toBe(0);
    expect(state.sounds[1].dirty).toBe(false);
    state = await ok("history", { action: "redo" });
    expect(state.history.index).toBe(1);
    expect(await refused("history", { action: "jump", index: 3 })).toBe(
      "index must be an integer from 0 to 2",
    );
  });
});

describe("an edit that keeps the page busy", () => {
  /** Animation frames asked for and not yet drawn; `draw` runs them as the page would. */
  let frames: FrameRequestCallback[] = [];
  const draw = () => frames.splice(0).forEach((callback) => callback(performance.now()));
  const task = () => new Promise((done) => setTimeout(done, 0));
  /** Eight channels on one buffer: long to the step sizes, light to hold. */
  const eightOnOne = (length: number) =>
    new Sound(48000, Array(8).fill(new Float32Array(length).fill(0.25)));

  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      frames.push(callback),
    );
  });

  afterEach(() => {
    draw();
    vi.unstubAllGlobals();
  });

  it.each<[string, Args, () => Sound, string, string]>([
    [
      "effect",
      { action: "normalize" },
      () => eightOnOne(4_500_000),
      "Applying Normalize…",
      "Agent normalize",
    ],
    [
      "generate",
      { seconds: 200 },
      () => Sound.empty(48000, 1),
      "Generating a tone…",
      "Generate tone",
    ],
    [
      "channels",
      { count: 1 },
      () => eightOnOne(11_200_000),
      "Converting to mono…",
      "Change channels",
    ],
  ])(
    "%s %j says what it does, works once that is drawn and answers the state after it",
    async (name, args, sound, text, label) => {
      const doc = load(sound());
      let answered = false;
      const reply = entry.call(name, args).then((done) => ((answered = true), done));
      await task();
      await task();
      expect(document.getElementById("status-msg")!.textContent).toBe(text);
      expect([doc.history.states.length, answered]).toEqual([1, false]);
      draw();
      const { value } = (await reply) as { value: State };
      expect(value.history.entries).toEqual(["Open", label]);
      expect(value).toEqual(await ok("get_state"));
      expect(document.getElementById("status-msg")!.textContent).toBe("");
    },
  );
});

describe("view, transport and comparison", () => {
  it("zooms through the interface actions", async () => {
    load(tone(2));
    const view = editor.waveform!;
    await ok("view", { action: "fit" });
    const fitted = view.spp;
    await ok("view", { action: "in" });
    expect(view.spp).toBeCloseTo(fitted / 2, 9);
    await ok("select", { start: 0.5, end: 0.6 });
    await ok("view", { action: "selection" });
    expect(view.spp).toBeLessThan(fitted / 2);
    await ok("view", { action: "out" });
  });

  it("changes nothing for pause while stopped or play while playing", async () => {
    load(tone(1));
    const stopped = await ok("transport", { action: "pause" });
    expect(stopped.playing).toBe(false);
    editor.player = { playing: true, position: 0 };
    const playing = await ok("transport", { action: "play" });
    expect(playing.playing).toBe(true);
  });

  it("compares with a chosen reference and sets which sounds play", async () => {
    load(tone(1), "a");
    load(tone(2), "b");
    let state = await ok("compare_waveforms", {
      enabled: true,
      reference_sound: 1,
      play_reference: false,
    });
    expect(state.comparison).toMatchObject({
      enabled: true,
      reference_sound: 1,
      playback_sounds: [2],
    });
    state = await ok("compare_waveforms", {
      enabled: true,
      play_active: false,
      play_reference: true,
    });
    expect(state.comparison).toMatchObject({ reference_sound: 1, playback_sounds: [1] });
    state = await ok("compare_waveforms", { enabled: false });
    expect(state.comparison).toMatchObject({ enabled: false, reference_sound: null });
  });

  it("tells a browser agent that resampling stays in the page", async () => {
    expect(await ok("ffmpeg_info")).toEqual({
      available: false,
      engine: "Web Audio OfflineAudioContext",
      note: "The browser uses its own band-limited resampler. FFmpeg is a separate desktop program.",
    });
  });
});
