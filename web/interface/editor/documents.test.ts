// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../engine/sound";
import {
  activateDocument,
  addDocument,
  closeDocument,
  confirmDiscard,
  newDocument,
} from "./documents";
import { setSelection } from "./documentView";
import { editor, installHooks, mainView } from "./editorState";
import { startEditor } from "./startup";
import { loadPageMarkup } from "./testPage";

function tone(frames: number, rate = 44100, channels = 2): Sound {
  const data = new Float32Array(frames);
  for (let i = 0; i < frames; i++) data[i] = 0.5 * Math.sin(i / 10);
  return new Sound(
    rate,
    Array.from({ length: channels }, () => data),
  );
}

const text = (id: string) => document.getElementById(id)!.textContent;
const tabNames = () =>
  [...document.querySelectorAll('#sound-tabs [role="tab"]')].map((tab) => tab.textContent);

/** Answers the discard dialog with a button value as soon as it opens. */
function answerDiscard(value: "cancel" | "discard" | "save"): void {
  const dialog = document.getElementById("discard-dialog") as HTMLDialogElement;
  queueMicrotask(() => dialog.close(value));
}

beforeAll(() => {
  loadPageMarkup();
  startEditor();
});

beforeEach(() => {
  editor.documents.length = 0;
  editor.current = null;
  newDocument();
});

