// What the benchmarks that run the real program share: timing a command, one line per figure
// beside its reference, the program started with MCP over standard input/output (and opened on a
// file until get_state lists it), the memory of its processes sampled while it works, get_state
// round trips watched, and the file system let settle before timed writes.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, rmSync, statSync } from "node:fs";
import { basename } from "node:path";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../headless.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => Number(process.hrtime.bigint()) / 1e6;
export const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
export const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;
/** Milliseconds, with two decimals below 10. */
export const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
/** Milliseconds, whole. */
export const wholeMs = (value) => `${value.toFixed(0)} ms`;
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const verdict = (ok) => (ok ? "target met" : "TARGET MISSED");

/**
 * A function that prints one figure beside its reference and the verdict, the label and the
 * reference padded to these widths.
 */
export function reporter(labelWidth, referenceWidth) {
  return (label, value, reference, judgement) =>
    console.log(
      `${label.padEnd(labelWidth)} ${value.padStart(10)}   ${reference.padEnd(referenceWidth)} ${judgement}`,
    );
}

/** Runs a command to its end and returns the milliseconds it took; throws when it fails. */
export function timed(command, args) {
  const start = now();
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  const took = now() - start;
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return took;
}

/**
 * Makes `seconds` of stereo 48 kHz WAV (a tone and pink noise) with sox, 16-bit unless `encoding`
 * gives other sox options; returns the milliseconds it took.
 */
export function makeWav(path, seconds, encoding = ["-b", "16"]) {
  const args = ["-n", "-r", "48000", "-c", "2", ...encoding, path, "synth", String(seconds)];
  return timed("sox", [...args, "sine", "220", "pinknoise", "vol", "0.5"]);
}

/** Bytes of stereo float samples of that many seconds at 48 kHz. */
export const floatBytes = (seconds) => seconds * 48000 * 2 * 4;

// --- The program's processes and their memory -----------------------------------------------

/** The pid and every descendant of it. */
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // The process ended meanwhile.
    }
  }
  const tree = [];
  const walk = (p) => {
    tree.push(p);
    for (const child of children.get(p) ?? []) walk(child);
  };
  walk(pid);
  return tree;
}

/** VmRSS and VmHWM (bytes) and the name of a process, or null when it is gone. */
function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const field = (name) =>
      Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0) * 1024;
    const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "?";
    return { name, rss: field("VmRSS"), hwm: field("VmHWM") };
  } catch {
    return null;
  }
}

const memfdName = "/memfd:wug-bytes";

/** Resident bytes of the byte road's memfds that a process maps (they are part of its RSS). */
function mappedShared(pid) {
  try {
    if (!readFileSync(`/proc/${pid}/maps`, "utf8").includes(memfdName)) return 0;
    let total = 0;
    let inside = false;
    for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inside = line.includes(memfdName);
      else if (inside && line.startsWith("Rss:")) total += Number(/(\d+)/.exec(line)[1]) * 1024;
    }
    return total;
  } catch {
    return 0;
  }
}

/**
 * The byte road's memfds that the processes hold by descriptor, by inode so that one held on both
 * sides counts once. Their bytes count whether mapped or not (unmapped ones are in no RSS).
 */
function sharedHeld(tree) {
  const seen = new Set();
  let total = 0;
  for (const pid of tree) {
    let fds;
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (!readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(memfdName)) continue;
        const info = statSync(`/proc/${pid}/fd/${fd}`);
        if (seen.has(info.ino)) continue;
        seen.add(info.ino);
        total += info.blocks * 512;
      } catch {
        // Closed meanwhile.
      }
    }
  }
  return total;
}

/**
 * RSS summed over the processes of `tree`; with `sharedOnce`, the byte road's shared memory counted
 * once whether or not a process maps it (which reads every process's mappings, and so costs more).
 * Each process's own peak (its VmHWM, or the highest RSS seen) goes into `peaks`.
 */
function summed(tree, sharedOnce, peaks) {
  let sum = 0;
  for (const p of tree) {
    const memory = memoryOf(p);
    if (!memory) continue;
    sum += sharedOnce ? memory.rss - mappedShared(p) : memory.rss;
    const known = peaks.get(p) ?? { name: memory.name, peak: 0 };
    known.peak = Math.max(known.peak, memory.hwm, memory.rss);
    peaks.set(p, known);
  }
  return sharedOnce ? sum + sharedHeld(tree) : sum;
}

/** The memory of the program now, with the byte road's shared memory counted once. */
export function memoryNow(pid) {
  return summed(processTree(pid), true, new Map());
}

/**
 * Samples the program's processes every 50 ms until stopped: stop() answers the highest sum at one
 * moment, the last sum, and each process's peak. `sharedOnce` counts the byte road's shared memory
 * once, as memoryNow does; without it the sums are plain RSS.
 */
