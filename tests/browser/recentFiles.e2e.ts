// The recent-files list in Chromium's real IndexedDB: the store's shape, replacement and pruning,
// kept bytes, real browser file handles (from the origin-private file system), failures, and the
// Recent submenu's entries and reopening on top of the store.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { build } from "esbuild";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser, root } from "./harness";

/**
 * The page's side. Handles are described from the test as { native: path }, { opfs: "dir/name" }
 * (a file in the origin-private file system, made on first use) or null; data as a byte count.
 */
const pageEntry = `
import { listRecentFiles, openRecentDatabase, rememberRecentFile } from "./web/interface/recent/recentStore";
import { createRecentMenu } from "./web/interface/recent/recentMenu";
import { soundFileOfBlob } from "./web/interface/editor/soundFile";

let clock = 1_000_000;
const environment = { now: () => clock };

async function opfsFile(path, size) {
  let folder = await navigator.storage.getDirectory();
  const parts = path.split("/");
  for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
  const handle = await folder.getFileHandle(parts.at(-1), { create: true });
  if (size !== undefined) {
    const writable = await handle.createWritable();
    await writable.write(bytes(size, 7));
    await writable.close();
  }
  return handle;
}

async function removeOpfsFile(path) {
  let folder = await navigator.storage.getDirectory();
  const parts = path.split("/");
  for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part);
  await folder.removeEntry(parts.at(-1));
}

function bytes(size, seed) {
  const data = new Uint8Array(size);
  for (let i = 0; i < Math.min(size, 1024); i++) data[i] = (seed + i) & 255;
  return data;
}

async function makeHandle(spec) {
  if (!spec) return null;
  if (spec.native) return { nativePath: spec.native, name: spec.native.split("/").at(-1) };
  if (spec.opfs) return opfsFile(spec.opfs);
  if (spec.uncloneable) return { name: "x", isSameEntry: async () => false };
  return null;
}

function describeHandle(handle) {
  if (!handle) return null;
  if (typeof handle.nativePath === "string") return { nativePath: handle.nativePath, name: handle.name, keys: Object.keys(handle).sort() };
  if (typeof FileSystemFileHandle !== "undefined" && handle instanceof FileSystemFileHandle) return { browser: handle.name };
  return { other: Object.keys(handle) };
}

async function summary() {
  return (await listRecentFiles(environment)).map((entry) => ({
    time: entry.time,
    name: entry.name,
    handle: describeHandle(entry.handle),
    size: entry.data ? entry.data.byteLength : null,
    isBytes: entry.data ? entry.data instanceof Uint8Array : null,
    head: entry.data ? Array.from(entry.data.subarray(0, 3)) : null,
  }));
}

const statuses = [];
const opened = [];
const menu = createRecentMenu({
  listRecentFiles: () => listRecentFiles(environment),
  now: () => clock,
  // Stand-ins for the file flows: a browser handle is read after a permission check, and opening
  // a file remembers it, as opening does.
  async readHandle(handle) {
    if ((await handle.queryPermission({ mode: "read" })) !== "granted") throw new Error("Permission to read the file was refused");
    return { file: soundFileOfBlob(await handle.getFile()) };
  },
  async openFile(file, handle) {
    const data = await file.bytes();
    opened.push({ name: file.name, size: data.byteLength, head: Array.from(data.subarray(0, 3)), handle: describeHandle(handle) });
    await rememberRecentFile({ name: file.name, handle, data }, environment);
    return { name: file.name };
  },
  showStatus: (text) => statuses.push(text),
  closeMenus: () => statuses.push("(menus closed)"),
});

window.recentTest = {
  setClock(time) { clock = time; },
  async remember(name, handleSpec, size) {
    const handle = await makeHandle(handleSpec);
    const data = size === null || size === undefined ? undefined : bytes(size, name.length);
    await rememberRecentFile({ name, handle, data }, environment);
  },
  summary,
  async rememberAtOnce(names) {
    const ticking = { now: () => ++clock };
    await Promise.all(names.map((name) => rememberRecentFile({ name }, ticking)));
  },
  async schema() {
    const database = await openRecentDatabase();
    const transaction = database.transaction("recent-files", "readonly");
    const store = transaction.objectStore("recent-files");
    const keys = await new Promise((done) => { const r = store.getAllKeys(); r.onsuccess = () => done(r.result); });
    const result = { name: database.name, version: database.version, stores: Array.from(database.objectStoreNames), keyPath: store.keyPath, keys };
    database.close();
    return result;
  },
  async sameAsStored(path) {
    const [entry] = await listRecentFiles(environment);
    return entry.handle.isSameEntry(await opfsFile(path));
  },
  opfsFile: (path, size) => opfsFile(path, size).then(() => undefined),
  removeOpfsFile,
  async rememberOpfs(name, path, dataSize) {
    const handle = await opfsFile(path);
    await rememberRecentFile({ name, handle, data: dataSize === null ? null : bytes(dataSize, 7) }, environment);
  },
  async raiseVersion() {
    await new Promise((done, fail) => {
      const request = indexedDB.open("wugsound", 2);
      request.onsuccess = () => { request.result.close(); done(); };
      request.onerror = () => fail(request.error);
    });
  },
  async render() {
    await menu.renderRecentList();
    const panel = document.getElementById("recent-list");
    return Array.from(panel.children).map((child) => ({
      tag: child.tagName.toLowerCase(),
      className: child.className,
      role: child.getAttribute("role"),
      title: child.getAttribute("title"),
      name: child.querySelector(".recent-name")?.textContent ?? null,
      when: child.querySelector(".when")?.textContent ?? null,
      text: child.textContent,
    }));
  },
  async clickEntry(index) {
    statuses.length = 0;
    document.getElementById("recent-list").children[index].click();
    // The click closes the menus at once and reports the reopening when it has finished.
    for (let i = 0; i < 300 && statuses.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
  },
  async reopenFirst() {
    const [entry] = await listRecentFiles(environment);
    await menu.reopenRecent(entry);
  },
  windowClicks: () => windowClicks,
  log: () => ({ statuses: statuses.splice(0), opened: opened.splice(0) }),
};
let windowClicks = 0;
window.addEventListener("click", () => windowClicks++);
`;

