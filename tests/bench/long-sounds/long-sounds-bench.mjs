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
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  copyAndSync,
  inodeOf,
  keepAsking,
  makeWav,
  mb,
  median,
  ms,
  now,
  openFromCommandLine,
  reporter,
  settle,
  sleep,
  stopProgram,
  timed,
  verdict,
  windowOf,
} from "../programRuns.mjs";

const seconds = Number(process.env.LONG_SOUNDS_SECONDS ?? 3600);
const folder = mkdtempSync(join(tmpdir(), "wug-long-sounds-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-long-sounds-run-"));
chmodSync(runtimeDir, 0o700);
const hour = join(folder, "hour.wav");
const report = reporter(44, 40);

async function main() {
  console.log(`== long sounds: ${seconds} s of stereo 48 kHz 16-bit WAV (${folder})`);
  const made = makeWav(hour, seconds);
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
    stopProgram();
    await sleep(500);
    // get_state is asked until it lists the hour: the first call waits for the page to be ready,
    // the later ones show how fast it answers.
    const open = await openFromCommandLine(hour, "hour", runtimeDir);
    opens.push(open);
    app = open.app;
    hourIndex = open.sound.index;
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
  const summedPeak = Math.max(...opens.map((o) => o.highest));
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
  const window = await windowOf("^hour — Wug Sound$");
  if (!window) throw new Error("no window titled after the hour");
  const before = inodeOf(hour);
  spawnSync("xdotool", ["windowfocus", "--sync", window]);
  await settle();
  const saveStart = now();
  spawnSync("xdotool", ["key", "--clearmodifiers", "ctrl+s"]);
  let saved = null;
  // The page is asked for its state all along: the round trips show whether it stays free.
  const asking = keepAsking(app);
  while (now() - saveStart < 120000) {
    const inode = inodeOf(hour);
    if (inode !== null && inode !== before) {
      saved = now() - saveStart;
      break;
    }
    await sleep(2);
  }
  const longestWhileSaving = await asking.stop();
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
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
