// The editor page in Chromium with the recent-files list, the update check and the donation link
// started as the page starts them: the real markup and styles, the real file flows and IndexedDB.
// The update feed's address is answered by the test (Playwright routing); nothing leaves the
// machine.
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { build } from "esbuild";
import type { BrowserContext, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Sound } from "../../web/engine/sound";
import { writeWav } from "../../web/formats/wavWriter";
import { launchBrowser, root } from "./harness";

// The menus get the Recent list, and start-up sets up the Help menu's update and donation flows.
const pageEntry = `
import { updateActionStates, setupActions } from "./web/interface/commands/actions";
import { setupKeyboard } from "./web/interface/commands/keyboard";
import { setupMenus } from "./web/interface/commands/menus";
import { setupDialogMnemonics } from "./web/interface/commands/mnemonics";
import { fileParts } from "./web/interface/files/fileParts";
import { installRecentFiles } from "./web/interface/recent/recentParts";
import { updateParts } from "./web/interface/updates/updateParts";
import { startEditor, whenStylesReady } from "./web/interface/editor/startup";

await whenStylesReady();
startEditor({
  setupMenus: () => {
    setupMenus({ updateActionStates, renderRecentList: installRecentFiles() });
    setupDialogMnemonics();
  },
  installActions: setupActions,
  setupShortcuts: setupKeyboard,
  ...fileParts,
  ...updateParts,
});
`;

const feedUrl = "https://wugsound.app/api/updates/";

let server: Server;
let url: string;
let closeBrowser: () => Promise<void>;
let newContext: () => Promise<BrowserContext>;
let context: BrowserContext;
let page: Page;
let feedRequests: string[];

function wavBytes(frames: number): number[] {
  const data = new Float32Array(frames).map((_, i) => Math.sin(i / 10) * 0.5);
  return Array.from(writeWav(new Sound(8000, [data]), 16));
}

beforeAll(async () => {
  const bundle = await build({
    stdin: { contents: pageEntry, resolveDir: root, loader: "ts" },
    bundle: true,
    format: "esm",
    target: "es2022",
    write: false,
  });
  const script = bundle.outputFiles[0].contents;
  const html = readFileSync(join(root, "web/index.html"), "utf8").replace(
    '<script type="module" src="./main.ts"></script>',
    '<script type="module" src="./page.js"></script>',
  );
  const styles = readFileSync(join(root, "web/interface/styles.css"));
  server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const files: Record<string, [string, string | Uint8Array]> = {
      "/": ["text/html; charset=utf-8", html],
      "/page.js": ["text/javascript", script],
      "/interface/styles.css": ["text/css", styles],
    };
    const file = files[path];
    if (file) response.writeHead(200, { "content-type": file[0] }).end(file[1]);
    else response.writeHead(404).end();
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  const launched = await launchBrowser();
  closeBrowser = launched.close;
  newContext = () => launched.browser.newContext({ viewport: { width: 1400, height: 860 } });
});

afterAll(async () => {
  await closeBrowser?.();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
});

beforeEach(async () => {
  context = await newContext();
  feedRequests = [];
  // Any request that leaves 127.0.0.1 is refused unless a test answers it.
  await context.route(
    (address) => address.hostname !== "127.0.0.1",
    (route) => {
      if (route.request().url() === feedUrl) feedRequests.push(route.request().method());
      return route.abort();
    },
  );
  page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForFunction(() => "__wugsound" in window);
  expect(errors).toEqual([]);
});

afterEach(async () => {
  await context?.close();
});

const status = () => page.locator("#status-msg").textContent();
const tabCount = () => page.locator("#sound-tabs .sound-tab").count();

async function openRecent(): Promise<void> {
  await page.locator(".menu-btn", { hasText: "File" }).click();
  await page.locator("#recent-trigger").hover();
  await page.waitForFunction(() =>
    document.querySelector(".recent-submenu")?.classList.contains("open"),
  );
}

async function recentEntries(): Promise<string[]> {
  await page.waitForFunction(() => document.querySelector("#recent-list")?.children.length);
  return page.locator("#recent-list > *").allTextContents();
}

async function openBytes(name: string, frames: number): Promise<void> {
  await page.evaluate(
    ([bytes, name]) =>
      (window as any).__wugsound.openBytes(new Uint8Array(bytes as number[]), name),
    [wavBytes(frames), name] as const,
  );
}