interface Entry {
  time: number;
  name: string;
  handle: { nativePath?: string; name?: string; keys?: string[]; browser?: string } | null;
  size: number | null;
  isBytes: boolean | null;
  head: number[] | null;
}

interface MenuItem {
  tag: string;
  className: string;
  role: string | null;
  title: string | null;
  name: string | null;
  when: string | null;
  text: string;
}

let server: Server;
let url: string;
let closeBrowser: () => Promise<void>;
let browserContext: () => Promise<BrowserContext>;
let context: BrowserContext;
let page: Page;

type Api = Record<string, (...args: never[]) => unknown>;

/** Runs one of the page's test functions. */
function call<T>(name: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    ([name, args]) => {
      const api = (window as unknown as { recentTest: Api }).recentTest;
      return (api[name as string] as (...a: unknown[]) => unknown)(...(args as unknown[]));
    },
    [name, args] as const,
  ) as Promise<T>;
}

const remember = (name: string, handle: object | null = null, size: number | null = null) =>
  call<void>("remember", name, handle, size);
const setClock = (time: number) => call<void>("setClock", time);
const entries = () => call<Entry[]>("summary");
const log = () =>
  call<{
    statuses: string[];
    opened: { name: string; size: number; head: number[]; handle: Entry["handle"] }[];
  }>("log");

beforeAll(async () => {
  const bundle = await build({
    stdin: { contents: pageEntry, resolveDir: root, loader: "ts" },
    bundle: true,
    format: "esm",
    target: "es2022",
    write: false,
  });
  const script = bundle.outputFiles[0].contents;
  server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    if (path === "/") {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(
        '<!doctype html><meta charset="utf-8"><div id="recent-list" role="menu"></div>' +
          '<script type="module" src="/recent.js"></script>',
      );
    } else if (path === "/recent.js") {
      response.writeHead(200, { "content-type": "text/javascript" });
      response.end(script);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  const launched = await launchBrowser();
  closeBrowser = launched.close;
  browserContext = () => launched.browser.newContext();
});

afterAll(async () => {
  await closeBrowser?.();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
});

// Each test starts with an empty profile: a new context has its own IndexedDB and file system.
beforeEach(async () => {
  context = await browserContext();
  page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => "recentTest" in window);
});

afterEach(async () => {
  await context?.close();
});

