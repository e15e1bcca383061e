// An hour of stereo 48 kHz 16-bit audio in the real program, each figure beside its reference
// measured in the same run:
//   - opening the hour from the command line until get_state lists it (median of three runs),
//     against `sox FILE -t f32 /dev/null` (median of three; the target: at most 2.5 times);
//   - peak memory over the program's processes while it opens the hour (the highest of the three
//     runs), against the file's size (at most 3 times);
//   - get_state with the hour active, against the same call with a 1-second sound active (at most
//     3 times plus 10 ms);
//   - saving the hour as 16-bit WAV (Ctrl+S writes it back to its file), against `cp` of the same
//     file followed by `sync` (at most 5 times).
// Beside them, without targets: the longest get_state round trip while the hour opens and while it
// is saved (the page and the window's main thread answer it, so it shows whether they stay free),
// and an agent's save_sound of 5 minutes of stereo 16-bit (58 MB) against cp + sync.
// The hour is made with sox in a temporary folder and removed afterwards. The file system here
// discards freed blocks on the fly, which stalls writes for a while after a large file goes, so
// the runs wait for that to settle before each timed write.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/long-sounds-bench.mjs
// LONG_SOUNDS_SECONDS sets another length (default 3600).
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";

const seconds = Number(process.env.LONG_SOUNDS_SECONDS ?? 3600);
const folder = mkdtempSync(join(tmpdir(), "wug-long-sounds-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-long-sounds-run-"));
chmodSync(runtimeDir, 0o700);
const hour = join(folder, "hour.wav");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;

