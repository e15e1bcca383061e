import { beforeEach, describe, expect, it, vi } from "vitest";
import { UndoHistory, maxHistoryBytes, type HistoryState, type SelectionRange } from "./history";
import type { Layer } from "./layer";
import { Sound } from "./sound";

/** A document as the history sees it: a layer list, an active index and a selection. */
class Document {
  layers: readonly Layer[];
  activeIndex = 0;
  sel: SelectionRange = { start: 0, end: 0 };
  applied: HistoryState[] = [];
  readonly history: UndoHistory;
  changes = 0;

  constructor(sound: Sound) {
    this.layers = [{ name: "Audio", enabled: true, sound }];
    this.history = new UndoHistory(
      () => ({ layers: this.layers, activeIndex: this.activeIndex, sel: { ...this.sel } }),
      (state) => {
        this.applied.push(state);
        this.layers = state.layers ?? [];
        this.activeIndex = state.activeIndex;
        this.sel = { ...state.sel };
      },
    );
    this.history.onChange = () => this.changes++;
  }

  get sound(): Sound {
    return this.layers[this.activeIndex].sound;
  }

  edit(label: string, sound: Sound, sel: SelectionRange = this.sel): void {
    this.layers = this.layers.map((layer, i) =>
      i === this.activeIndex ? { ...layer, sound } : layer,
    );
    this.sel = { ...sel };
    this.history.commit(label);
  }
}

const mono = (frames: number) => new Sound(8000, [new Float32Array(frames)]);
const labels = (history: UndoHistory) => history.states.map((state) => state.label);

