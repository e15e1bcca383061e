// Saving a very long sound with Ctrl+S in the real window: six hours of stereo 48 kHz 16-bit WAV
// (4.1 GB), opened from the command line and saved back to its file five times in one session.
// Each figure beside its reference in the same run:
//   - every save completes (the file is replaced within 180 s and holds the same bytes);
//   - each save's time, against `cp FILE COPY && sync` of the same file (median of three; the
//     target: at most 4 times);
//   - the highest memory summed over the program's processes during a save, against the sound's
//     float samples (the target: at most 1.3 times plus 1 GB).
// Beside them, without targets: the longest get_state round trip during each save.
// The file system here discards freed blocks on the fly, which stalls writes for a while after a
// large file goes (each save replaces the file and so frees the old one): every timed write
// starts on a settled file system.
// Needs about 12 GB: run under the shared lock, one at a time on the machine:
//   flock /work/heavy.lock xvfb-run -a -s "-screen 0 1600x1000x24" node tests/bench/long-sounds/long-save-bench.mjs
// LONG_SAVE_SECONDS sets another length (default 21600), LONG_SAVE_TRIES another count (5).
import { chmodSync, mkdtempSync, openSync, readSync, closeSync, rmSync, statSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  copyAndSync,
  floatBytes,
  gb,
  inodeOf,
  keepAsking,
  keys,
  makeWav,
  median,
  ms,
  now,
  openFromCommandLine,
  reporter,
  sampleMemory,
  settle,
  sleep,
  stopProgram,
  verdict,
  windowOf,
} from "../programRuns.mjs";

const seconds = Number(process.env.LONG_SAVE_SECONDS ?? 21600);
const tries = Number(process.env.LONG_SAVE_TRIES ?? 5);
const folder = mkdtempSync(join(tmpdir(), "wug-long-save-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-long-save-run-"));
chmodSync(runtimeDir, 0o700);
const file = join(folder, "big.wav");
const stallLimit = 180000;
const report = reporter(46, 44);

/** A digest of the file's size and of 1 MB at 16 places spread over it. */
function fingerprint(path) {
  const size = statSync(path).size;
  const hash = createHash("sha256").update(String(size));
  const fd = openSync(path, "r");
  const chunk = Buffer.alloc(1 << 20);
  for (let i = 0; i < 16; i++) {
    const at = Math.floor(((size - chunk.length) * i) / 15);
    hash.update(chunk.subarray(0, readSync(fd, chunk, 0, chunk.length, Math.max(0, at))));
  }
  closeSync(fd);
  return hash.digest("hex");
}

async function main() {
  console.log(
    `== long saves: ${seconds} s of stereo 48 kHz 16-bit WAV, ${tries} saves (${folder})`,
  );
  const made = makeWav(file, seconds);
  const size = statSync(file).size;
  const original = fingerprint(file);
  const samples = floatBytes(seconds);
  console.log(`made ${gb(size)} in ${ms(made)}; its float samples take ${gb(samples)}`);
  const reference = await copyAndSync(file);

  const { app, time } = await openFromCommandLine(file, "big", runtimeDir);
  console.log(`opened in ${ms(time)}`);
  const window = await windowOf("^big — Wug Sound$");
  if (!window) throw new Error("no window titled after the sound");

  const saves = [];
  for (let attempt = 1; attempt <= tries; attempt++) {
    await settle();
    const before = inodeOf(file);
    const memory = sampleMemory(app.child.pid, { sharedOnce: true });
    const asking = keepAsking(app);
    const start = now();
    keys(window, "ctrl+s");
    let took = null;
    while (now() - start < stallLimit) {
      const inode = inodeOf(file);
      if (inode !== null && inode !== before) {
        took = now() - start;
        break;
      }
      await sleep(5);
    }
    const longest = await asking.stop();
    const { highest } = memory.stop();
    const same = took !== null && fingerprint(file) === original;
    saves.push({ took, highest, longest, same });
    console.log(
      `    save ${attempt}: ${took === null ? `no file in ${stallLimit / 1000} s` : ms(took)}, ` +
        `highest memory ${gb(highest)}, longest get_state ${ms(longest)}` +
        (took !== null && !same ? ", THE FILE DIFFERS" : ""),
    );
    // Let the page finish the save (status, recent files) before the next one.
    await sleep(1000);
  }

  const completed = saves.filter((s) => s.took !== null && s.same);
  report(
    `saves completed with the same bytes`,
    `${completed.length} of ${tries}`,
    "",
    verdict(completed.length === tries),
  );
  const times = completed.map((s) => s.took);
  if (times.length > 0) {
    const slowest = Math.max(...times);
    report(
      "Ctrl+S, slowest of the completed saves",
      ms(slowest),
      `cp + sync: ${ms(reference)} (${(slowest / reference).toFixed(2)}x)`,
      verdict(slowest <= 4 * reference),
    );
    console.log(`    median ${ms(median(times))}`);
  }
  const peak = Math.max(...saves.map((s) => s.highest));
  report(
    "memory during a save: highest sum",
    gb(peak),
    `float samples: ${gb(samples)} (${(peak / samples).toFixed(2)}x)`,
    verdict(peak <= 1.3 * samples + 1e9),
  );
  console.log(
    `    longest get_state round trip during a save: ${ms(Math.max(...saves.map((s) => s.longest)))}`,
  );
}

try {
  await main();
} catch (error) {
  console.log(`long saves: ${error.message}`);
  process.exitCode = 1;
} finally {
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