/** Runs a command to its end and returns the milliseconds it took; throws when it fails. */
function timed(command, args) {
  const start = now();
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  const took = now() - start;
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return took;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const lines = [];
function report(label, value, reference, verdict) {
  const line = `${label.padEnd(44)} ${value.padStart(10)}   ${reference.padEnd(40)} ${verdict}`;
  lines.push(line);
  console.log(line);
}
const verdict = (ok) => (ok ? "target met" : "TARGET MISSED");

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

/** Samples the tree every 50 ms: the highest sum of RSS at one moment, and each process's peak. */
function sampleMemory(pid) {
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

// --- The program, driven through MCP over standard input/output ------------------------------

/** The program of this run, ended at the end whatever happens. */
let running = null;

function startProgram(args) {
  const child = spawn(program, args, {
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
  /** Calls a tool; resolves with its value, rejects with its failure text. */
  const tool = async (name, args = {}) => {
    const reply = await call("tools/call", { name, arguments: args });
    const result = reply.result;
    if (!result || result.isError)
      throw new Error(result?.content?.[0]?.text ?? JSON.stringify(reply));
    return JSON.parse(result.content[0].text);
  };
  return { child, call, tool };
}

/** Lets the file system finish discarding freed blocks, which would stall the next writes. */
async function settle() {
  spawnSync("sync");
  await sleep(3000);
}

/** The median of three `cp FILE COPY && sync` runs, each on a settled file system. */
async function copyAndSync(file) {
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

function windowOf(title) {
  const found = spawnSync("xdotool", ["search", "--name", title]);
  return found.stdout.toString().trim().split("\n")[0] || null;
}

function inodeOf(path) {
  try {
    return statSync(path).ino;
  } catch {
    return null;
  }
}

async function main() {
  console.log(`== long sounds: ${seconds} s of stereo 48 kHz 16-bit WAV (${folder})`);
  const made = timed("sox", [
    "-n",
    "-r",
    "48000",
    "-c",
    "2",
    "-b",
    "16",
    hour,
    "synth",
    String(seconds),
    "sine",
    "220",
    "pinknoise",
    "vol",
    "0.5",
  ]);
  const size = statSync(hour).size;
  console.log(`made ${mb(size)} in ${ms(made)}`);
  // Both the reference and the program read the file from the page cache.
  timed("cat", [hour]);

  const sox = median([0, 1, 2].map(() => timed("sox", [hour, "-t", "f32", "/dev/null"])));

  // Open from the command line until get_state lists the hour: three times, each in a new
  // program (the last one stays for the rest), beside sox's median of three. The machine is
  // shared and busy, so one run says little.
  const opens = [];
  let app;
  let hourIndex;
  for (let round = 0; round < 3; round++) {
    running?.kill("SIGKILL");
    await sleep(500);
    const start = now();
    app = startProgram(["--mcp", "--new-window", hour]);
    const memory = sampleMemory(app.child.pid);
    await app.call("initialize", { protocolVersion: "2025-11-25" });
    let state;
    // The first call waits for the page to be ready; the later ones show how fast it answers.
    let longest = 0;
    for (let first = true; ; first = false) {
      const asked = now();
      state = await app.tool("get_state");
      if (!first) longest = Math.max(longest, now() - asked);
      if (state.sounds.some((sound) => sound.name === "hour" && sound.samples > 0)) break;
      if (now() - start > 600000) throw new Error("the hour did not open within 10 minutes");
      await sleep(20);
    }
    const time = now() - start;
    const { summedPeak, peaks } = memory.stop();
    opens.push({ time, summedPeak, peaks, longest });
    hourIndex = state.sounds.find((sound) => sound.name === "hour").index;
  }
  const opened = median(opens.map((o) => o.time));
  report(
    "open the hour until get_state lists it (median)",
    ms(opened),
    `sox to f32: ${ms(sox)}`,
    verdict(opened <= 2.5 * sox),
  );
  console.log(`    the three opens: ${opens.map((o) => ms(o.time)).join(", ")}`);
  // Memory: the highest of the three runs.
  const peakSums = opens.map((o) => o.peaks.reduce((sum, p) => sum + p.peak, 0));
  const peakSum = Math.max(...peakSums);
  const summedPeak = Math.max(...opens.map((o) => o.summedPeak));
  const worst = opens[peakSums.indexOf(peakSum)];
  const parts = worst.peaks
    .filter((p) => p.peak > 20e6)
    .map((p) => `${p.name} ${mb(p.peak)}`)
    .join(", ");
  report(
    "memory: sum of each process's peak (highest)",
    mb(peakSum),
    `file: ${mb(size)} (${(peakSum / size).toFixed(2)}x)`,
    verdict(peakSum <= 3 * size),
  );
  report(
    "memory: highest sum at one moment",
    mb(summedPeak),
    `file: ${mb(size)} (${(summedPeak / size).toFixed(2)}x)`,
    verdict(summedPeak <= 3 * size),
  );
  console.log(`    peaks: ${parts}`);
  console.log(
    `    longest get_state round trip while the hour opened: ${ms(Math.max(...opens.map((o) => o.longest)))}`,
  );

  // get_state with a 1-second sound active, then with the hour active.
  await app.tool("new_sound", { sample_rate: 48000, channels: 2, name: "second" });
  await app.tool("generate", { kind: "tone", seconds: 1 });
  const rounds = 15;
  const stateTimes = async () => {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const t = now();
      await app.tool("get_state");
      times.push(now() - t);
    }
    return median(times);
  };
  await stateTimes();
  const short = await stateTimes();
  await app.tool("activate_sound", { index: hourIndex });
  const long = await stateTimes();
  report(
    "get_state with the hour active (median)",
    ms(long),
    `with 1 s active: ${ms(short)}`,
    verdict(long <= 3 * short + 10),
  );

  // Save the hour back to its file with Ctrl+S; done when the new file has replaced the old one.
  const reference = await copyAndSync(hour);
  const window = windowOf("^hour — Wug Sound$");
  if (!window) throw new Error("no window titled after the hour");
  const before = inodeOf(hour);
  spawnSync("xdotool", ["windowfocus", "--sync", window]);
  await settle();
  const saveStart = now();
  spawnSync("xdotool", ["key", "--clearmodifiers", "ctrl+s"]);
  let saved = null;
  let longestWhileSaving = 0;
  // The page is asked for its state all along: the round trips show whether it stays free.
  let asking = true;
  const ask = (async () => {
    while (asking) {
      const asked = now();
      await app.tool("get_state");
      longestWhileSaving = Math.max(longestWhileSaving, now() - asked);
      await sleep(20);
    }
  })();
  while (now() - saveStart < 120000) {
    const inode = inodeOf(hour);
    if (inode !== null && inode !== before) {
      saved = now() - saveStart;
      break;
    }
    await sleep(2);
  }
  asking = false;
  await ask;
  if (saved === null) {
    report(
      "save the hour as 16-bit WAV (Ctrl+S)",
      "failed",
      `cp + sync: ${ms(reference)}`,
      "TARGET MISSED (no file written in 120 s)",
    );
  } else {
    const same = statSync(hour).size === size;
    report(
      "save the hour as 16-bit WAV (Ctrl+S)",
      ms(saved),
      `cp + sync: ${ms(reference)}`,
      verdict(saved <= 5 * reference && same),
    );
    if (!same) console.log(`    the saved file has ${statSync(hour).size} bytes, not ${size}`);
    console.log(
      `    longest get_state round trip while the hour was saved: ${ms(longestWhileSaving)}`,
    );
  }

  // An agent's copy of 5 minutes (save_sound sends the page's WAV bytes as Base64).
  await app.tool("new_sound", { sample_rate: 48000, channels: 2, name: "five" });
  await app.tool("generate", { kind: "tone", seconds: 300 });
  const agentCopy = join(folder, "five.wav");
  await settle();
  const agentStart = now();
  await app.tool("save_sound", { path: agentCopy, bit_depth: 16 });
  const agentSaved = now() - agentStart;
  const agentReference = await copyAndSync(agentCopy);
  report(
    "agent save_sound of 5 min (" + mb(statSync(agentCopy).size) + ")",
    ms(agentSaved),
    `cp + sync: ${ms(agentReference)}`,
    "(no target)",
  );
}

try {
  await main();
} catch (error) {
  console.log(`long sounds: ${error.message}`);
  process.exitCode = 1;
} finally {
  running?.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
