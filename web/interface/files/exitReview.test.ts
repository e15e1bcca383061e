import { describe, expect, it } from "vitest";
import {
  installExitHandler,
  reviewBeforeExit,
  type ExitHandlerLinks,
  type ExitReviewLinks,
} from "./exitReview";

/** A document whose history is a list of states; `saved` marks the saved one. */
class Doc {
  states = [{}];
  saved: object | null;
  bitDepth = 16;
  constructor(
    readonly name: string,
    dirty = false,
  ) {
    this.saved = dirty ? null : this.states[0];
  }
  get history() {
    const current = this.states[this.states.length - 1];
    return { current, dirty: current !== this.saved };
  }
  edit() {
    this.states.push({});
  }
  save() {
    this.saved = this.history.current;
  }
}

type Answer = "save" | "discard" | "cancel";

/** The editor as the review sees it; `answers` are the discard question's answers, by name. */
function editor(docs: Doc[], answers: Record<string, Answer>, during?: (doc: Doc) => void) {
  const asked: string[] = [];
  const status: string[] = [];
  const state = {
    recording: false,
    closing: false,
    saveChain: Promise.resolve() as Promise<unknown>,
  };
  const links: ExitReviewLinks<Doc> = {
    isRecording: () => state.recording,
    isClosing: () => state.closing,
    saveChain: () => state.saveChain,
    documents: () => docs,
    async confirmDiscard(doc) {
      asked.push(doc.name);
      during?.(doc);
      const answer = answers[doc.name] ?? "cancel";
      if (answer === "save") doc.save();
      return answer !== "cancel";
    },
    showStatus: (text) => status.push(text),
  };
  return { links, asked, status, state };
}

describe("reviewBeforeExit", () => {
  it("closes at once when nothing is unsaved", async () => {
    const e = editor([new Doc("a"), new Doc("b")], {});
    expect(await reviewBeforeExit(e.links)).toBe(true);
    expect(e.asked).toEqual([]);
  });

  it("asks for every dirty document in tab order and closes when each may go", async () => {
    const e = editor([new Doc("a", true), new Doc("clean"), new Doc("b", true)], {
      a: "save",
      b: "discard",
    });
    expect(await reviewBeforeExit(e.links)).toBe(true);
    expect(e.asked).toEqual(["a", "b"]);
  });

  it("stops at the first Cancel: the window stays and later documents are not asked", async () => {
    const e = editor([new Doc("a", true), new Doc("b", true), new Doc("c", true)], {
      a: "discard",
      b: "cancel",
    });
    expect(await reviewBeforeExit(e.links)).toBe(false);
    expect(e.asked).toEqual(["a", "b"]);
    expect(e.status).toEqual([]);
  });

  it("refuses while recording, with its message, and during a tab close, silently", async () => {
    const recording = editor([new Doc("a", true)], { a: "discard" });
    recording.state.recording = true;
    expect(await reviewBeforeExit(recording.links)).toBe(false);
    expect(recording.status).toEqual(["Stop recording before exiting."]);
    const closing = editor([new Doc("a", true)], { a: "discard" });
    closing.state.closing = true;
    expect(await reviewBeforeExit(closing.links)).toBe(false);
    expect(closing.status).toEqual([]);
    expect([...recording.asked, ...closing.asked]).toEqual([]);
  });

  it("waits for the save chain before asking anything", async () => {
    const doc = new Doc("a", true);
    const e = editor([doc], {});
    let finish!: () => void;
    e.state.saveChain = new Promise<void>((done) => (finish = done)).then(() => doc.save());
    const review = reviewBeforeExit(e.links);
    await new Promise((r) => setTimeout(r, 5));
    expect(e.asked).toEqual([]);
    finish();
    // The pending save made the document clean, so there is nothing to ask.
    expect(await review).toBe(true);
    expect(e.asked).toEqual([]);
  });

  const changes: [string, (docs: Doc[]) => void][] = [
    ["an agent edits a discarded document", (docs) => docs[0].edit()],
    ["the WAV format of a discarded document changes", (docs) => (docs[0].bitDepth = 24)],
    ["a clean document becomes dirty", (docs) => docs[2].edit()],
    ["a saved document is edited again", (docs) => docs[1].edit()],
    ["a dirty document is opened", (docs) => docs.push(new Doc("queued", true))],
  ];
  it.each(changes)("keeps the window when %s during the questions", async (_, change) => {
    const docs = [new Doc("a", true), new Doc("b", true), new Doc("c"), new Doc("d", true)];
    const e = editor(docs, { a: "discard", b: "save", d: "discard" }, (doc) => {
      if (doc.name === "d") change(docs);
    });
    expect(await reviewBeforeExit(e.links)).toBe(false);
    expect(e.status).toEqual(["Review the current changes before exiting."]);
  });

  it("keeps the window when a recording starts during the questions", async () => {
    const docs = [new Doc("a", true)];
    const e = editor(docs, { a: "discard" }, () => (e.state.recording = true));
    expect(await reviewBeforeExit(e.links)).toBe(false);
    expect(e.status).toEqual(["Review the current changes before exiting."]);
  });

  it("lets the window close when a discarded document merely moved on to another tab", async () => {
    const docs = [new Doc("a", true), new Doc("b", true)];
    const e = editor(docs, { a: "discard", b: "discard" }, (doc) => {
      // A document closed meanwhile needs no answer.
      if (doc.name === "a") docs.splice(1, 1);
    });
    expect(await reviewBeforeExit(e.links)).toBe(true);
    expect(e.asked).toEqual(["a"]);
  });
});

