// The editor page with playback and recording started as the page's start-up would start them,
// built with the project's Vite configuration, served on 127.0.0.1 and opened in headless Chromium
// with autoplay allowed and Chromium's synthetic audio input.
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { build, type Plugin } from "vite";
import { chromiumArgs, root, serveFolder } from "./harness";

const audioArgs = [
  "--autoplay-policy=no-user-gesture-required",
  "--use-fake-ui-for-media-stream",
  "--use-fake-device-for-media-stream",
];

/** The page's entry with the transport's start-up steps and actions handed in. */
function entrySource(): string {
  const web = join(root, "web");
  return `
import { isDesktop } from ${JSON.stringify(join(web, "shell.ts"))};
import { editingParts } from ${JSON.stringify(join(web, "interface/editingParts.ts"))};
import { startEditor, whenStylesReady } from ${JSON.stringify(join(web, "interface/startup.ts"))};
import { createTransport } from ${JSON.stringify(join(web, "interface/transportParts.ts"))};
import { sharedAudioContext } from ${JSON.stringify(join(web, "interface/sharedAudioContext.ts"))};
import { editor } from ${JSON.stringify(join(web, "interface/editorState.ts"))};

document.documentElement.dataset.desktop = String(isDesktop);
const transport = createTransport();
await whenStylesReady();
startEditor({
  ...editingParts,
  ...transport.parts,
  installActions: () => {
    editingParts.installActions?.();
    transport.installTransportActions();
  },
});
window.__transport = { ...transport, sharedAudioContext, editor };
`;
}

/** Builds the page with the transport entry in place of the page's own. */
async function buildTransportPage(): Promise<{ outDir: string; workDir: string }> {
  const workDir = mkdtempSync(join(tmpdir(), "wug-transport-src-"));
  const entry = join(workDir, "entry.ts");
  writeFileSync(entry, entrySource());
  const swapEntry: Plugin = {
    name: "transport-entry",
    enforce: "pre",
    resolveId(source, importer) {
      if (importer?.endsWith("index.html") && /(^|\/)main\.ts$/.test(source)) return entry;
      return null;
    },
  };
  const outDir = mkdtempSync(join(tmpdir(), "wug-transport-page-"));
  await build({
    configFile: join(root, "vite.config.ts"),
    logLevel: "warn",
    plugins: [swapEntry],
    build: { outDir, emptyOutDir: true },
  });
  return { outDir, workDir };
}

export interface TransportSession {
  browser: Browser;
  /** The files the build emitted under assets/. */
  assets: string[];
  /** The paths the server was asked for, in order (worklet scripts included). */
  served: string[];
  open(): Promise<{ page: Page; requests: string[]; close(): Promise<void> }>;
  close(): Promise<void>;
}

export async function startTransportSession(): Promise<TransportSession> {
  const { outDir, workDir } = await buildTransportPage();
  const { server, url } = await serveFolder(outDir);
  const served: string[] = [];
  server.on("request", (request) => served.push(request.url ?? ""));
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [...chromiumArgs, ...audioArgs],
  });
  return {
    browser,
    assets: readdirSync(join(outDir, "assets")),
    served,
    async open() {
      const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
      const page = await context.newPage();
      const errors: string[] = [];
      const requests: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      page.on("request", (request) => requests.push(request.url()));
      await page.goto(url);
      await page.waitForFunction(() => "__wugsound" in window && "__transport" in window);
      if (errors.length > 0) throw new Error(`page errors: ${errors.join("; ")}`);
      return { page, requests, close: () => context.close() };
    },
    async close() {
      await browser.close();
      await new Promise<void>((done) => server.close(() => done()));
      rmSync(outDir, { recursive: true, force: true });
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
