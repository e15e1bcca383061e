// What the long-sound benchmarks share: timing a command, sampling the memory of the program's
// processes, and driving the real program through MCP over standard input/output.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => Number(process.hrtime.bigint()) / 1e6;
export const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
export const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Runs a command to its end and returns the milliseconds it took; throws when it fails. */
export function timed(command, args) {
  const start = now();
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  const took = now() - start;
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return took;
}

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

/**
 * Samples the tree under `pid` every 50 ms until stopped: the highest sum of RSS at one moment,
 * and each process's own peak.
 */
export function sampleMemory(pid) {
  const peaks = new Map();
  let summedPeak = 0;
  let tree = processTree(pid);
  let treeAge = 0;
  const sample = () => {
    if (++treeAge >= 10) {
      tree = processTree(pid);
      treeAge = 0;
    }
    let sum = 0;
    for (const p of tree) {
      const memory = memoryOf(p);
      if (!memory) continue;
      sum += memory.rss;
      const known = peaks.get(p) ?? { name: memory.name, peak: 0 };
      known.peak = Math.max(known.peak, memory.hwm, memory.rss);
      peaks.set(p, known);
    }
    summedPeak = Math.max(summedPeak, sum);
  };
  sample();
  const timer = setInterval(sample, 50);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return { summedPeak, peaks: [...peaks.values()] };
    },
  };
}

/**
 * Starts the program with `args` (and `env` on top of the headless session's) and drives it
 * through MCP over standard input/output: `call` sends a JSON-RPC request, `tool` calls a tool and
 * resolves with its value or rejects with its failure text.
 */
export function startProgram(args, env = {}) {
  const child = spawn(program, args, {
    env: headlessEnv(env),
    stdio: ["pipe", "pipe", "inherit"],
  });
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

/**
 * Opens `file` from the command line of a new program and waits until get_state lists a sound
 * named `name` with samples. Answers the time from the start until then, the memory (highest sum
 * at one moment and each process's peak), the longest get_state round trip after the first, and
 * the running program, which the caller ends.
 */
export async function openFromCommandLine(file, name, env = {}) {
  const start = now();
  const app = startProgram(["--mcp", "--new-window", file], env);
  const memory = sampleMemory(app.child.pid);
  try {
    await app.call("initialize", { protocolVersion: "2025-11-25" });
    let longest = 0;
    for (let first = true; ; first = false) {
      const asked = now();
      const state = await app.tool("get_state");
      if (!first) longest = Math.max(longest, now() - asked);
      const sound = state.sounds.find((s) => s.name === name && s.samples > 0);
      if (sound) {
        const time = now() - start;
        return { time, ...memory.stop(), longest, app, sound, state };
      }
      if (now() - start > 600000) throw new Error(`${name} did not open within 10 minutes`);
      await sleep(20);
    }
  } catch (error) {
    memory.stop();
    app.child.kill("SIGKILL");
    throw error;
  }
}
