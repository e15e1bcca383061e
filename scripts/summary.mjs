// Adds up the results of every suite into one closing line "N passed, N failed".
// A step that broke before it could report (a failed build, a crashed runner) counts as one failure.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, ...broken] = process.argv.slice(2);
let passed = 0;
let failed = 0;

for (const name of ["native.xml", "native-asan.xml"]) {
  const file = join(dir, name);
  if (!existsSync(file)) continue;
  const xml = readFileSync(file, "utf8");
  const suite = /<testsuite\b[^>]*>/.exec(xml)?.[0] ?? "";
  const attr = (key) => Number(new RegExp(`\\b${key}="(\\d+)"`).exec(suite)?.[1] ?? 0);
  const bad = attr("failures") + attr("errors");
  failed += bad;
  passed += attr("tests") - bad - attr("skipped") - attr("disabled");
}
for (const name of ["page.json", "e2e.json"]) {
  const file = join(dir, name);
  if (!existsSync(file)) continue;
  const report = JSON.parse(readFileSync(file, "utf8"));
  passed += report.numPassedTests;
  failed += report.numFailedTests;
  // A test file that failed to load reports no failed test (its tests are skipped or absent) but
  // must not pass unnoticed.
  failed += report.testResults.filter(
    (r) => r.status === "failed" && !r.assertionResults.some((a) => a.status === "failed"),
  ).length;
}
for (const step of broken) {
  console.log(`step failed: ${step}`);
}
const brokenOnly = broken.filter((s) => !/tests/.test(s)).length;
failed += brokenOnly;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || broken.length > 0 ? 1 : 0);