describe("recent files store in IndexedDB", () => {
  it("creates database wugsound, version 1, with the store recent-files keyed by time", async () => {
    await setClock(1234);
    await remember("a.wav");
    expect(await call("schema")).toEqual({
      name: "wugsound",
      version: 1,
      stores: ["recent-files"],
      keyPath: "time",
      keys: [1234],
    });
  });

  it("keeps 8 entries newest first; a ninth file drops the oldest", async () => {
    for (let i = 0; i < 9; i++) {
      await setClock(1000 + i);
      await remember(`take${i}.wav`);
    }
    const list = await entries();
    expect(list.map((e) => e.name)).toEqual([8, 7, 6, 5, 4, 3, 2, 1].map((i) => `take${i}.wav`));
    expect(list.map((e) => e.time)).toEqual([1008, 1007, 1006, 1005, 1004, 1003, 1002, 1001]);
  });

  it("moves a file that is remembered again to the top without a second entry", async () => {
    for (let i = 0; i < 8; i++) {
      await setClock(1000 + i);
      await remember(`take${i}.wav`);
    }
    await setClock(2000);
    await remember("take2.wav");
    const list = await entries();
    expect(list).toHaveLength(8);
    expect(list[0]).toMatchObject({ name: "take2.wav", time: 2000 });
    expect(list.filter((e) => e.name === "take2.wav")).toHaveLength(1);
    expect(list.at(-1)?.name).toBe("take0.wav");
  });

  it("counts equal native paths as one file and paths that differ in letter case as two", async () => {
    await setClock(1);
    await remember("take.wav", { native: "/music/take.wav" });
    await setClock(2);
    await remember("take.WAV", { native: "/music/take.WAV" });
    await setClock(3);
    await remember("take.wav", { native: "/music/take.wav" });
    const list = await entries();
    expect(list.map((e) => [e.name, e.handle?.nativePath])).toEqual([
      ["take.wav", "/music/take.wav"],
      ["take.WAV", "/music/take.WAV"],
    ]);
    expect(list[1].handle?.keys).toEqual(["name", "nativePath"]);
  });

  it("replaces by name, in letter case, when there is no handle", async () => {
    await setClock(1);
    await remember("drop.wav", null, 100);
    await setClock(2);
    await remember("drop.wav", null, 200);
    await setClock(3);
    await remember("Drop.wav", null, 300);
    expect((await entries()).map((e) => [e.name, e.size])).toEqual([
      ["Drop.wav", 300],
      ["drop.wav", 200],
    ]);
  });

  it("keeps bytes up to 32 MiB and only the handle beyond", async () => {
    await setClock(1);
    await remember("small.wav", null, 5);
    await setClock(2);
    await remember("limit.wav", null, 33_554_432);
    await setClock(3);
    await remember("big.wav", { native: "/m/big.wav" }, 40 * 1024 * 1024);
    const list = await entries();
    expect(list.map((e) => [e.name, e.size, e.isBytes])).toEqual([
      ["big.wav", null, null],
      ["limit.wav", 33_554_432, true],
      ["small.wav", 5, true],
    ]);
    expect(list[2].head).toEqual([9, 10, 11]);
    expect(list[0].handle?.nativePath).toBe("/m/big.wav");
  });

  it("lets the later of two entries written in the same millisecond replace the earlier", async () => {
    await setClock(500);
    await remember("first.wav");
    await remember("second.wav");
    expect((await entries()).map((e) => [e.time, e.name])).toEqual([[500, "second.wav"]]);
  });

  it("keeps at most 8 entries when many files are remembered at once", async () => {
    const names = Array.from({ length: 11 }, (_, i) => `take${i}.wav`);
    await call("rememberAtOnce", names);
    expect((await entries()).map((e) => e.name)).toEqual(names.slice(3).reverse());
  });

  it("keeps one entry for a file remembered twice at once", async () => {
    await call("rememberAtOnce", ["a.wav", "b.wav", "a.wav"]);
    expect((await entries()).map((e) => e.name)).toEqual(["a.wav", "b.wav"]);
  });

  it("stores browser file handles and tells their files apart by entry, not by name", async () => {
    await setClock(1);
    await remember("take.wav", { opfs: "a/take.wav" });
    await setClock(2);
    await remember("take.wav", { opfs: "b/take.wav" });
    expect((await entries()).map((e) => e.handle?.browser)).toEqual(["take.wav", "take.wav"]);
    await setClock(3);
    await remember("renamed.wav", { opfs: "a/take.wav" });
    const list = await entries();
    expect(list.map((e) => e.name)).toEqual(["renamed.wav", "take.wav"]);
    expect(await call("sameAsStored", "a/take.wav")).toBe(true);
    expect(await call("sameAsStored", "b/take.wav")).toBe(false);
  });

  it("leaves the list as it was when the new entry cannot be stored", async () => {
    await setClock(1);
    await remember("a.wav", null, 3);
    await setClock(2);
    // Same name, a handle that IndexedDB cannot keep: the old entry must not be deleted alone.
    await remember("a.wav", { uncloneable: true }, 4);
    expect((await entries()).map((e) => [e.time, e.name, e.size])).toEqual([[1, "a.wav", 3]]);
  });

  it("lists nothing and remembers nothing when the database cannot be opened", async () => {
    await setClock(1);
    await remember("a.wav");
    await call("raiseVersion");
    expect(await entries()).toEqual([]);
    await remember("b.wav");
    expect(await entries()).toEqual([]);
  });
});

