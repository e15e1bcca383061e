// Damaged WAV files in the real program: a corpus of a few hundred (damagedWavs.mjs, a seeded
// generator) opened through the agent's open_sound and through the window's own open (files
// named on the command line, queued and opened in the window), each timed until its answer: the
// sound, or "This file is not a sound WugSound can read". The target: every file is answered
// within 5 s plus the time its decodable length takes; the slowest answers are reported.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/damaged/damaged-wavs-bench.mjs
// DAMAGED_COUNT sets the number of random damages (default 300), DAMAGED_SEED the seed (20).
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { createInterface } from "node:readline";
import { headlessEnv, program } from "../../headless.mjs";
import { makeDamagedWavs } from "./damagedWavs.mjs";

const count = Number(process.env.DAMAGED_COUNT ?? 300);
const seed = Number(process.env.DAMAGED_SEED ?? 20);
const folder = mkdtempSync(join(tmpdir(), "wug-damaged-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-damaged-run-"));
chmodSync(runtimeDir, 0o700);
const notASound = "This file is not a sound WugSound can read";
/** Longer than this without an answer counts as none. */
const noAnswer = 120_000;
/** Files the window opens per start of the program. */
const batch = 10;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const ms = (value) => `${value.toFixed(0)} ms`;
const nameOf = (path) => basename(path).replace(/\.wav$/, "");

let running = null;

/** The program with MCP on standard input/output; files named on its command line open first. */
function startProgram(files = []) {
  const child = spawn(program, ["--mcp", "--new-window", ...files], {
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
  const call = (method, params, limit = noAnswer) => {
    const id = nextId++;
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), limit);
      waiting.set(id, (reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  };
  /** A tool's answer: { ok, text }, or null when none came in time. */
  const tool = async (name, args = {}) => {
    const reply = await call("tools/call", { name, arguments: args });
    if (!reply?.result) return null;
    return { ok: !reply.result.isError, text: reply.result.content[0].text };
  };
  return { child, call, tool };
}

function stop() {
  running?.kill("SIGKILL");
  running = null;
}

/** Sorts answers, slowest first, and prints the target's verdict with the slowest few. */
function report(road, answers) {
  const slow = [...answers].sort((a, b) => b.time - a.time);
  const tally = new Map();
  for (const answer of answers) tally.set(answer.outcome, (tally.get(answer.outcome) ?? 0) + 1);
  const over = answers.filter((a) => a.time > 5000 + a.allowance);
  console.log(
    `${road.padEnd(28)} slowest ${ms(slow[0].time).padStart(9)} (${basename(slow[0].file.path)}, ${slow[0].file.kind})   ` +
      `${over.length === 0 ? "target met" : `TARGET MISSED by ${over.length} files`}`,
  );
  console.log(`    answers: ${[...tally].map(([k, v]) => `${v} ${k}`).join(", ")}`);
  console.log(
    `    slowest five: ${slow
      .slice(0, 5)
      .map((a) => `${ms(a.time)} ${basename(a.file.path)} (${a.file.kind}, ${a.outcome})`)
      .join("; ")}`,
  );
}

/**
 * The time an intact file of the same size would take to decode, granted on top of the 5 s: a
 * file of PCM or ADPCM decodes at far more than 10 MiB a second here, so 0.1 s per MiB is generous.
 */
const allowanceOf = (file) => (100 * file.bytes) / 1_048_576;

async function throughOpenSound(files) {
  const answers = [];
  let app = startProgram();
  await app.call("initialize", { protocolVersion: "2025-11-25" });
  for (const file of files) {
    const start = now();
    const answer = await app.tool("open_sound", { path: file.path });
    const time = now() - start;
    let outcome;
    if (!answer) outcome = "no answer";
    else if (answer.ok) outcome = "opened";
    else if (answer.text === notASound) outcome = "not a sound";
    else outcome = `refused: ${answer.text}`;
    answers.push({ file, time, outcome, allowance: allowanceOf(file) });
    if (!answer) {
      // A program that keeps no answer is started again for the next file.
      stop();
      await sleep(300);
      app = startProgram();
      await app.call("initialize", { protocolVersion: "2025-11-25" });
    }
  }
  stop();
  return answers;
}

/**
 * Through the window: `batch` damaged files at a time on the command line, each followed by a
 * small sound that opens surely; the window opens them in order, so a damaged file's answer came
 * when the sound after it appears in get_state (its own opening, a few milliseconds, included).
 */
async function throughTheWindow(files, sentinel) {
  const answers = [];
  for (let first = 0; first < files.length; first += batch) {
    const group = files.slice(first, first + batch);
    const named = group.flatMap((file, i) => [file.path, sentinel(first + i)]);
    await sleep(300);
    const app = startProgram(named);
    await app.call("initialize", { protocolVersion: "2025-11-25" });
    let since = null;
    let next = 0;
    const deadline = () => since + noAnswer;
    while (next < group.length) {
      const state = await app.tool("get_state");
      const at = now();
      since ??= at;
      if (!state?.ok) break;
      const names = new Set(JSON.parse(state.text).sounds.map((s) => s.name));
      while (next < group.length && names.has(nameOf(sentinel(first + next)))) {
        const file = group[next];
        answers.push({
          file,
          time: at - since,
          outcome: names.has(nameOf(file.path)) ? "opened" : "not opened",
          allowance: allowanceOf(file),
        });
        since = at;
        next++;
      }
      if (at > deadline()) break;
      await sleep(10);
    }
    for (; next < group.length; next++) {
      answers.push({ file: group[next], time: noAnswer, outcome: "no answer", allowance: 0 });
    }
    stop();
  }
  return answers;
}

async function main() {
  console.log(
    `== damaged WAV files: ${count} seeded damages (seed ${seed}) and the named ones (${folder})`,
  );
  const files = makeDamagedWavs(folder, count, seed);
  const sentinels = files.map((_, i) => {
    const path = join(folder, `after-${String(i).padStart(3, "0")}.wav`);
    spawnSync("sox", [
      "-n",
      "-r",
      "8000",
      "-c",
      "1",
      "-b",
      "16",
      path,
      "synth",
      "0.1",
      "sine",
      "440",
    ]);
    return path;
  });
  report("open_sound", await throughOpenSound(files));
  report("the window's open", await throughTheWindow(files, (i) => sentinels[i]));
}

try {
  await main();
} catch (error) {
  console.log(`damaged WAV files: ${error.stack}`);
  process.exitCode = 1;
} finally {
  stop();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
