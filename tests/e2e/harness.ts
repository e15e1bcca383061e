// Helpers for end-to-end tests that run the real program. The suites run under xvfb-run (see
// scripts/test.sh), so DISPLAY is set and windows really open.
import {
  execFile,
  spawn,
  spawnSync,
  type ChildProcess,
  type SpawnSyncReturns,
} from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Stream } from "node:stream";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ReadBuffer, serializeMessage } from "@modelcontextprotocol/sdk/shared/stdio.js";
import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import { afterAll, afterEach, expect } from "vitest";
import { Sound } from "../../web/engine/sound";
import { writeWav } from "../../web/formats/wavWriter";
import { headlessEnv, probe, probeWithoutExtension, root } from "../headless.mjs";

export { headlessEnv, probe, probeWithoutExtension, root };
export const program = join(root, "build/wugsound");
export const outputDir = join(root, "test-output");

// GTK and GLib report a broken precondition (an event sent to a widget that is not realized, a
// null object) as a line with "CRITICAL" on standard error (Gtk-CRITICAL, GLib-GObject-CRITICAL,
// …) and go on, in a state nobody meant. The standard error of every program the tests start is
// read for such lines, and the test during which one is printed fails with them.
const criticalLines: string[] = [];

/** Notes the lines with "CRITICAL" of a program's whole standard error. */
export function noteCriticalLines(text: string): void {
  for (const line of text.split("\n")) if (line.includes("CRITICAL")) criticalLines.push(line);
}

/** Reads a program's standard error, as it arrives, for lines with "CRITICAL". */
export function watchStderr(stream: Stream | null | undefined): void {
  let partial = "";
  stream?.on("data", (chunk: Buffer) => {
    const text = partial + chunk.toString();
    const end = text.lastIndexOf("\n") + 1;
    noteCriticalLines(text.slice(0, end));
    partial = text.slice(end);
  });
  stream?.on("end", () => noteCriticalLines(partial));
}

function reportCriticalLines(): void {
  expect(criticalLines.splice(0), "lines with CRITICAL on a program's standard error").toEqual([]);
}
afterEach(reportCriticalLines);
// What programs ended by the file's last hooks printed last arrives a moment later.
afterAll(async () => {
  await sleep(200);
  reportCriticalLines();
});

/** Runs the program to completion with the given arguments. */
export function runProgram(
  args: string[],
  options: { env?: Record<string, string | undefined>; cwd?: string; timeout?: number } = {},
): SpawnSyncReturns<Buffer> {
  const result = spawnSync(program, args, {
    env: headlessEnv(options.env),
    cwd: options.cwd,
    timeout: options.timeout ?? 30000,
  });
  noteCriticalLines(result.stderr.toString());
  return result;
}

/** Starts the program and returns the child, its standard error watched; the caller ends it. */
export function startProgram(
  args: string[],
  options: { env?: Record<string, string | undefined>; cwd?: string } = {},
): ChildProcess {
  const child = spawn(program, args, {
    env: headlessEnv(options.env),
    cwd: options.cwd,
    stdio: ["pipe", "pipe", "pipe"],
  });
  watchStderr(child.stderr);
  return child;
}

/**
 * Starts the program with `args` (MCP on standard input/output) and connects the MCP SDK's client
 * to it, as an agent would; the caller closes the client, which ends the program. Its standard
 * error is watched, and shown among the tests' own unless `stderr` is "pipe".
 */
export async function connectEditor(
  clientName: string,
  args: string[] = ["--mcp"],
  options: { env?: Record<string, string | undefined>; stderr?: "pipe" | "inherit" } = {},
): Promise<Client> {
  const transport = new StdioClientTransport({
    command: program,
    args,
    env: headlessEnv(options.env) as Record<string, string>,
    stderr: "pipe",
  });
  watchStderr(transport.stderr);
  if (options.stderr !== "pipe") transport.stderr?.pipe(process.stderr);
  const client = new Client({ name: clientName, version: "1.0.0" });
  await client.connect(transport);
  return client;
}

/**
 * Connects the MCP SDK's client to a program started with `startProgram(["--mcp", ...])`, over its
 * standard input and output. Unlike the SDK's own stdio transport, which ends a program that does
 * not stop on its own, closing this client only ends the program's input: the caller sees how the
 * program itself ends (with `exited`).
 */
