// An hour of stereo 48 kHz audio (a sine and pink noise, made with sox) encoded as MP3, M4A, Ogg
// Vorbis, Opus (in Ogg and in WebM) and FLAC, opened in the real program from the command line,
// each figure beside its reference measured in the same run:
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
// subset of mp3,m4a,ogg,opus,webm,flac.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  floatBytes,
  gb,
  makeWav,
  median,
  openFromCommandLine,
  reporter,
  sleep,
  stopProgram,
  timed,
  verdict,
  wholeMs as ms,
} from "../programRuns.mjs";

const seconds = Number(process.env.LONG_SOUNDS_SECONDS ?? 3600);
const rate = 48000;
const formats = (process.env.COMPRESSED_FORMATS ?? "mp3,m4a,ogg,opus,webm,flac").split(",");
const encodings = {
  mp3: ["-c:a", "libmp3lame", "-b:a", "128k"],
  m4a: ["-c:a", "aac", "-b:a", "128k"],
  ogg: ["-c:a", "libvorbis", "-q:a", "3"],
  opus: ["-c:a", "libopus", "-b:a", "96k"],
  webm: ["-c:a", "libopus", "-b:a", "96k"],
  flac: ["-c:a", "flac"],
};
const folder = mkdtempSync(join(tmpdir(), "wug-compressed-"));
const runtimeDir = mkdtempSync(join(tmpdir(), "wug-compressed-run-"));
chmodSync(runtimeDir, 0o700);
const decodedBytes = floatBytes(seconds);
const report = reporter(40, 44);

/** Opens `file` in a new program; answers the time until get_state lists the hour, and more. */
async function openOnce(file) {
  stopProgram();
  await sleep(500);
  return openFromCommandLine(file, "hour", runtimeDir, { within: 300000, stderr: "ignore" });
}

async function main() {
  console.log(
    `== compressed long sounds: ${seconds} s of stereo 48 kHz in each format (${folder})`,
  );
  const wav = join(folder, "hour.wav");
  makeWav(wav, seconds);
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
    stopProgram();
    const time = median(opens.map((o) => o.time));
    const peak = Math.max(...opens.map((o) => o.highest));
    const longest = Math.max(...opens.map((o) => o.longest));
    const slowest = opens.find((o) => o.longest === longest);
    const { samples: frames, sample_rate: opened } = opens[0].sound;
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
  stopProgram();
  rmSync(folder, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
}