/** Links of a desktop window: a close request the test fires and a destroy call it counts. */
function windowLinks(overrides: Partial<ExitHandlerLinks> = {}) {
  const calls = { destroyed: 0, shown: 0, closeRequest: null as null | (() => void) };
  const links: ExitHandlerLinks = {
    desktop: true,
    dialogOpen: () => false,
    async onCloseRequested(callback) {
      calls.closeRequest = callback;
    },
    async destroyWindow() {
      calls.destroyed++;
    },
    showExitItem: () => calls.shown++,
    ...overrides,
  };
  return { links, calls };
}

describe("installExitHandler", () => {
  it("in a plain browser does nothing and takes no close request", async () => {
    const { links, calls } = windowLinks({ desktop: false });
    let reviews = 0;
    const exit = installExitHandler(
      async () => (reviews++, true),
      () => {},
      links,
    );
    await exit();
    expect([reviews, calls.destroyed, calls.shown]).toEqual([0, 0, 0]);
    expect(calls.closeRequest).toBeNull();
  });

  it("destroys the window only when the review allows, and the close request runs the routine", async () => {
    const { links, calls } = windowLinks();
    let allow = false;
    const exit = installExitHandler(
      async () => allow,
      () => {},
      links,
    );
    expect(calls.shown).toBe(1);
    await exit();
    expect(calls.destroyed).toBe(0);
    allow = true;
    calls.closeRequest!();
    await new Promise((r) => setTimeout(r, 5));
    expect(calls.destroyed).toBe(1);
  });

  it("runs one review at a time and none while a dialog is open", async () => {
    let dialog = true;
    const { links, calls } = windowLinks({ dialogOpen: () => dialog });
    let reviews = 0;
    let answer!: (value: boolean) => void;
    const exit = installExitHandler(
      () => {
        reviews++;
        return new Promise<boolean>((done) => (answer = done));
      },
      () => {},
      links,
    );
    await exit();
    expect(reviews).toBe(0);
    dialog = false;
    const first = exit();
    await exit();
    expect(reviews).toBe(1);
    answer(true);
    await first;
    expect(calls.destroyed).toBe(1);
  });

  it("shows a failure of the review, the window or the subscription as Could not exit", async () => {
    const status: string[] = [];
    const { links } = windowLinks({
      onCloseRequested: () => Promise.reject(new Error("no shell")),
      destroyWindow: () => Promise.reject(new Error("window busy")),
    });
    const exit = installExitHandler(
      async () => true,
      (text) => status.push(text),
      links,
    );
    await exit();
    const failing = installExitHandler(
      () => Promise.reject(new Error("boom")),
      (text) => status.push(text),
      windowLinks().links,
    );
    await failing();
    expect(status).toEqual([
      "Could not exit: no shell",
      "Could not exit: window busy",
      "Could not exit: boom",
    ]);
  });
});
