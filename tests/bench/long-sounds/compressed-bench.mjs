// An hour of stereo 48 kHz audio (a sine and pink noise, made with sox) encoded as MP3, M4A, Ogg
// Vorbis, Opus and FLAC, opened in the real program from the command line, each figure beside its
// reference measured in the same run:
//   - the open, until get_state lists the hour (median of three runs, start-up included), against
//     `ffmpeg -i FILE -f f32le -y /dev/null` on the same file (median of three; target ≤ 2×);
//   - peak memory summed over the program's processes while it opens (the highest of the runs),
//     against the decoded 32-bit float samples (target ≤ 1.5 × those + 0.5 GB);
//   - the longest get_state round trip while it opens (target ≤ 100 ms);
//   - the length and rate the hour opens with (it must be the file's own: 172,800,000 frames at
//     48 kHz).
// Run under a display and the machine's lock for heavy work:
//   flock /work/heavy.lock xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/compressed-bench.mjs
// LONG_SOUNDS_SECONDS sets another length (default 3600); COMPRESSED_FORMATS a comma-separated
// subset of mp3,m4a,ogg,opus,flac.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";

const seconds = Number(process.env.LONG_SOUNDS_SECONDS ?? 3600);
const rate = 48000;
const formats = (process.env.COMPRESSED_FORMATS ?? "mp3,m4a,ogg,opus,flac").split(",");
const encodings = {
  mp3: ["-c:a", "libmp3lame", "-b:a", "128k"],
  m4a: ["-c:a", "aac", "-b:a", "128k"],
  ogg: ["-c:a", "libvorbis", "-q:a", "3"],
  opus: ["-c:a", "libopus", "-b:a", "96k"],
  flac: ["-c:a", "flac"],
};
const folder = mkdtempSync(join(tmpdir(), "wug-compressed-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-compressed-run-"));
chmodSync(runtimeDir, 0o700);
const decodedBytes = seconds * rate * 2 * 4;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const gb = (bytes) => `${(bytes / 1e9).toFixed(2)} GB`;
const ms = (value) => `${value.toFixed(0)} ms`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const verdict = (ok) => (ok ? "target met" : "TARGET MISSED");

function timed(command, args) {
  const start = now();
  const result = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return now() - start;
}

function report(label, value, reference, met) {
  console.log(`${label.padEnd(40)} ${value.padStart(10)}   ${reference.padEnd(44)} ${met}`);
}

// --- The program's processes and their memory ---------------------------------------------------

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

function rssOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

/** The highest sum of RSS over the program's processes at one moment, sampled every 50 ms. */
function sampleMemory(pid) {
  let peak = 0;
  let tree = processTree(pid);
  let age = 0;
  const sample = () => {
    if (++age >= 10) {
      tree = processTree(pid);
      age = 0;
    }
    peak = Math.max(
      peak,
      tree.reduce((sum, p) => sum + rssOf(p), 0),
    );
  };
  const timer = setInterval(sample, 50);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return peak;
    },
  };
}

// --- The program, driven through MCP over standard input/output ----------------------------------

let running = null;

function startProgram(args) {
  const child = spawn(program, args, {
    env: headlessEnv({ XDG_RUNTIME_DIR: runtimeDir }),
    stdio: ["pipe", "pipe", "ignore"],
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
    return new Promise((resolve) => {
      waiting.set(id, resolve);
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

/** Opens `file` from the command line; answers the time until get_state lists it, and more. */
async function openOnce(file) {
  running?.kill("SIGKILL");
  await sleep(500);
  const start = now();
  const app = startProgram(["--mcp", "--new-window", file]);
  const memory = sampleMemory(app.child.pid);
  await app.call("initialize", { protocolVersion: "2025-11-25" });
  let longest = 0;
  let longestAt = 0;
  for (let first = true; ; first = false) {
    const asked = now();
    const state = await app.tool("get_state");
    if (!first && now() - asked > longest) {
      longest = now() - asked;
      longestAt = asked - start;
    }
    const hour = state.sounds.find((sound) => sound.name === "hour" && sound.samples > 0);
    if (hour) {
      const time = now() - start;
      return {
        time,
        peak: memory.stop(),
        longest,
        longestAt,
        frames: hour.samples,
        rate: hour.sample_rate,
      };
    }
    if (now() - start > 300000) throw new Error(`${file} did not open within 5 minutes`);
    await sleep(20);
  }
}

async function main() {
  console.log(
    `== compressed long sounds: ${seconds} s of stereo 48 kHz in each format (${folder})`,
  );
  const wav = join(folder, "hour.wav");
  timed("sox", ["-n", "-r", String(rate), "-c", "2", "-b", "16", wav, "synth", String(seconds), "sine", "220", "pinknoise", "vol", "0.5"]); // prettier-ignore
  // The encodings run at once; each is one FFmpeg thread.
  await Promise.all(
    formats.map(
      (format) =>
        new Promise((resolve, reject) => {
          const encoder = spawn("ffmpeg", ["-v", "error", "-y", "-i", wav, ...encodings[format], join(folder, `hour.${format}`)]); // prettier-ignore
          encoder.on("exit", (status) =>
            status === 0 ? resolve() : reject(new Error(`encoding ${format} failed`)),
          );
        }),
    ),
  );
  rmSync(wav);
  console.log(
    `decoded float samples: ${gb(decodedBytes)}; memory target ${gb(1.5 * decodedBytes + 0.5e9)}`,
  );
  for (const format of formats) {
    const file = join(folder, `hour.${format}`);
    spawnSync("cat", [file], { stdio: "ignore" }); // both read the file from the page cache
    const ffmpeg = median(
      [0, 1, 2].map(() =>
        timed("ffmpeg", ["-v", "error", "-i", file, "-f", "f32le", "-y", "/dev/null"]),
      ),
    );
    const opens = [];
    for (let round = 0; round < 3; round++) opens.push(await openOnce(file));
    running?.kill("SIGKILL");
    const time = median(opens.map((o) => o.time));
    const peak = Math.max(...opens.map((o) => o.peak));
    const longest = Math.max(...opens.map((o) => o.longest));
    const slowest = opens.find((o) => o.longest === longest);
    const { frames, rate: opened } = opens[0];
    console.log(
      `-- ${format} (${(statSync(file).size / 1e6).toFixed(0)} MB): opens ${opens.map((o) => ms(o.time)).join(", ")}`,
    );
    report(
      `open the hour as ${format} (median)`,
      ms(time),
      `ffmpeg to f32: ${ms(ffmpeg)} (${(time / ffmpeg).toFixed(2)}x)`,
      verdict(time <= 2 * ffmpeg),
    );
    report(
      `  memory, highest sum`,
      gb(peak),
      `decoded: ${gb(decodedBytes)} (${(peak / decodedBytes).toFixed(2)}x)`,
      verdict(peak <= 1.5 * decodedBytes + 0.5e9),
    );
    report(
      `  longest get_state while it opened`,
      ms(longest),
      `asked ${ms(slowest.longestAt)} into an open of ${ms(slowest.time)}`,
      verdict(longest <= 100),
    );
    const exact = frames === seconds * rate && opened === rate;
    report(
      `  length and rate`,
      `${frames}`,
      `at ${opened} Hz; the file's: ${seconds * rate} at ${rate} Hz`,
      exact ? "exact" : "NOT THE FILE'S",
    );
  }
}

try {
  await main();
} catch (error) {
  console.log(`compressed long sounds: ${error.message}`);
  process.exitCode = 1;
} finally {
  running?.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