describe("Recent submenu over the store", () => {
  it("shows one element saying there is nothing to reopen", async () => {
    expect(await call<MenuItem[]>("render")).toEqual([
      {
        tag: "div",
        className: "empty",
        role: null,
        title: null,
        name: null,
        when: null,
        text: "No recent sounds",
      },
    ]);
  });

  it("shows one menu item per entry, newest first, with path tooltips and ages", async () => {
    const now = 1_800_000_000_000;
    await setClock(now - 25 * 3_600_000);
    await remember("old.wav");
    await setClock(now - 61_000);
    await remember("Take.wav", { native: "/Music/Take.wav" });
    await setClock(now - 59_000);
    await remember("fresh.wugs");
    await setClock(now);
    expect(await call<MenuItem[]>("render")).toEqual([
      {
        tag: "button",
        className: "",
        role: "menuitem",
        title: "fresh.wugs",
        name: "fresh.wugs",
        when: "now",
        text: "fresh.wugsnow",
      },
      {
        tag: "button",
        className: "",
        role: "menuitem",
        title: "/Music/Take.wav",
        name: "Take.wav",
        when: "1m ago",
        text: "Take.wav1m ago",
      },
      {
        tag: "button",
        className: "",
        role: "menuitem",
        title: "old.wav",
        name: "old.wav",
        when: "1d ago",
        text: "old.wav1d ago",
      },
    ]);
  });

  it("reopens a dropped file from its kept bytes and moves it to the top", async () => {
    await setClock(1);
    await remember("dropped.wav", null, 6);
    await setClock(2);
    await remember("other.wav");
    await setClock(3);
    await call("render");
    await call("clickEntry", 1);
    const { statuses, opened } = await log();
    expect(statuses).toEqual([
      "(menus closed)",
      "Opened the copy of dropped.wav kept when it was last used",
    ]);
    expect(opened).toEqual([{ name: "dropped.wav", size: 6, head: [11, 12, 13], handle: null }]);
    expect(await call("windowClicks")).toBe(0);
    expect((await entries()).map((e) => [e.time, e.name, e.size])).toEqual([
      [3, "dropped.wav", 6],
      [2, "other.wav", null],
    ]);
  });

  it("reopens a file through its browser handle", async () => {
    await call("opfsFile", "music/take.wav", 10);
    await setClock(1);
    await call("rememberOpfs", "take.wav", "music/take.wav", null);
    await setClock(2);
    await call("reopenFirst");
    const { statuses, opened } = await log();
    expect(statuses).toEqual([]);
    expect(opened).toEqual([
      { name: "take.wav", size: 10, head: [7, 8, 9], handle: { browser: "take.wav" } },
    ]);
    expect((await entries()).map((e) => [e.time, e.name, e.size])).toEqual([[2, "take.wav", 10]]);
  });

  it("reports the read error for a gone file kept without bytes", async () => {
    await call("opfsFile", "music/big.wav", 40 * 1024 * 1024);
    await setClock(1);
    await call("rememberOpfs", "big.wav", "music/big.wav", 40 * 1024 * 1024);
    expect((await entries())[0].size).toBeNull();
    await call("removeOpfsFile", "music/big.wav");
    await call("reopenFirst");
    const { statuses, opened } = await log();
    expect(opened).toEqual([]);
    expect(statuses).toHaveLength(1);
    expect(statuses[0]).toMatch(/^Could not reopen the file: \S.*/);
    expect(statuses[0]).not.toMatch(/undefined|\[object/);
  });

  it("falls back to the kept bytes when the file is gone", async () => {
    await call("opfsFile", "music/small.wav", 4);
    await setClock(1);
    await call("rememberOpfs", "small.wav", "music/small.wav", 4);
    await call("removeOpfsFile", "music/small.wav");
    await setClock(2);
    await call("reopenFirst");
    const { statuses, opened } = await log();
    expect(opened).toEqual([{ name: "small.wav", size: 4, head: [7, 8, 9], handle: null }]);
    expect(statuses).toEqual(["Opened the copy of small.wav kept when it was last used"]);
    // Opened without a handle, the copy is remembered by name, bytes and all, in place of the old entry.
    expect((await entries()).map((e) => [e.time, e.name, e.size, e.handle])).toEqual([
      [2, "small.wav", 4, null],
    ]);
  });
});
