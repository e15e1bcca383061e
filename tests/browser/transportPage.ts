// The editor page with playback and recording among its start-up parts, built with the project's
// Vite configuration, served on 127.0.0.1 and opened in headless Chromium with autoplay allowed
// and Chromium's synthetic audio input.
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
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

const mainPath = join(root, "web", "main.ts");
const interfaceFile = (name: string) => JSON.stringify(join(root, "web", "interface", name));

/**
 * The page's own entry with the transport's start-up steps handed in, unless the entry does that
 * already; either way the test reaches the editor state and the shared audio context.
 */
export function withTransport(code: string): string {
  const testAccess = `
import { editor as __editor } from ${interfaceFile("editor/editorState.ts")};
import { sharedAudioContext as __sharedAudioContext } from ${interfaceFile("editor/sharedAudioContext.ts")};
window.__transport = { editor: __editor, sharedAudioContext: __sharedAudioContext };
`;
  if (code.includes("createTransport")) return code + testAccess;
  if (!code.includes("startEditor({"))
    throw new Error("The page's entry no longer calls startEditor({ … }).");
  return (
    `import { createTransport as __createTransport } from ${interfaceFile("transportParts.ts")};\n` +
    code.replace("startEditor({", "startEditor({\n  ...__createTransport().parts,") +
    testAccess
  );
}

/** Builds the page with the transport wired into its entry. */
async function buildTransportPage(): Promise<string> {
  const wire: Plugin = {
    name: "transport-entry",
    transform(code, id) {
      return id === mainPath ? withTransport(code) : null;
    },
  };
  const outDir = mkdtempSync(join(tmpdir(), "wug-transport-page-"));
  await build({
    configFile: join(root, "vite.config.ts"),
    logLevel: "warn",
    plugins: [wire],
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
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
  const outDir = await buildTransportPage();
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
    },
  };
}
