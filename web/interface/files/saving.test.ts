// @vitest-environment happy-dom
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { Layer } from "../../engine/layer";
import { Sound } from "../../engine/sound";
import { mixLayers } from "../../engine/mix";
import { maxProjectBytes } from "../../formats/projectFormat";
import { writeProject } from "../../formats/projectWriter";
import { concat } from "../../formats/testFixtures";
import { addDocument, newDocument } from "../editor/documents";
import { editor, type DocumentHandle } from "../editor/editorState";
import { startEditor } from "../editor/startup";
import { loadPageMarkup } from "../editor/testPage";

/**
 * The program's side of write_sound_file as the page sees it: a body without part headers is a
 * whole file; parts open a save with the first, continue it where the last ended and complete it
 * with the last, answering the save's id until then and the written file once it is whole.
 */
const native = vi.hoisted(() => {
  const files = new Map<string, Uint8Array>();
  const saves = new Map<string, { path: string; size: number; parts: Uint8Array[] }>();
  const calls: Array<Record<string, string>> = [];
  /** The name each file dialog proposed, and what the status line said as it opened. */
  const dialogs: Array<{ suggestedName: string; status: string }> = [];
  const written = (path: string, bytes: Uint8Array) => {
    files.set(path, bytes);
    return { nativePath: path, name: path.slice(path.lastIndexOf("/") + 1) };
  };
  const write = (bytes: Uint8Array, headers: Record<string, string>) => {
    calls.push(headers);
    const path = atob(headers["x-wug-path"]);
    if (path.includes("/full/")) throw "No space left on device";
    // The part may be memory the page fills again for the next one.
    const copy = bytes.slice();
    if (!("x-wug-file-size" in headers)) return written(path, copy);
    const size = Number(headers["x-wug-file-size"]);
    const offset = Number(headers["x-wug-offset"]);
    const given = headers["x-wug-save"];
    const id = given ?? `save-${calls.length}`;
    const save = given ? saves.get(given) : { path, size, parts: [] };
    if (!save || save.path !== path || save.size !== size || offset !== concat(save.parts).length) {
      throw "The save this part belongs to has ended.";
    }
    save.parts.push(copy);
    saves.set(id, save);
    const sent = concat(save.parts);
    if (sent.length > size) throw "The sound to save is damaged.";
    if (sent.length < size) return { save: id };
    saves.delete(id);
    return written(path, sent);
  };
  return { files, calls, dialogs, write };
});

vi.mock("../../shell", async (original) => ({
  ...(await original<typeof import("../../shell")>()),
  isDesktop: true,
  invoke: async (command: string, args: { suggestedName: string }) => {
    if (command !== "choose_sound_file") throw `Command ${command} not found`;
    const status = document.getElementById("status-msg")!.textContent ?? "";
    native.dialogs.push({ suggestedName: args.suggestedName, status });
    return { nativePath: `/music/${args.suggestedName}`, name: args.suggestedName };
  },
  invokeBytes: async (command: string, bytes: Uint8Array, headers: Record<string, string>) => {
    if (command !== "write_sound_file") throw `Command ${command} not found`;
    return native.write(bytes, headers);
  },
}));

const { encodeWav, savePartBytes, saveDocument } = await import("./saving");

/** A file's bytes as one array, made from its parts. */
function bytesOf(file: ReturnType<typeof encodeWav>): Uint8Array {
  const whole = new Uint8Array(file.size);
  let at = 0;
  const parts = file.parts();
  for (let next = parts.next(); !next.done; next = parts.next()) {
    whole.set(next.value, at);
    at += next.value.length;
  }
  return whole;
}

/** A stereo sound of `frames` frames, both channels one buffer, every value told apart. */
function stereo(frames: number): Sound {
  const samples = new Float32Array(frames);
  for (let i = 0; i < frames; i++) samples[i] = ((i % 4001) - 2000) / 2000;
  return new Sound(48000, [samples, samples]);
}

/** A document of two stereo layers; its project file takes 16 bytes a frame. */
function twoLayers(frames: number): Layer[] {
  const sound = stereo(frames);
  return [
    { name: "Audio", enabled: true, sound },
    { name: "Voice", enabled: true, sound },
  ];
}

