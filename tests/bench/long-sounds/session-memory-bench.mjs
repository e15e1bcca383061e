// Memory over an editing session in the real window: an hour of stereo 48 kHz 16-bit WAV opened
// from the command line, ten whole-hour effects in a row through MCP, then the sound closed.
// Each figure beside its reference in the same run:
//   - after each effect, the memory summed over the program's processes (the highest in the two
//     seconds after the effect answered), against the live float samples (the target: at most 2.5
//     times plus 0.5 GB). An hour's samples are above the history's byte bound, so the history
//     keeps one state and the live samples are the current sound's;
//   - after the sound's tab is closed (its changes discarded), the memory 5 s later (the target:
//     at most 0.6 GB), beside the program's memory with one empty tab before the hour opened.
// Beside them, without targets: the highest memory while each effect ran, how long each took, and
// how soon after the close the memory fell to 0.6 GB.
// Needs about 4 GB: run under the shared lock, one at a time on the machine:
//   flock /work/heavy.lock xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/session-memory-bench.mjs
// SESSION_SECONDS sets another length (default 3600).
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  gb,
  keys,
  makeWav,
  memoryNow,
  ms,
  now,
  openFromCommandLine,
  reporter,
  sampleMemory,
  sleep,
  startProgram,
  stopProgram,
  verdict,
  windowOf,
} from "../programRuns.mjs";

const seconds = Number(process.env.SESSION_SECONDS ?? 3600);
const folder = mkdtempSync(join(tmpdir(), "wug-session-memory-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-session-memory-run-"));
chmodSync(runtimeDir, 0o700);
const file = join(folder, "hour.wav");

const effects = [
  { action: "amplify", db: -3 },
  { action: "normalize" },
  { action: "fadeIn" },
  { action: "fadeOut" },
  { action: "reverse" },
  { action: "amplify", db: 2 },
  { action: "normalize", db: -2 },
  { action: "reverse" },
  { action: "fadeIn" },
  { action: "amplify", db: -1 },
];
const closedTarget = 0.6e9;
const report = reporter(46, 44);

async function main() {
  console.log(
    `== session memory: ${seconds} s of stereo 48 kHz 16-bit WAV, ten effects (${folder})`,
  );
  makeWav(file, seconds);

  // The program with one empty tab: the floor the closed session is compared with.
  const empty = startProgram([], runtimeDir);
  await empty.call("initialize", { protocolVersion: "2025-11-25" });
  await empty.tool("get_state");
  await sleep(3000);
  const floor = memoryNow(empty.child.pid);
  stopProgram();
  await sleep(500);

  const { app, sound } = await openFromCommandLine(file, "hour", runtimeDir);
  const pid = app.child.pid;
  const live = sound.samples * sound.channels * 4;
  const bound = 2.5 * live + 0.5e9;
  console.log(`live float samples: ${gb(live)}; the bound after each effect: ${gb(bound)}`);
  await app.tool("select", { start: 0 });

  let worstAfter = 0;
  for (const [i, effect] of effects.entries()) {
    const during = sampleMemory(pid, { sharedOnce: true });
    const start = now();
    await app.tool("effect", effect);
    const took = now() - start;
    const peak = during.stop().highest;
    const after = sampleMemory(pid, { sharedOnce: true });
    await sleep(2000);
    const { highest, last } = after.stop();
    worstAfter = Math.max(worstAfter, highest);
    console.log(
      `    ${String(i + 1).padStart(2)} ${effect.action.padEnd(9)} ${ms(took).padStart(8)}` +
        `  while running ${gb(peak)}, after ${gb(highest)} (at 2 s ${gb(last)})`,
    );
  }
  report(
    "after each effect: highest sum",
    gb(worstAfter),
    `live samples: ${gb(live)} (bound ${gb(bound)})`,
    verdict(worstAfter <= bound),
  );

  // Close the tab and discard its changes; the page leaves one empty tab.
  const window = await windowOf("^• hour — Wug Sound$");
  if (!window) throw new Error("no window titled after the changed hour");
  const closing = now();
  keys(window, "ctrl+w");
  await sleep(300);
  keys(window, "alt+d");
  let fell = null;
  let atFive = null;
  while (now() - closing < 10000) {
    const sum = memoryNow(pid);
    const since = now() - closing;
    if (fell === null && sum <= closedTarget) fell = since;
    if (atFive === null && since >= 5000) atFive = sum;
    await sleep(100);
  }
  const state = await app.tool("get_state");
  if (state.sounds.some((s) => s.name === "hour")) throw new Error("the hour's tab did not close");
  report(
    "5 s after closing the hour",
    gb(atFive),
    `one empty tab at start: ${gb(floor)}`,
    verdict(atFive <= closedTarget),
  );
  console.log(
    `    down to ${gb(closedTarget)} ${fell === null ? "not within 10 s" : `after ${ms(fell)}`}`,
  );
}

try {
  await main();
} catch (error) {
  console.log(`session memory: ${error.message}`);
  process.exitCode = 1;
} finally {
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
