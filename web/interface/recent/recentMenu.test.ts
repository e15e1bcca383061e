// @vitest-environment happy-dom
// Reopening a recent entry: which way back is tried, and what the status line says. The file
// flows are stand-ins here; the store under it is tested in Chromium.
import { beforeEach, describe, expect, it } from "vitest";
import type { RecentFile } from "./recentFiles";
import { createRecentMenu, type RecentMenuContext } from "./recentMenu";

interface Harness {
  statuses: string[];
  opened: { name: string; text: string; handle: unknown }[];
  context: RecentMenuContext;
}

/** File flows that read `readable` handles, fail on others, and open what they are given. */
function harness(options: { openFails?: string; opensNothing?: boolean } = {}): Harness {
  const statuses: string[] = [];
  const opened: Harness["opened"] = [];
  return {
    statuses,
    opened,
    context: {
      async readHandle(handle) {
        const record = handle as { nativePath: string; name: string };
        if (record.nativePath.startsWith("/gone/")) {
          throw new Error("No such file or directory (os error 2)");
        }
        return { file: new File(["from disk"], record.name) };
      },
      async openFile(file, handle) {
        if (options.openFails) throw new Error(options.openFails);
        if (options.opensNothing) {
          statuses.push("Stop recording before opening sounds.");
          return undefined;
        }
        opened.push({ name: file.name, text: await file.text(), handle });
        return { name: file.name };
      },
      showStatus: (text) => statuses.push(text),
      closeMenus: () => {},
      listRecentFiles: async () => [],
    },
  };
}

const kept = new TextEncoder().encode("kept bytes");
const entry = (handle: RecentFile["handle"], data: Uint8Array | null): RecentFile => ({
  time: 1,
  name: "take.wav",
  handle,
  data,
});
const here = { nativePath: "/music/take.wav", name: "take.wav" };
const gone = { nativePath: "/gone/take.wav", name: "take.wav" };

describe("reopenRecent", () => {
  it.each([
    ["a readable file, with kept bytes", entry(here, kept), "from disk", here, []],
    ["a readable file, without kept bytes", entry(here, null), "from disk", here, []],
    [
      "a gone file with kept bytes",
      entry(gone, kept),
      "kept bytes",
      null,
      ["Opened the copy of take.wav kept when it was last used"],
    ],
    [
      "a dropped file (no handle) with kept bytes",
      entry(null, kept),
      "kept bytes",
      null,
      ["Opened the copy of take.wav kept when it was last used"],
    ],
  ])("opens %s", async (_, recent, text, handle, statuses) => {
    const h = harness();
    await createRecentMenu(h.context).reopenRecent(recent);
    expect(h.opened).toEqual([{ name: "take.wav", text, handle }]);
    expect(h.statuses).toEqual(statuses);
  });

  it.each([
    [
      "a gone file without kept bytes",
      entry(gone, null),
      {},
      ["Could not reopen the file: No such file or directory (os error 2)"],
    ],
    ["no handle and no kept bytes", entry(null, null), {}, ["take.wav is no longer available"]],
    [
      "a kept copy that cannot be opened",
      entry(null, kept),
      { openFails: "This file is not a sound." },
      ["Could not open the file: This file is not a sound."],
    ],
    [
      "a kept copy while recording",
      entry(gone, kept),
      { opensNothing: true },
      ["Stop recording before opening sounds."],
    ],
  ])("reports %s", async (_, recent, options, statuses) => {
    const h = harness(options);
    await createRecentMenu(h.context).reopenRecent(recent);
    expect(h.opened).toEqual([]);
    expect(h.statuses).toEqual(statuses);
  });

  it("tries the kept copy when the read file cannot be opened", async () => {
    let calls = 0;
    const h = harness();
    const openFile = h.context.openFile;
    h.context.openFile = async (file, handle) => {
      if (calls++ === 0) throw new Error("This file is damaged.");
      return openFile(file, handle);
    };
    await createRecentMenu(h.context).reopenRecent(entry(here, kept));
    expect(h.opened).toEqual([{ name: "take.wav", text: "kept bytes", handle: null }]);
    expect(h.statuses).toEqual(["Opened the copy of take.wav kept when it was last used"]);
  });
});

describe("renderRecentList", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="recent-list" role="menu"><button>stale</button></div>';
  });

  it("shows the empty line when the list cannot be read", async () => {
    const h = harness();
    h.context.listRecentFiles = async () => [];
    await createRecentMenu(h.context).renderRecentList();
    const panel = document.getElementById("recent-list")!;
    expect(panel.innerHTML).toBe('<div class="empty">No recent sounds</div>');
  });

  it("puts names in as text, never as markup", async () => {
    const h = harness();
    const name = '<img src=x onerror="alert(1)">.wav';
    h.context.listRecentFiles = async () => [{ time: 0, name, handle: null, data: null }];
    h.context.now = () => 0;
    await createRecentMenu(h.context).renderRecentList();
    const panel = document.getElementById("recent-list")!;
    expect(panel.querySelector("img")).toBeNull();
    expect(panel.querySelector(".recent-name")?.textContent).toBe(name);
    expect(panel.querySelector("button")?.title).toBe(name);
  });

  it("closes the menus and keeps the click from the window", async () => {
    const h = harness();
    let closed = 0;
    let windowClicks = 0;
    h.context.closeMenus = () => closed++;
    h.context.listRecentFiles = async () => [entry(here, null)];
    window.addEventListener("click", () => windowClicks++);
    await createRecentMenu(h.context).renderRecentList();
    document.querySelector<HTMLButtonElement>("#recent-list button")!.click();
    await new Promise((done) => setTimeout(done, 20));
    expect([closed, windowClicks]).toEqual([1, 0]);
    expect(h.opened.map((o) => o.text)).toEqual(["from disk"]);
  });
});