export function sampleMemory(pid, { sharedOnce = false } = {}) {
  const peaks = new Map();
  let highest = 0;
  let last = 0;
  let tree = processTree(pid);
  let age = 0;
  const sample = () => {
    if (++age >= 10) {
      tree = processTree(pid);
      age = 0;
    }
    last = summed(tree, sharedOnce, peaks);
    highest = Math.max(highest, last);
  };
  sample();
  const timer = setInterval(sample, 50);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return { highest, last, peaks: [...peaks.values()] };
    },
  };
}

// --- The program, driven through MCP over standard input/output ------------------------------

/** The program of this run; ended at the end whatever happens. */
let running = null;

export function stopProgram() {
  running?.kill("SIGKILL");
  running = null;
}

/**
 * Starts the program with MCP on standard input/output in a new window, `files` named on its
 * command line and `runtimeDir` its runtime folder; it becomes the program of this run. `call`
 * sends a JSON-RPC request and resolves with the reply, or with null when `limit` ms (if given)
 * pass first; `tool` calls a tool and resolves with its value or rejects with its failure text.
 * The program's standard error goes to `stderr` ("inherit" or "ignore").
 */
export function startProgram(files, runtimeDir, { stderr = "inherit" } = {}) {
  const child = spawn(program, ["--mcp", "--new-window", ...files], {
    env: headlessEnv({ XDG_RUNTIME_DIR: runtimeDir }),
    stdio: ["pipe", "pipe", stderr],
  });
  running = child;
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
  });
  let nextId = 1;
  const call = (method, params, limit) => {
    const id = nextId++;
    return new Promise((resolveReply) => {
      const timer = limit === undefined ? undefined : setTimeout(() => resolveReply(null), limit);
      waiting.set(id, (reply) => {
        clearTimeout(timer);
        resolveReply(reply);
      });
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  };
  const tool = async (name, args = {}) => {
    const reply = await call("tools/call", { name, arguments: args });
    const result = reply.result;
    if (!result || result.isError)
      throw new Error(result?.content?.[0]?.text ?? JSON.stringify(reply));
    return JSON.parse(result.content[0].text);
  };
  return { child, call, tool };
}

/**
 * Starts the program on `file` and asks get_state every 20 ms until it lists a sound named `name`
 * with samples, for at most `within` ms. Answers the time from the start until then; the memory
 * meanwhile (the highest sum at one moment and each process's peak); the longest get_state round
 * trip after the first (which waits for the page to start) and when into the open it was asked;
 * the sound, the state, and the program, which stays the program of this run.
 */
export async function openFromCommandLine(file, name, runtimeDir, options = {}) {
  const { within = 600000, stderr } = options;
  const start = now();
  const app = startProgram([file], runtimeDir, { stderr });
  const memory = sampleMemory(app.child.pid);
  try {
    await app.call("initialize", { protocolVersion: "2025-11-25" });
    let longest = 0;
    let longestAt = 0;
    for (let first = true; ; first = false) {
      const asked = now();
      const state = await app.tool("get_state");
      const roundTrip = now() - asked;
      if (!first && roundTrip > longest) {
        longest = roundTrip;
        longestAt = asked - start;
      }
      const sound = state.sounds.find((s) => s.name === name && s.samples > 0);
      if (sound) {
        const time = now() - start;
        return { time, ...memory.stop(), longest, longestAt, app, sound, state };
      }
      if (now() - start > within) {
        throw new Error(`${basename(file)} did not open within ${within / 60000} minutes`);
      }
      await sleep(20);
    }
  } catch (error) {
    memory.stop();
    stopProgram();
    throw error;
  }
}

/** Asks the page for its state all along; stop() answers the longest round trip. */
export function keepAsking(app) {
  let asking = true;
  let longest = 0;
  const loop = (async () => {
    while (asking) {
      const asked = now();
      await app.tool("get_state").catch(() => {});
      longest = Math.max(longest, now() - asked);
      await sleep(20);
    }
  })();
  return {
    async stop() {
      asking = false;
      await loop;
      return longest;
    },
  };
}

// --- Files and the window ------------------------------------------------------------------------

/** Lets the file system finish discarding freed blocks, which would stall the next writes. */
export async function settle() {
  spawnSync("sync");
  await sleep(3000);
}

/** The median of three `cp FILE COPY && sync` runs, each on a settled file system. */
export async function copyAndSync(file) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const copy = `${file}.copy`;
    await settle();
    times.push(timed("sh", ["-c", `cp "${file}" "${copy}" && sync`]));
    rmSync(copy);
  }
  await settle();
  return median(times);
}

/** The window whose title matches `title`, waited for up to 10 s; null without one. */
export async function windowOf(title) {
  for (const start = now(); now() - start < 10000; await sleep(100)) {
    const found = spawnSync("xdotool", ["search", "--name", title]);
    const window = found.stdout.toString().trim().split("\n")[0];
    if (window) return window;
  }
  return null;
}

export function keys(window, ...sequence) {
  spawnSync("xdotool", ["windowfocus", "--sync", window]);
  for (const key of sequence) spawnSync("xdotool", ["key", "--clearmodifiers", key]);
}

export function inodeOf(path) {
  try {
    return statSync(path).ino;
  } catch {
    return null;
  }
}