export async function connectToProgram(child: ChildProcess, clientName: string): Promise<Client> {
  const transport: Transport = {
    async start() {
      const buffer = new ReadBuffer();
      child.stdout!.on("data", (chunk: Buffer) => {
        buffer.append(chunk);
        for (let message = buffer.readMessage(); message; message = buffer.readMessage())
          transport.onmessage?.(message);
      });
      child.once("exit", () => transport.onclose?.());
    },
    async send(message) {
      child.stdin!.write(serializeMessage(message));
    },
    async close() {
      child.stdin!.end();
    },
  };
  const client = new Client({ name: clientName, version: "1.0.0" });
  await client.connect(transport);
  return client;
}

/** Calls a tool that must succeed and answers its value, the JSON of its one text. */
export async function callTool<T>(
  client: Client,
  name: string,
  args: Record<string, unknown> = {},
  timeout?: number,
): Promise<T> {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout });
  const text = (result.content as Array<{ text: string }>)[0].text;
  if (result.isError) throw new Error(`${name}: ${text}`);
  return JSON.parse(text) as T;
}

/** A new temporary folder, removed with all it holds after the test file's last test. */
export function temporaryFolder(prefix: string): string {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

/** Writes a 440 Hz stereo tone at half scale, 44.1 kHz, as a 16-bit WAV file; answers its path. */
export function toneWav(folder: string, name: string, seconds = 1): string {
  const rate = 44100;
  const data = Float32Array.from(
    { length: Math.round(rate * seconds) },
    (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate),
  );
  const path = join(folder, name);
  writeFileSync(path, writeWav(new Sound(rate, [data, data]), 16));
  return path;
}

export const editorWindowTitle = "Wug Sound$";

/** Gives a window the focus and presses keys in it (xdotool's key names), as a user would. */
export function keys(id: string, ...names: string[]): void {
  spawnSync("xdotool", ["windowfocus", "--sync", id]);
  spawnSync("xdotool", ["key", "--clearmodifiers", ...names]);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** Waits for a top-level window whose title matches (an extended regular expression, whole title
 * unless anchored otherwise); returns its X id. The editor's window is named after its document,
 * "Untitled — Wug Sound", so `editorWindowTitle` matches any of them. */
export async function waitForWindow(title: string, timeoutMs = 20000): Promise<string> {
  const until = Date.now() + timeoutMs;
  const pattern = title.startsWith("^") || title.endsWith("$") ? title : `^${title}$`;
  while (Date.now() < until) {
    const found = spawnSync("xdotool", ["search", "--name", pattern]);
    const id = found.stdout.toString().trim().split("\n")[0];
    if (id) return id;
    await sleep(100);
  }
  throw new Error(`no window titled ${title}`);
}

/**
 * Waits for the window of the sound `name` (named on the command line), gives the page `settleMs`
 * to take it in, then selects all of it and deletes it, and waits until the title marks the unsaved
 * change; answers the window's X id.
 */
export async function windowWithUnsavedChange(name: string, settleMs: number): Promise<string> {
  const id = await waitForWindow(`${name} — Wug Sound`);
  await sleep(settleMs);
  keys(id, "ctrl+a", "Delete");
  await waitForWindow(`• ${name} — Wug Sound`);
  return id;
}

/**
 * Answers a native file dialog titled `title` with Return, after typing `name` (a name or a whole
 * path) over the proposed one when given; `shot` names a screenshot of the dialog taken first.
 */
export async function answerFileDialog(
  title: string,
  { name, shot }: { name?: string; shot?: string } = {},
): Promise<void> {
  const dialog = await waitForWindow(title);
  await sleep(800);
  if (shot) screenshot(shot);
  if (name) {
    keys(dialog, "ctrl+a");
    spawnSync("xdotool", ["type", "--delay", "20", name]);
    await sleep(300);
  }
  spawnSync("xdotool", ["key", "--clearmodifiers", "Return"]);
}

/** Saves a picture of the whole screen into test-output/ and returns its path. */
export function screenshot(name: string): string {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, `${name}.png`);
  spawnSync("import", ["-window", "root", file]);
  return file;
}

/**
 * Screenshots the bottom strip of a window, where the status line is, at most `stripWidth` wide,
 * into `file`.
 */
export function shootStatus(id: string, file: string, stripWidth = 800): void {
  const { x, y, width, height } = windowGeometry(id);
  const strip = `${Math.min(width, stripWidth)}x40+${x}+${y + height - 40}`;
  spawnSync("import", ["-window", "root", "-crop", strip, "+repage", file]);
}

/** The commands that read a status strip by OCR: enlarged and turned dark on light first. */
function statusReading(file: string): [string, string[]][] {
  const prepared = file.replace(/\.png$/, "-ocr.png");
  return [
    ["convert", [file, "-resize", "300%", "-negate", "-colorspace", "Gray", prepared]],
    ["tesseract", [prepared, "-", "--psm", "7"]],
  ];
}

/** The text of a status strip, by OCR. */
export function readStatus(file: string): string {
  return statusReading(file)
    .map(([command, args]) => spawnSync(command, args).stdout.toString())
    .at(-1)!
    .trim();
}

/** The text of a status strip, by OCR, read while the caller goes on. */
async function readStatusAside(file: string): Promise<string> {
  let text = "";
  for (const [command, args] of statusReading(file)) {
    text = await new Promise((done) => execFile(command, args, (_, stdout) => done(stdout)));
  }
  return text.trim();
}

/**
 * Watches the status strip of window `id` until it reads `wanted`, for at most `timeoutMs`: shots
 * (files `${prefix}-N.png`) come every 100 ms while OCR, slow and slower on a loaded machine,
 * reads the latest on the side, so a message that passes in 2.5 s is not missed between readings.
 * Answers the last text read and when, from the start, the first shot that shows `wanted` was
 * taken (null when none did).
 */
export async function watchStatus(
  id: string,
  prefix: string,
  wanted: string,
  timeoutMs = 60000,
): Promise<{ text: string; at: number | null }> {
  const began = Date.now();
  const shots: { file: string; at: number }[] = [];
  let text = "";
  let read = -1; // the shot last read
  let missed = -1; // the last shot read that does not show `wanted`
  let reading: Promise<void> | undefined;
  while (!text.includes(wanted) && Date.now() - began < timeoutMs) {
    const index = shots.length;
    shots.push({ file: `${prefix}-${index}.png`, at: Date.now() - began });
    shootStatus(id, shots[index].file, 1600);
    reading ??= readStatusAside(shots[index].file).then((seen) => {
      [text, read, reading] = [seen, index, undefined];
      if (!seen.includes(wanted)) missed = index;
    });
    await sleep(100);
  }
  await reading;
  if (!text.includes(wanted)) return { text, at: null };
  // The message stays in place while it shows: the first shot of it lies after the last miss.
  let [low, high] = [missed + 1, read];
  while (low < high) {
    const middle = Math.floor((low + high) / 2);
    if (readStatus(shots[middle].file).includes(wanted)) high = middle;
    else low = middle + 1;
  }
  return { text, at: shots[high].at };
}

/** Resolves with the exit code (or the signal name) once the child has ended. */
export function exited(child: ChildProcess, timeoutMs = 20000): Promise<number | string> {
  return new Promise((resolvePromise, reject) => {
    if (child.exitCode !== null) return resolvePromise(child.exitCode);
    const timer = setTimeout(() => reject(new Error("the program did not end")), timeoutMs);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      resolvePromise(code ?? signal ?? "unknown");
    });
  });
}