describe("UndoHistory", () => {
  let doc: Document;
  let history: UndoHistory;
  beforeEach(() => {
    doc = new Document(mono(10));
    history = doc.history;
  });

  it("starts empty, with no current state", () => {
    const fresh = new UndoHistory(
      () => ({ activeIndex: 0, sel: { start: 0, end: 0 } }),
      () => {},
    );
    expect([fresh.states.length, fresh.index, fresh.saved, fresh.onChange, fresh.current]).toEqual([
      0,
      -1,
      null,
      null,
      undefined,
    ]);
    expect([fresh.canUndo(), fresh.canRedo(), fresh.bytes()]).toEqual([false, false, 0]);
  });

  it("after a reset has one clean state that can neither undo nor redo", () => {
    history.reset("Open");
    expect(labels(history)).toEqual(["Open"]);
    expect([history.index, history.canUndo(), history.canRedo(), history.dirty]).toEqual([
      0,
      false,
      false,
      false,
    ]);
    expect(history.saved).toBe(history.current);
    expect(history.current?.layers).toBe(doc.layers);
    expect(doc.changes).toBe(1);
  });

  it("undoes and redoes by applying the neighbouring states", () => {
    history.reset("Open");
    const before = doc.sound;
    doc.edit("Cut", mono(5));
    expect(history.undo()).toBe(true);
    expect(doc.sound).toBe(before);
    expect(history.redo()).toBe(true);
    expect(doc.sound.length).toBe(5);
    expect(history.redo()).toBe(false);
  });

  it("drops the redo tail for good on a new step", () => {
    history.reset("Open");
    doc.edit("A", mono(1));
    doc.edit("B", mono(2));
    doc.edit("C", mono(3));
    history.undo();
    history.undo();
    doc.edit("D", mono(4));
    expect(labels(history)).toEqual(["Open", "A", "D"]);
    expect(history.canRedo()).toBe(false);
  });

  it.each([
    ["the current index", 1],
    ["−1", -1],
    ["the number of states", 2],
    ["a fraction", 0.5],
    ["NaN", NaN],
  ])("refuses to jump to %s without applying or notifying", (_, i) => {
    history.reset("Open");
    doc.edit("A", mono(1));
    const changes = doc.changes;
    expect(history.jumpTo(i)).toBe(false);
    expect(doc.applied).toEqual([]);
    expect(doc.changes).toBe(changes);
    expect(history.index).toBe(1);
  });

  it("stays where it was when applying a state fails", () => {
    history.reset("Open");
    doc.edit("A", mono(1));
    const failing = new UndoHistory(history.capture, () => {
      throw new Error("Invalid sound");
    });
    failing.reset("Open");
    failing.commit("A");
    expect(() => failing.undo()).toThrow("Invalid sound");
    expect(failing.index).toBe(1);
  });

  it("keeps 100 states: the 100th commit after a reset drops the reset state", () => {
    history.reset("Open");
    const sound = doc.sound;
    for (let i = 1; i <= 100; i++) doc.edit(`Step ${i}`, sound);
    expect(history.states).toHaveLength(100);
    expect(history.index).toBe(99);
    expect(history.states[0].label).toBe("Step 1");
  });

  it("drops old states from the front until the distinct buffers fit", () => {
    history.reset("Open");
    const quarter = maxHistoryBytes / 4 / 4; // frames of a quarter of the budget
    doc.edit("A", mono(quarter));
    doc.edit("B", mono(quarter));
    doc.edit("C", mono(quarter));
    expect(history.states).toHaveLength(4);
    expect(history.bytes()).toBe(40 + 3 * quarter * 4);
    doc.edit("D", mono(quarter));
    expect(labels(history)).toEqual(["A", "B", "C", "D"]);
    expect(history.bytes()).toBe(maxHistoryBytes);
    doc.edit("E", mono(quarter + 1));
    expect(labels(history)).toEqual(["C", "D", "E"]);
  });

  it("reports the bytes that only the states it drops held, and nothing when it drops none", () => {
    const released: number[] = [];
    history.onRelease = (bytes) => released.push(bytes);
    history.reset("Open"); // the 10 frames of the opened sound: 40 bytes
    const kept = mono(100);
    doc.edit("A", kept);
    doc.edit("B", mono(200));
    doc.edit("C", new Sound(8000, [kept.channels[0], new Float32Array(100)]));
    expect(released).toEqual([]);
    // Undo twice, then a new step: B and C go; C's first channel is A's and stays.
    history.undo();
    history.undo();
    doc.edit("D", mono(1));
    expect(released).toEqual([200 * 4 + 100 * 4]);
    // A step over the budget trims everything before it.
    doc.edit("Huge", mono(maxHistoryBytes / 4 + 1));
    expect(released).toEqual([200 * 4 + 100 * 4, 40 + 100 * 4 + 1 * 4]);
  });

  it("keeps the current state even when it alone is over the budget", () => {
    history.reset("Open");
    doc.edit("Huge", mono(maxHistoryBytes / 4 + 1));
    expect(labels(history)).toEqual(["Huge"]);
    expect(history.index).toBe(0);
    expect(history.canUndo()).toBe(false);
  });

  it("counts a buffer once however many channels, layers and states hold it", () => {
    const buffer = new Float32Array(1000);
    const stereo = new Sound(8000, [buffer, buffer]);
    doc.layers = [
      { name: "Audio", enabled: true, sound: stereo },
      { name: "Copy", enabled: false, sound: stereo },
    ];
    history.reset("Open");
    doc.history.commit("Same");
    expect(history.bytes()).toBe(4000);
    doc.edit("Mono to stereo", mono(250).conform(8000, 2));
    expect(history.bytes()).toBe(5000);
  });

  it("counts the sound of a state that holds no layer list", () => {
    const sound = new Sound(8000, [new Float32Array(10), new Float32Array(10)]);
    const single = new UndoHistory(
      () => ({ sound, activeIndex: 0, sel: { start: 0, end: 0 } }),
      () => {},
    );
    single.reset("Open");
    expect(single.bytes()).toBe(80);
  });

  describe("saved mark", () => {
    beforeEach(() => {
      history.reset("Open");
      doc.edit("A", mono(1));
    });

    it("follows undo and redo back to the saved state", () => {
      history.markSaved();
      expect(history.dirty).toBe(false);
      history.undo();
      expect(history.dirty).toBe(true);
      history.redo();
      expect(history.dirty).toBe(false);
    });

    it("stays dirty after a step made while a save ran", () => {
      const writing = history.current;
      doc.edit("B", mono(2));
      history.markSaved(writing);
      expect(history.dirty).toBe(true);
      history.undo();
      expect(history.dirty).toBe(false);
    });

    it("stays dirty for good once the saved state has been dropped", () => {
      history.markSaved();
      for (let i = 0; i < 100; i++) doc.edit(`Step ${i}`, mono(1));
      while (history.undo());
      expect(history.index).toBe(0);
      expect(history.dirty).toBe(true);
    });

    it("turns dirty without a step on markDirty and clean again on a save", () => {
      history.markSaved();
      const changes = doc.changes;
      history.markDirty();
      expect([history.dirty, history.states.length, doc.changes]).toEqual([true, 2, changes + 1]);
      history.markSaved();
      expect(history.dirty).toBe(false);
    });
  });

  it("remembers the selection last touched in a state, without a step or a notice", () => {
    history.reset("Open");
    doc.edit("A", mono(100), { start: 10, end: 20 });
    const changes = doc.changes;
    const touched = { start: 30, end: 40 };
    history.touchSelection(touched);
    touched.start = 0;
    expect([history.states.length, doc.changes]).toEqual([2, changes]);
    history.undo();
    history.redo();
    expect(doc.sel).toEqual({ start: 30, end: 40 });
  });

  it("ignores a touched selection before the first reset", () => {
    const fresh = new UndoHistory(history.capture, vi.fn());
    expect(() => fresh.touchSelection({ start: 1, end: 2 })).not.toThrow();
  });

  it("takes a copy of the selection when it commits", () => {
    history.reset("Open");
    doc.sel = { start: 1, end: 2 };
    history.commit("A");
    doc.sel.start = 5;
    expect(history.current?.sel).toEqual({ start: 1, end: 2 });
  });
});
