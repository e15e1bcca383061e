// Damaged WAV files in the real program: a corpus of a few hundred (damagedWavs.mjs, a seeded
// generator) opened through the agent's open_sound and through the window's own open (files
// named on the command line, queued and opened in the window), each timed until its answer: the
// sound, or "This file is not a sound WugSound can read". The target: every file is answered
// within 5 s plus the time its decodable length takes; the slowest answers are reported.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/damaged/damaged-wavs-bench.mjs
// DAMAGED_COUNT sets the number of random damages (default 300), DAMAGED_SEED the seed (20).
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { now, sleep, startProgram, stopProgram, timed, wholeMs as ms } from "../programRuns.mjs";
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

const nameOf = (path) => basename(path).replace(/\.wav$/, "");

/**
 * The program with MCP on standard input/output, files named on its command line opening first;
 * a call that has no answer within `noAnswer` gives up.
 */
async function begin(files = []) {
  const app = startProgram(files, runtimeDir, { stderr: "ignore" });
  await app.call("initialize", { protocolVersion: "2025-11-25" }, noAnswer);
  return app;
}

/** A tool's answer: { ok, text }, or null when none came in time. */
async function answer(app, name, args = {}) {
  const reply = await app.call("tools/call", { name, arguments: args }, noAnswer);
  if (!reply?.result) return null;
  return { ok: !reply.result.isError, text: reply.result.content[0].text };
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
  let app = await begin();
  for (const file of files) {
    const start = now();
    const opened = await answer(app, "open_sound", { path: file.path });
    const time = now() - start;
    let outcome;
    if (!opened) outcome = "no answer";
    else if (opened.ok) outcome = "opened";
    else if (opened.text === notASound) outcome = "not a sound";
    else outcome = `refused: ${opened.text}`;
    answers.push({ file, time, outcome, allowance: allowanceOf(file) });
    if (!opened) {
      // A program that keeps no answer is started again for the next file.
      stopProgram();
      await sleep(300);
      app = await begin();
    }
  }
  stopProgram();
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
    const app = await begin(named);
    let since = null;
    let next = 0;
    const deadline = () => since + noAnswer;
    while (next < group.length) {
      const state = await answer(app, "get_state");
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
    stopProgram();
  }
  return answers;
}

async function main() {
  console.log(
    `== damaged WAV files: ${count} seeded damages (seed ${seed}) and the named ones (${folder})`,
  );
  const files = makeDamagedWavs(folder, count, seed);
  // One small sound, copied under a name of its own for each file.
  const sentinel = join(folder, "after.wav");
  timed("sox", [
    "-n",
    "-r",
    "8000",
    "-c",
    "1",
    "-b",
    "16",
    sentinel,
    "synth",
    "0.1",
    "sine",
    "440",
  ]);
  const sentinels = files.map((_, i) => {
    const path = join(folder, `after-${String(i).padStart(3, "0")}.wav`);
    copyFileSync(sentinel, path);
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
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