describe("Recent submenu on the page", () => {
  it("says there is nothing yet, then offers an opened file and reopens its kept copy", async () => {
    await openRecent();
    expect(await recentEntries()).toEqual(["No recent sounds"]);
    // The pointer gave the trigger the focus: Escape closes the submenu, a second one the menu.
    await page.keyboard.press("Escape");
    expect(await page.locator(".menu.open").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.locator(".menu.open").count()).toBe(0);

    await openBytes("take.wav", 800);
    await openBytes("second.wav", 400);
    expect(await tabCount()).toBe(3);
    await openRecent();
    await page.waitForFunction(
      () => document.querySelectorAll("#recent-list button[role=menuitem]").length === 2,
    );
    expect(await recentEntries()).toEqual(["second.wavnow", "take.wavnow"]);
    expect(await page.locator("#recent-list button").nth(1).getAttribute("title")).toBe("take.wav");

    await page.locator("#recent-list button", { hasText: "take.wav" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".sound-tab").length === 4);
    await expect.poll(status).toBe("Opened the copy of take.wav kept when it was last used");
    expect(await page.locator(".menu.open").count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__wugsound.sound.length)).toBe(800);

    // The list survives a reload; the reopened file is on top, once.
    await page.reload();
    await page.waitForFunction(() => "__wugsound" in window);
    await openRecent();
    await page.waitForFunction(
      () => document.querySelector("#recent-list .recent-name")?.textContent === "take.wav",
    );
    expect(await page.locator("#recent-list .recent-name").allTextContents()).toEqual([
      "take.wav",
      "second.wav",
    ]);
  });
});

describe("Help menu on the page", () => {
  async function help(item: string): Promise<void> {
    await page.locator(".menu-btn", { hasText: "Help" }).click();
    await page.locator(`[data-action="${item}"]`).click();
  }

  it("shows that update checks belong to the Windows app, without reading the feed", async () => {
    await help("check-updates");
    await expect
      .poll(() => page.locator("#updates-status").textContent())
      .toBe("Update checks are available in the Windows desktop app.");
    expect(
      await page.locator("#updates-dialog").evaluate((d) => (d as HTMLDialogElement).open),
    ).toBe(true);
    expect(await page.locator("#updates-current").textContent()).toBe(
      "Installed: Wug Sound 0.1.4 (7)",
    );
    expect(await page.locator("#updates-dialog").getAttribute("aria-busy")).toBe("false");
    await page.locator("#updates-close").click();
    expect(feedRequests).toEqual([]);
  });

  async function answerFeed(fulfil: (route: Route) => Promise<void>): Promise<void> {
    await context.route(feedUrl, (route) => {
      feedRequests.push(route.request().method());
      return fulfil(route);
    });
  }

  it("opens the feed's donation address in a new browsing context", async () => {
    await answerFeed((route) =>
      route.fulfill({
        status: 200,
        headers: { "content-type": "application/json", "access-control-allow-origin": "*" },
        body: JSON.stringify({ schema_version: 1, donation_url: "https://Tips.example/wug" }),
      }),
    );
    await context.route("https://tips.example/wug", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<p>thanks</p>" }),
    );
    const popup = context.waitForEvent("page");
    await help("donate");
    const opened = await popup;
    expect(opened.url()).toBe("https://tips.example/wug");
    expect(await opened.evaluate(() => window.opener)).toBeNull();
    expect(feedRequests).toEqual(["GET"]);
  });

  it.each([
    [
      "a plain http address",
      { status: 200, body: '{"schema_version":1,"donation_url":"http://tips.example/"}' },
    ],
    ["a server error", { status: 500, body: "{}" }],
  ])("reports one text on %s", async (_, answer) => {
    // (A redirected feed is refused too; Playwright cannot hand a redirect to fetch, so that is
    // tested against a local server in web/interface/feedRequest.test.ts.)
    await answerFeed((route) =>
      route.fulfill({
        ...answer,
        headers: {
          "content-type": "application/json",
          "access-control-allow-origin": "*",
        },
      }),
    );
    await help("donate");
    await expect
      .poll(status)
      .toBe("Could not open the donation page. Check your internet connection and try again.");
    expect(context.pages()).toHaveLength(1);
  });
});