const onDisk = (name: string): DocumentHandle => ({ nativePath: `/music/${name}`, name });
/** Frames of two stereo layers whose project is longer than one part of a save. */
const longProjectFrames = Math.ceil(savePartBytes / 16) + 1000;
/** Frames of a stereo 16-bit WAV longer than one part. */
const longWavFrames = Math.ceil(savePartBytes / 4) + 1000;

beforeAll(() => {
  loadPageMarkup();
  startEditor();
});

describe("a save on the desktop", () => {
  it.each([
    ["a short project, by Save as", () => twoLayers(1000), null, true, "mix.wugs", 1],
    [
      "a project longer than a part, by Save",
      () => twoLayers(longProjectFrames),
      onDisk("long.wugs"),
      false,
      "long.wugs",
      1,
    ],
    [
      "a project longer than a part, by Save as",
      () => twoLayers(longProjectFrames),
      onDisk("long.wugs"),
      true,
      "mix.wugs",
      1,
    ],
    [
      "a WAV of two parts, by Save",
      () => [{ name: "Audio", enabled: true, sound: stereo(longWavFrames) }],
      onDisk("take.wav"),
      false,
      "take.wav",
      2,
    ],
  ])(
    "of %s writes the file, marks the document saved and says so",
    async (_, makeLayers, handle, saveAs, written, calls) => {
      editor.documents.length = 0;
      newDocument();
      const layers = makeLayers();
      const doc = addDocument(layers[0].sound, { name: "mix", handle, layers });
      doc.history.markDirty();
      native.calls.length = 0;
      document.getElementById("status-msg")!.textContent = "";
      await saveDocument(saveAs, doc);
      expect(document.getElementById("status-msg")!.textContent).toBe(`Saved ${written}`);
      expect(doc.history.dirty).toBe(false);
      expect(doc.handle).toEqual(onDisk(written));
      expect(doc.name).toBe(written.replace(/\.\w+$/, ""));
      expect(native.calls).toHaveLength(calls);
      const expected = written.endsWith(".wav")
        ? bytesOf(encodeWav(layers[0].sound, 16))
        : writeProject({ layers, activeIndex: 0, bitDepth: 16 });
      const file = native.files.get(`/music/${written}`)!;
      expect(file.length).toBe(expected.length);
      expect(Buffer.from(file).equals(Buffer.from(expected))).toBe(true);
    },
  );
});

describe("a save that fails", () => {
  it("leaves its reason in the status line until the next message, and the document unsaved", async () => {
    editor.documents.length = 0;
    newDocument();
    const doc = addDocument(stereo(100), { name: "take", handle: onDisk("full/take.wav") });
    doc.history.markDirty();
    expect(await saveDocument(false, doc)).toBeNull();
    const status = document.getElementById("status-msg")!;
    expect([status.textContent, status.title]).toEqual([
      "Could not save: No space left on device",
      "Could not save: No space left on device",
    ]);
    expect(doc.history.dirty).toBe(true);
  });
});

describe("a document too large for a project", () => {
  it("of several layers has the mix written as WAV, after a word that it stays unsaved", async () => {
    editor.documents.length = 0;
    newDocument();
    // As many layers as a document holds, whose samples alone fill 512 MiB: with the header the
    // project is over the limit.
    const sound = stereo(maxProjectBytes / (128 * 2 * 4));
    const layers = Array.from({ length: 128 }, (_, i) => ({
      name: `Take ${i + 1}`,
      enabled: true,
      sound,
    }));
    const doc = addDocument(sound, { name: "song", handle: onDisk("song.wugs"), layers });
    doc.history.markDirty();
    native.dialogs.length = 0;
    const outcome = await saveDocument(false, doc);
    expect(native.dialogs).toEqual([
      {
        suggestedName: "song.wav",
        status:
          "This sound's layers are too large for a Wug Sound project, so the WAV file holds their mix and the sound stays unsaved.",
      },
    ]);
    expect(outcome).toBe("exported");
    expect(document.getElementById("status-msg")!.textContent).toBe("Exported song.wav");
    expect([doc.history.dirty, doc.name, doc.handle]).toEqual([true, "song", onDisk("song.wugs")]);
    const file = native.files.get("/music/song.wav")!;
    const expected = bytesOf(encodeWav(mixLayers(layers), 16));
    expect(Buffer.from(file).equals(Buffer.from(expected))).toBe(true);
  });
});
