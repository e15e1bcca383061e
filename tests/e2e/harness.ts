// Helpers for end-to-end tests that run the real program. The suites run under xvfb-run (see
// scripts/test.sh), so DISPLAY is set and windows really open.
import { spawn, spawnSync, type ChildProcess, type SpawnSyncReturns } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const program = join(root, "build/wugsound");
export const probe = join(root, "build/wug_shell_probe");
export const outputDir = join(root, "test-output");

/** The environment of a headless desktop session without D-Bus or a sound card. */
export function headlessEnv(extra: Record<string, string | undefined> = {}): NodeJS.ProcessEnv {
  return {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
    GST_PLUGIN_FEATURE_RANK: "fakeaudiosink:max",
    ...extra,
  };
}

/** Runs the program to completion with the given arguments. */
export function runProgram(
  args: string[],
  options: { env?: Record<string, string | undefined>; cwd?: string; timeout?: number } = {},
): SpawnSyncReturns<Buffer> {
  return spawnSync(program, args, {
    env: headlessEnv(options.env),
    cwd: options.cwd,
    timeout: options.timeout ?? 30000,
  });
}

/** Starts the program and returns the child; the caller ends it. */
export function startProgram(
  args: string[],
  options: { env?: Record<string, string | undefined>; cwd?: string } = {},
): ChildProcess {
  return spawn(program, args, {
    env: headlessEnv(options.env),
    cwd: options.cwd,
    stdio: ["pipe", "pipe", "pipe"],
  });
}

export const editorWindowTitle = "Wug Sound$";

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

/** Saves a picture of the whole screen into test-output/ and returns its path. */
export function screenshot(name: string): string {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, `${name}.png`);
  spawnSync("import", ["-window", "root", file]);
  return file;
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
