// Raw bodies through the page API in the real shell (the probe's window under a display), on the
// byte road and, as the reference in the same run, on the scheme alone (the probe copied away from
// its web-extensions/ folder). Then the peak memory of each process while one 700 MB answer goes
// to the page. Run under a display: xvfb-run -a -s "-screen 0 1600x1000x24" node <this file>
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { headlessEnv, probe, probeWithoutExtension } from "../../headless.mjs";

const folder = mkdtempSync(join(tmpdir(), "wug-probe-"));
const schemeOnly = probeWithoutExtension(folder);

function run(program, env) {
  const result = spawnSync(program, [], {
    env: headlessEnv(env),
    timeout: 600000,
    maxBuffer: 1 << 20,
  });
  const line = result.stdout.toString().trim().split("\n").pop();
  try {
    const report = JSON.parse(line);
    if (report.error) throw new Error(report.error);
    return report;
  } catch (error) {
    console.log(`probe failed (${error.message}): ${result.stderr.toString().slice(-500)}`);
    return null;
  }
}

const road = run(probe, { PROBE_SCENARIO: "bench" });
const scheme = run(schemeOnly, { PROBE_SCENARIO: "bench" });
if (!road?.byteRoad || scheme?.byteRoad !== false)
  console.log("the byte road was not where expected");

const pad = (text, width) => String(text).padStart(width);
console.log("raw bodies through the page API, MB/s (best of the rounds; 1 MB = 10^6 bytes)");
console.log(
  `${"size".padEnd(6)} ${"direction".padEnd(30)} ${pad("byte road", 10)} ${pad("scheme", 8)} target`,
);
const rows = [
  ["native→page, answer in shared memory", "nativeToPageSharedMBps", 1000],
  ["native→page, answer as a string", "nativeToPageMBps", 1000],
  ["page→native", "pageToNativeMBps", 500],
];
for (const size of ["100MB", "700MB"]) {
  for (const [label, key, target] of rows) {
    const mine = road?.[size]?.[key] ?? "-";
    const reference = scheme?.[size]?.[key] ?? "-";
    const mark = typeof mine === "number" ? (mine >= target ? "met" : "missed") : "";
    console.log(
      `${size.padEnd(6)} ${label.padEnd(30)} ${pad(mine, 10)} ${pad(reference, 8)} ≥ ${target} ${mark}`,
    );
  }
}
console.log("small calls, ms per call (best of two runs of 300)");
for (const [label, key] of [
  ["JSON echo", "smallJsonMs"],
  ["64 KB raw body", "small64kRawMs"],
]) {
  console.log(
    `  ${label.padEnd(16)} byte road ${road?.[key]?.toFixed(3)}  scheme ${scheme?.[key]?.toFixed(3)}`,
  );
}
console.log(
  `start-up to the page's first script, ms: with the extension ${road?.startupMs?.toFixed(0)}, ` +
    `without ${scheme?.startupMs?.toFixed(0)}`,
);
console.log("times per round, ms:", JSON.stringify({ road, scheme }));

// Peak resident memory of each process (VmHWM, MB) while one fresh 700 MB answer reaches the page.
console.log("peak memory while 700 MB go native→page, MB (VmHWM per process; sum; sum ÷ 700 MB)");
const size = 700;
for (const [label, program, scenario] of [
  ["byte road, answer in shared memory", probe, "memory-shared"],
  ["byte road, answer as a string", probe, "memory"],
  ["scheme, answer as a string", schemeOnly, "memory"],
]) {
  const report = run(program, { PROBE_SCENARIO: scenario, PROBE_MB: String(size) });
  if (!report) continue;
  const peaks = report.peaks ?? {};
  const main = peaks.main ?? 0;
  const web = peaks.WebKitWebProces ?? 0;
  const network = peaks.WebKitNetworkPr ?? 0;
  const sum = main + web + network;
  console.log(
    `  ${label.padEnd(36)} main ${pad(main.toFixed(0), 5)}  web ${pad(web.toFixed(0), 5)}  network ${pad(network.toFixed(0), 4)}  sum ${pad(sum.toFixed(0), 5)}  ${(sum / size).toFixed(2)}×  (${report.ms} ms)`,
  );
}
rmSync(folder, { recursive: true, force: true });
