// Helpers for browser suites: build the page once with Vite into a temporary folder, serve it
// over node:http on 127.0.0.1 (a free port), and drive Debian's headless Chromium.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { build } from "vite";

export const root = resolve(__dirname, "../..");
export const outputDir = join(root, "test-output");

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".md": "text/markdown; charset=utf-8",
  ".svg": "image/svg+xml",
};

/** Builds the page into a new temporary folder and answers the folder. */
export async function buildPage(): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "wug-page-"));
  await build({
    configFile: join(root, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

/** Serves a folder's files on 127.0.0.1 at a free port. */
export async function serveFolder(folder: string): Promise<{ server: Server; url: string }> {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = normalize(join(folder, path === "/" ? "index.html" : path));
    if (!file.startsWith(folder)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      response.writeHead(200, {
        "content-type": types[extname(file)] ?? "application/octet-stream",
      });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return { server, url: `http://127.0.0.1:${port}/` };
}

/**
 * Headless Chromium. Playwright starts it with a fresh temporary profile (--user-data-dir) of its
 * own, removed when the browser closes; it refuses one passed in the arguments.
 */
export async function launchBrowser(): Promise<{ browser: Browser; close(): Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: chromiumArgs,
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

/** The built page and a browser to open it in, shared by one suite. */
export interface PageSession {
  url: string;
  browser: Browser;
  /** Opens the page in a new context; the page has finished starting when this resolves. */
  open(options?: {
    width?: number;
    height?: number;
    deviceScaleFactor?: number;
  }): Promise<{ context: BrowserContext; page: Page }>;
  close(): Promise<void>;
}

export async function startPageSession(): Promise<PageSession> {
  const folder = await buildPage();
  const { server, url } = await serveFolder(folder);
  const launched = await launchBrowser();
  return {
    url,
    browser: launched.browser,
    async open(options = {}) {
      const context = await launched.browser.newContext({
        viewport: { width: options.width ?? 1400, height: options.height ?? 860 },
        deviceScaleFactor: options.deviceScaleFactor ?? 1,
      });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(url);
      await page.waitForFunction(() => "__wugsound" in window);
      if (errors.length > 0) throw new Error(`page errors: ${errors.join("; ")}`);
      return { context, page };
    },
    async close() {
      await launched.close();
      await new Promise<void>((done) => server.close(() => done()));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** Saves a screenshot of the page into test-output/ and answers its path. */
export async function savePageScreenshot(page: Page, name: string): Promise<string> {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