/** Pixel counts of a picture's colours within a region ("WxH+X+Y"), keyed by "#rrggbb" in lower case. */
export function colourCounts(file: string, geometry: string): Map<string, number> {
  const result = spawnSync("convert", [
    file,
    "-crop",
    geometry,
    "+repage",
    "-format",
    "%c",
    "histogram:info:-",
  ]);
  const counts = new Map<string, number>();
  for (const line of result.stdout.toString().split("\n")) {
    const match = /^\s*(\d+):.*?(#[0-9A-Fa-f]{6})/.exec(line);
    if (match) {
      const colour = match[2].toLowerCase();
      counts.set(colour, (counts.get(colour) ?? 0) + Number(match[1]));
    }
  }
  return counts;
}

/** Position and size of a window on the screen. */
export function windowGeometry(id: string): {
  x: number;
  y: number;
  width: number;
  height: number;
} {
  const text = spawnSync("xdotool", ["getwindowgeometry", "--shell", id]).stdout.toString();
  const value = (key: string) => Number(new RegExp(`${key}=(\\d+)`).exec(text)?.[1] ?? NaN);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

/** A window's region in a screenshot as ImageMagick's crop geometry, "WxH+X+Y", from `top`
 * pixels below the window's top edge down. */
export function windowRegion(id: string, top = 0): string {
  const { x, y, width, height } = windowGeometry(id);
  return `${width}x${height - top}+${x}+${y + top}`;
}

/** Which pixels of a region ("WxH+X+Y") of a picture have exactly one colour ("#rrggbb"). */
export interface ColourMask {
  width: number;
  height: number;
  has(x: number, y: number): boolean;
}

export function colourMask(file: string, geometry: string, colour: string): ColourMask {
  const [width, height] = geometry.split(/[x+]/).map(Number);
  // Everything not of the colour turns black, then the colour white: one grey byte a pixel.
  const args = [file, "-crop", geometry, "+repage", "-alpha", "off"];
  args.push("-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour);
  args.push("-depth", "8", "gray:-");
  const result = spawnSync("convert", args, { maxBuffer: 64 * 1024 * 1024 });
  const pixels = result.stdout;
  if (pixels.length !== width * height) throw new Error(`could not read ${file}`);
  return { width, height, has: (x, y) => pixels[y * width + x] > 127 };
}

/** Bands of consecutive rows in which at least `minimum` pixels of a mask are set. */
export function maskBands(
  mask: ColourMask,
  minimum: number,
): Array<{ top: number; bottom: number; left: number; right: number }> {
  const bands: Array<{ top: number; bottom: number; left: number; right: number }> = [];
  for (let y = 0; y < mask.height; y++) {
    let count = 0;
    let left = mask.width;
    let right = -1;
    for (let x = 0; x < mask.width; x++) {
      if (!mask.has(x, y)) continue;
      count++;
      left = Math.min(left, x);
      right = x;
    }
    if (count < minimum) continue;
    const last = bands.at(-1);
    if (last && last.bottom === y - 1) {
      last.bottom = y;
      last.left = Math.min(last.left, left);
      last.right = Math.max(last.right, right);
    } else {
      bands.push({ top: y, bottom: y, left, right });
    }
  }
  return bands;
}

/** The box around a mask's set pixels between two rows (the bottom one excluded), and their count. */
export function maskBox(
  mask: ColourMask,
  fromRow = 0,
  toRow = mask.height,
): { left: number; right: number; top: number; bottom: number; count: number } | null {
  let box: { left: number; right: number; top: number; bottom: number; count: number } | null =
    null;
  for (let y = fromRow; y < toRow; y++) {
    for (let x = 0; x < mask.width; x++) {
      if (!mask.has(x, y)) continue;
      box ??= { left: x, right: x, top: y, bottom: y, count: 0 };
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.bottom = y;
      box.count++;
    }
  }
  return box;
}

/** The children of process `pid`, whichever of its threads started them; none once it is gone. */
export function childProcesses(pid: number): number[] {
  let tasks: string[] = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return []; // gone meanwhile
  }
  return tasks.flatMap((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/children`, "utf8")
        .split(" ")
        .filter(Boolean)
        .map(Number);
    } catch {
      return []; // the thread ended meanwhile
    }
  });
}

/** The `status` text of process `pid`, or "" once it is gone. */
export function processStatus(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/status`, "utf8");
  } catch {
    return "";
  }
}

/** A process's descendants that are running now, started by any of their parents' threads. */
export function descendants(pid: number): number[] {
  const found: number[] = [];
  const pending = [pid];
  while (pending.length > 0) {
    for (const child of childProcesses(pending.pop()!)) {
      found.push(child);
      pending.push(child);
    }
  }
  return found;
}

/** The program's web processes (WebKit's, among its descendants). */
export function webProcesses(programPid: number): number[] {
  return descendants(programPid).filter((pid) =>
    /^Name:\s+WebKitWebProces/m.test(processStatus(pid)),
  );
}

/** Resident memory of the program's (first) web process, in bytes. */
export function webProcessMemory(programPid: number): number {
  const [pid] = webProcesses(programPid);
  if (pid === undefined) throw new Error("The program has no web process.");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)![1]) * 1024;
}

/** Quits with Ctrl+Q, discards the unsaved change its question asks about, and waits for the
 * program to end with status 0. */
export async function quitDiscarding(id: string, child: ChildProcess): Promise<void> {
  keys(id, "ctrl+q");
  await sleep(1000);
  keys(id, "alt+d");
  expect(await exited(child)).toBe(0);
}

/** Polls until `test` holds of what `read` gives, with a generous limit: long opens and saves are
 * slow on a loaded machine. Answers the value that passed. */
export async function until<T>(
  what: string,
  read: () => Promise<T> | T,
  test: (value: T) => boolean,
): Promise<T> {
  const deadline = Date.now() + 300_000;
  for (;;) {
    const value = await read();
    if (test(value)) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting: ${what}`);
    await sleep(500);
  }
}