describe("start", () => {
  it("shows one clean, empty Untitled document with a New sound history", () => {
    expect(editor.documents).toHaveLength(1);
    expect(tabNames()).toEqual(["Untitled"]);
    expect(document.title).toBe("Untitled — Wug Sound");
    expect(editor.current!.history.states.map((s) => s.label)).toEqual(["New sound"]);
    expect(text("info-rate")).toBe((44100).toLocaleString() + " Hz");
    expect(text("info-channels")).toBe("Stereo");
    expect(text("info-length")).toBe("0:00.000");
    expect(text("status-selection")).toBe("Cursor 0:00.000");
    expect(text("version-badge")).toBe("v0.1.4 (7)");
    expect(document.querySelector("[data-build-info]")!.textContent).toBe(
      "Version 0.1.4 (7). Built November 26, 2026 11:42am",
    );
  });

  it("leaves controls of parts that are not installed disabled", () => {
    const open = document.querySelector<HTMLButtonElement>('[data-action="open"]')!;
    expect(open.disabled).toBe(true);
    expect((document.getElementById("history-undo") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("titles", () => {
  it("marks a dirty document in the window title, the document title and its tab", () => {
    const doc = addDocument(tone(100), { name: "take" });
    expect(document.title).toBe("take — Wug Sound");
    const depth = document.getElementById("bit-depth") as HTMLSelectElement;
    depth.value = "24";
    depth.dispatchEvent(new Event("change"));
    expect(doc.bitDepth).toBe(24);
    expect(doc.history.states).toHaveLength(1);
    expect(document.title).toBe("• take — Wug Sound");
    expect(text("doc-title")).toBe("take •");
    expect(document.querySelector("#doc-title .dirty")!.textContent).toBe(" •");
    expect(tabNames()).toEqual(["Untitled", "take •"]);
    expect(text("status-msg")).toBe("WAV format set to 24-bit PCM");
  });

  it("uses the native path as the tab's tooltip", () => {
    addDocument(tone(10), { name: "a", handle: { nativePath: "/music/a.wav", name: "a.wav" } });
    const tab = document.querySelector<HTMLElement>('[data-document="1"] [role="tab"]')!;
    expect(tab.title).toBe("/music/a.wav");
    expect(
      document.querySelector('[data-document="1"] .close-sound')!.getAttribute("aria-label"),
    ).toBe("Close a");
  });
});

describe("tabs", () => {
  it("opens documents at the end and makes them current", () => {
    addDocument(tone(100), { name: "one" });
    addDocument(tone(100), { name: "two" });
    expect(tabNames()).toEqual(["Untitled", "one", "two"]);
    expect(editor.current!.name).toBe("two");
    const selected = document.querySelector('[aria-selected="true"]')!;
    expect(selected.textContent).toBe("two");
  });

  it.each([
    ["the middle of three: the right-hand neighbour", 1, ["a", "c"], "c"],
    ["the last of three: the new last tab", 2, ["a", "b"], "b"],
    ["the first of three: the right-hand neighbour", 0, ["b", "c"], "b"],
  ])("closing the current tab, %s becomes current", async (_name, index, left, current) => {
    editor.documents.length = 0;
    editor.current = null;
    for (const name of ["a", "b", "c"]) addDocument(tone(50), { name });
    activateDocument(editor.documents[index]);
    await closeDocument(editor.documents[index]);
    expect(editor.documents.map((d) => d.name)).toEqual(left);
    expect(editor.current!.name).toBe(current);
    expect(tabNames()).toEqual(left);
  });

  it.each([
    ["a clean tab goes at once", false, null, ["a", "c", "d"]],
    ["a dirty tab goes once discarded", true, "discard", ["a", "c", "d"]],
    ["a dirty tab stays when the question is cancelled", true, "cancel", ["a", "b", "c", "d"]],
  ] as const)(
    "closing a tab that is not current leaves the current one current: %s",
    async (_name, dirty, answer, left) => {
      editor.documents.length = 0;
      editor.current = null;
      const [, b, , d] = ["a", "b", "c", "d"].map((name) => addDocument(tone(50), { name }));
      if (dirty) b.history.markDirty();
      if (answer) answerDiscard(answer);
      await closeDocument(b);
      expect(editor.documents.map((doc) => doc.name)).toEqual(left);
      expect(editor.current).toBe(d);
      expect(mainView().sound).toBe(d.sound);
      expect(document.querySelector('[aria-selected="true"]')!.textContent).toBe("d");
    },
  );

  it("closing the only clean tab leaves a new empty Untitled tab", async () => {
    const only = editor.documents[0];
    await closeDocument(only);
    expect(editor.documents).toHaveLength(1);
    expect(editor.current).not.toBe(only);
    expect(editor.current!.history.states.map((s) => s.label)).toEqual(["New sound"]);
  });

  it("keeps a dirty tab when the question is cancelled and drops it when discarded", async () => {
    const doc = addDocument(tone(50), { name: "dirty" });
    doc.history.markDirty();
    answerDiscard("cancel");
    await closeDocument(doc);
    expect(editor.documents).toContain(doc);
    expect(editor.closing).toBe(false);
    expect(text("discard-message")).toBe("Save dirty before closing it, or discard its changes.");
    answerDiscard("discard");
    await closeDocument(doc);
    expect(editor.documents).not.toContain(doc);
  });

  it("moves between tabs with the arrow keys, Home and End", () => {
    addDocument(tone(50), { name: "a" });
    addDocument(tone(50), { name: "b" });
    const key = (k: string) =>
      document
        .querySelector<HTMLElement>('[aria-selected="true"]')!
        .dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
    key("ArrowRight");
    expect(editor.current!.name).toBe("");
    key("ArrowLeft");
    expect(editor.current!.name).toBe("b");
    key("Home");
    expect(editor.current!.name).toBe("");
    key("End");
    expect(editor.current!.name).toBe("b");
  });

  it("restores a tab's zoom and scroll, and opens a new tab fitted at the start", () => {
    const a = addDocument(tone(441000), { name: "a" });
    const view = mainView();
    view.spp = 10;
    view.fitted = false;
    view.viewStart = 5000;
    addDocument(tone(1000), { name: "b" });
    expect(view.fitted).toBe(true);
    expect(view.viewStart).toBe(0);
    activateDocument(a);
    expect(view.fitted).toBe(false);
    expect(view.spp).toBe(10);
  });
});

describe("the discard question", () => {
  it.each([
    ["closing", false, "Save Untitled before closing it, or discard its changes."],
    ["exiting", true, "Save Untitled before exiting, or discard its changes."],
  ])("asks about %s", async (_name, exiting, message) => {
    const doc = editor.current!;
    doc.history.markDirty();
    answerDiscard("discard");
    expect(await confirmDiscard(doc, exiting)).toBe(true);
    expect(text("discard-message")).toBe(message);
  });

  it("answers true at once for a clean document and false for cancel", async () => {
    const doc = editor.current!;
    expect(await confirmDiscard(doc)).toBe(true);
    doc.history.markDirty();
    answerDiscard("cancel");
    expect(await confirmDiscard(doc)).toBe(false);
  });

  it("answers after a save only when the document is clean afterwards", async () => {
    const doc = editor.current!;
    doc.history.markDirty();
    const saved: unknown[] = [];
    installHooks({
      saveDocument: async (saveAs, target) => {
        saved.push(saveAs);
        target!.history.markSaved();
        return "saved";
      },
    });
    answerDiscard("save");
    expect(await confirmDiscard(doc)).toBe(true);
    expect(saved).toEqual([false]);
    doc.history.markDirty();
    installHooks({ saveDocument: async () => null });
    answerDiscard("save");
    expect(await confirmDiscard(doc)).toBe(false);
    installHooks({ saveDocument: null });
  });

  it("lets a document go once the mix of its layers is written, unless it changed meanwhile", async () => {
    const doc = editor.current!;
    doc.history.markDirty();
    installHooks({ saveDocument: async () => "exported" });
    answerDiscard("save");
    expect(await confirmDiscard(doc, true)).toBe(true);
    expect(doc.history.dirty).toBe(true);
    installHooks({
      saveDocument: async (_, target) => {
        target!.bitDepth = 24;
        return "exported";
      },
    });
    answerDiscard("save");
    expect(await confirmDiscard(doc, true)).toBe(false);
    installHooks({ saveDocument: null });
  });
});

describe("readouts", () => {
  it("shows the selection in the inputs and the status line", () => {
    addDocument(tone(88200), { name: "s" });
    setSelection({ start: 44100, end: 66150 });
    expect((document.getElementById("sel-start") as HTMLInputElement).value).toBe("1.000");
    expect((document.getElementById("sel-end") as HTMLInputElement).value).toBe("1.500");
    expect((document.getElementById("sel-length") as HTMLInputElement).value).toBe("0.500");
    expect(text("status-selection")).toBe("Selection 0:01.000 – 0:01.500 (0:00.500)");
    expect(text("time-readout")).toBe("0:01.000");
    expect(editor.current!.history.current!.sel).toEqual({ start: 44100, end: 66150 });
  });

  it.each([
    ["a start beyond the end moves the end", "sel-start", "2", { start: 88200, end: 88200 }],
    ["a negative end counts as 0", "sel-end", "-3", { start: 0, end: 0 }],
    ["a length from the start", "sel-length", "0.25", { start: 22050, end: 33075 }],
    ["text that is not a number counts as 0", "sel-length", "abc", { start: 22050, end: 22050 }],
  ])("selection inputs: %s", (_name, id, value, sel) => {
    addDocument(tone(88200), { name: "s" });
    setSelection({ start: 22050, end: 44100 });
    const input = document.getElementById(id) as HTMLInputElement;
    input.value = value;
    input.dispatchEvent(new Event("change"));
    expect(editor.current!.sel).toEqual(sel);
  });

  it("shows the peak after its debounce, in dBFS or a dash for silence", async () => {
    addDocument(tone(44100), { name: "p" });
    await new Promise((r) => setTimeout(r, 200));
    expect(text("info-peak")).toBe("-6.0 dBFS");
    expect(document.getElementById("info-peak")!.title).toBe("Loudest sample in the sound");
    addDocument(new Sound(8000, [new Float32Array(10)]), { name: "quiet" });
    await new Promise((r) => setTimeout(r, 200));
    expect(text("info-peak")).toBe("—");
    expect(text("info-channels")).toBe("Mono");
  });

  it("lists the layers with muted ones marked", () => {
    const s = tone(10);
    addDocument(s, {
      name: "layers",
      layers: [
        { name: "Voice", enabled: true, sound: s },
        { name: "Music", enabled: false, sound: s },
      ],
      activeIndex: 1,
    });
    const options = [...document.querySelectorAll("#audio-layer option")].map((o) => o.textContent);
    expect(options).toEqual(["Voice", "Music (muted)"]);
    expect((document.getElementById("audio-layer") as HTMLSelectElement).value).toBe("1");
    expect((document.getElementById("audio-layer-enabled") as HTMLInputElement).checked).toBe(
      false,
    );
  });

  it("lists the history with the current and future states marked, and jumps on click", () => {
    const doc = addDocument(tone(100), { name: "h" });
    doc.history.commit("One");
    doc.history.commit("Two");
    doc.history.undo();
    const items = [...document.querySelectorAll("#history-list li")];
    expect(items.map((i) => [i.textContent, i.className])).toEqual([
      ["Open", ""],
      ["One", "current"],
      ["Two", "future"],
    ]);
    (items[2] as HTMLElement).click();
    expect(doc.history.index).toBe(2);
    expect(document.title).toBe("• h — Wug Sound");
    (document.querySelectorAll("#history-list li")[0] as HTMLElement).click();
    expect(doc.history.index).toBe(0);
    expect(document.title).toBe("h — Wug Sound");
  });
});
