// What the memory and saving benchmarks of long sounds share: the program started with MCP over
// standard input/output, the memory of its processes sampled while it works, the file system let
// settle before timed writes, and one line per figure beside its reference.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, rmSync, statSync } from "node:fs";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => Number(process.hrtime.bigint()) / 1e6;
export const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;
export const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const verdict = (ok) => (ok ? "target met" : "TARGET MISSED");

/** Prints one figure beside its reference and the verdict. */
export function report(label, value, reference, judgement) {
  console.log(`${label.padEnd(46)} ${value.padStart(10)}   ${reference.padEnd(44)} ${judgement}`);
}

/** Runs a command to its end and returns the milliseconds it took; throws when it fails. */
export function timed(command, args) {
  const start = now();
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  const took = now() - start;
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return took;
}

/** Makes `seconds` of stereo 48 kHz 16-bit WAV (a tone and pink noise) with sox. */
export function makeWav(path, seconds) {
  const args = ["-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", String(seconds)];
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

/** VmRSS (bytes) and the name of a process, or null when it is gone. */
function residentOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const rss = Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024;
    return { name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "?", rss };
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
 * The memory of the program now: RSS summed over its processes, with the byte road's shared
 * memory counted once whether or not a process maps it.
 */
export function memoryNow(pid, tree = processTree(pid)) {
  let sum = 0;
  const each = [];
  for (const p of tree) {
    const resident = residentOf(p);
    if (!resident) continue;
    sum += resident.rss - mappedShared(p);
    each.push(resident);
  }
  return { sum: sum + sharedHeld(tree), each };
}

/** Samples the program every `every` ms until stopped: the highest sum and the last one. */
export function sampleMemory(pid, every = 50) {
  let highest = 0;
  let last = 0;
  let tree = processTree(pid);
  let age = 0;
  const sample = () => {
    if (++age >= 10) {
      tree = processTree(pid);
      age = 0;
    }
    last = memoryNow(pid, tree).sum;
    highest = Math.max(highest, last);
  };
  sample();
  const timer = setInterval(sample, every);
  return {
    get highest() {
      return highest;
    },
    stop() {
      clearInterval(timer);
      sample();
      return { highest, last };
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

/** Starts the program with MCP on standard input/output; `tool` calls a tool and answers its value. */
export function startProgram(args, runtimeDir) {
  const child = spawn(program, ["--mcp", "--new-window", ...args], {
    env: headlessEnv({ XDG_RUNTIME_DIR: runtimeDir }),
    stdio: ["pipe", "pipe", "inherit"],
  });
  running = child;
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    waiting.get(reply.id)?.(reply);
    waiting.delete(reply.id);
  });
  let nextId = 1;
  const call = (method, params) => {
    const id = nextId++;
    return new Promise((resolveReply) => {
      waiting.set(id, resolveReply);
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

/** Starts the program on `file` and waits until get_state lists it with its samples. */
export async function openInProgram(file, name, runtimeDir, timeout = 600000) {
  const start = now();
  const app = startProgram([file], runtimeDir);
  await app.call("initialize", { protocolVersion: "2025-11-25" });
  for (;;) {
    const state = await app.tool("get_state");
    const sound = state.sounds.find((s) => s.name === name && s.samples > 0);
    if (sound) return { app, sound, took: now() - start };
    if (now() - start > timeout) throw new Error(`${name} did not open in ${timeout / 1000} s`);
    await sleep(50);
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
