// An hour of stereo 48 kHz WAV at each depth the editor saves (16-bit PCM, 24-bit PCM, 32-bit
// float), opened from the command line in the real program until get_state lists it, each figure
// beside its reference measured in the same run:
//   - the open (median of three, each in a new program) against `sox FILE -t f32 /dev/null` on the
//     same file (median of three; the target: at most 2.5 times);
//   - peak memory over the program's processes while it opens (the highest of the three), against
//     the decoded float samples (no target here; the decoded samples are the same at every depth).
// Beside them, without a target: the longest get_state round trip while the hour opens.
// Each hour is made with sox in a temporary folder and removed before the next.
// Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/wav-depths-bench.mjs
// LONG_SOUNDS_SECONDS sets another length (default 3600); WAV_DEPTHS a list of depths (default
// "16,24,32"); WUGSOUND another program.
import { chmodSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  floatBytes,
  makeWav,
  mb,
  median,
  ms,
  openFromCommandLine,
  reporter,
  sleep,
  stopProgram,
  timed,
  verdict,
} from "../programRuns.mjs";

const seconds = Number(process.env.LONG_SOUNDS_SECONDS ?? 3600);
const depths = (process.env.WAV_DEPTHS ?? "16,24,32").split(",").map(Number);
const folder = mkdtempSync(join(tmpdir(), "wug-wav-depths-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-wav-depths-run-"));
chmodSync(runtimeDir, 0o700);

/** sox's options for each depth. */
const encodings = {
  16: ["-b", "16"],
  24: ["-b", "24"],
  32: ["-b", "32", "-e", "floating-point"],
};
const labels = { 16: "16-bit PCM", 24: "24-bit PCM", 32: "32-bit float" };

const report = reporter(44, 40);

async function measure(depth) {
  const file = join(folder, `hour${depth}.wav`);
  // Sine and pink noise, as in the other long-sound benchmarks.
  makeWav(file, seconds, encodings[depth]);
  const size = statSync(file).size;
  const samples = floatBytes(seconds);
  // Both the reference and the program read the file from the page cache.
  timed("cat", [file]);
  const sox = median([0, 1, 2].map(() => timed("sox", [file, "-t", "f32", "/dev/null"])));
  const opens = [];
  for (let round = 0; round < 3; round++) {
    opens.push(await openFromCommandLine(file, `hour${depth}`, runtimeDir));
    stopProgram();
    await sleep(500);
  }
  const opened = median(opens.map((o) => o.time));
  report(
    `open the hour, ${labels[depth]} (${mb(size)})`,
    ms(opened),
    `sox to f32: ${ms(sox)} (${(opened / sox).toFixed(2)}x)`,
    verdict(opened <= 2.5 * sox),
  );
  console.log(`    the three opens: ${opens.map((o) => ms(o.time)).join(", ")}`);
  const peak = Math.max(...opens.map((o) => o.highest));
  report(
    "    memory: highest sum at one moment",
    mb(peak),
    `float samples: ${mb(samples)} (${(peak / samples).toFixed(2)}x)`,
    "(no target)",
  );
  console.log(
    `    longest get_state round trip while the hour opened: ${ms(Math.max(...opens.map((o) => o.longest)))}`,
  );
  rmSync(file);
}

try {
  console.log(
    `== WAV depths: ${seconds} s of stereo 48 kHz at ${depths.join(", ")} bits (${folder})`,
  );
  for (const depth of depths) {
    if (!encodings[depth]) throw new Error(`no such depth: ${depth}`);
    await measure(depth);
  }
} catch (error) {
  console.log(`WAV depths: ${error.message}`);
  process.exitCode = 1;
} finally {
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
