// The program's start-up, command line and window, and the shell's roads between page and
// native code, in a real GTK window with WebKitGTK under Xvfb.
import { spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import {
  editorWindowTitle,
  exited,
  headlessEnv,
  keys,
  noteCriticalLines,
  probe,
  probeWithoutExtension,
  root,
  runProgram,
  screenshot,
  sleep,
  startProgram,
  temporaryFolder,
  waitForWindow,
  watchStderr,
  windowGeometry,
} from "./harness";

describe("command line", () => {
  it.each([
    [["--version"], "Wug Sound 0.1.4 (7)\n\n"],
    [["-x", "--version"], "Wug Sound 0.1.4 (7)\n\n"],
    [["--list"], readFileSync(join(root, "resources/tools.json"), "utf8") + "\n"],
    [["--guide"], readFileSync(join(root, "resources/AGENTS.md"), "utf8") + "\n"],
    [
      ["--bogus", "--license"],
      readFileSync(join(root, "resources/PROPRIETARY-NOTICE.txt"), "utf8"),
    ],
  ])("%j prints its text and exits 0 without a window", (args, text) => {
    const result = runProgram(args);
    expect(result.status).toBe(0);
    expect(result.stdout.toString()).toBe(text);
    expect(result.stderr.toString()).toBe("");
  });

  it("finds the guide and the tool catalog beside the executable, as printed", () => {
    expect(readFileSync(join(root, "build/AGENTS.md"), "utf8")).toBe(
      readFileSync(join(root, "resources/AGENTS.md"), "utf8"),
    );
    expect(readFileSync(join(root, "build/tools.json"), "utf8")).toBe(
      readFileSync(join(root, "resources/tools.json"), "utf8"),
    );
  });

  it("prints help of 1,624 bytes plus a line break", () => {
    const result = runProgram(["--mcp", "-h"]);
    expect(result.status).toBe(0);
    expect(result.stdout.length).toBe(1625);
  });

  it.each([
    [["-x"], {}, "Unknown option: -x. Use --help.\n"],
    [["a.wav", "--mcp-http=0"], {}, "Port must be an integer from 1 to 65535: 0\n"],
    [[], { WUGSOUND_MCP_PORT: "" }, "Port must be an integer from 1 to 65535: \n"],
  ])("%j %j is refused with one line and status 2", (args, env, message) => {
    const result = runProgram(args, { env });
    expect(result.status).toBe(2);
    expect(result.stderr.toString()).toBe(message);
    expect(result.stdout.toString()).toBe("");
  });
});

describe("shell roads between page and native code", () => {
  const probeFolder = temporaryFolder("wug-probe-");

  it.each([
    {
      road: "the byte road",
      program: () => probe,
      megabytes: 200,
      byteRoad: "object",
      inRoom: [true, true, false],
      // Large answers come by message, large raw calls never touch the scheme.
      scheme: Array(6).fill("take_bytes bytes-by-message"),
      // 5 GiB of zeros in shared memory: more than one ArrayBuffer may hold. The call rejects and
      // the road goes on working.
      tooLarge:
        "The answer's bytes could not be handed to the page: " +
        "The page could not make room for 5368709120 bytes (Out of memory).",
    },
    {
      road: "the scheme when the extension is missing",
      program: () => probeWithoutExtension(probeFolder),
      megabytes: 20,
      byteRoad: "undefined",
      inRoom: [false, false, false],
      scheme: [
        "hash_bytes json",
        ...Array(5).fill("take_bytes bytes"),
        "echo_bytes bytes",
        "fail_on_purpose failure",
        "no_such_command failure",
      ],
      tooLarge: undefined,
    },
  ])(
    "carries JSON, raw bodies both ways, failures, events and scripts from other threads on $road",
    ({ program, megabytes, byteRoad, inRoom, scheme, tooLarge }) => {
      const run = spawnSync(program(), [], {
        env: headlessEnv({ PROBE_MB: String(megabytes) }),
        timeout: 120000,
      });
      noteCriticalLines(run.stderr.toString());
      expect(run.status).toBe(0);
      const report = JSON.parse(run.stdout.toString().trim().split("\n").pop()!);
      expect(report.error).toBeUndefined();
      expect(report.isDesktop).toBe(true);
      expect(report.secureContext).toBe(true);
      expect(report.byteRoad).toBe(byteRoad);
      expect(report.frameRoad).toBe("undefined");
      expect(report.json).toEqual({ text: "grüße ✓", number: 1.5, list: [1, null, true] });
      expect(report.failure).toBe("The probe failed on purpose.");
      expect(report.unknown).toBe("Command no_such_command not found");

      const size = megabytes * 1024 * 1024;
      expect(report.upload.expected.size).toBe(size);
      expect(report.upload.got).toEqual({ ...report.upload.expected, header: "yes", raw: true });
      expect(report.download.got).toEqual({ ...report.download.expected, isArrayBuffer: true });
      expect(report.sharedDownload.got).toEqual({
        ...report.sharedDownload.expected,
        isArrayBuffer: true,
      });
      // Taken into the page's own memory by the byte road where they fit.
      expect(report.into.map((i: { got: { inRoom: boolean } }) => i.got.inRoom)).toEqual(inRoom);
      for (const taken of report.into) {
        expect({ size: taken.got.size, hash: taken.got.hash }).toEqual(taken.expected);
      }
      expect(report.echo.got).toEqual(report.echo.expected);
      expect(report.largeFailure).toBe("The probe failed on purpose.");
      expect(report.largeUnknown).toBe("Command no_such_command not found");
      const bodies = report.schemeAnswers.filter((answer: string) =>
        /^(hash_bytes|take_bytes|echo_bytes|fail_on_purpose|no_such_command) /.test(answer),
      );
      expect(bodies).toEqual(["fail_on_purpose failure", "no_such_command failure", ...scheme]);
      expect(report.tooLarge).toBe(tooLarge);
      if (tooLarge) expect(report.afterTooLarge).toEqual(report.sharedDownload.expected);

      expect(report.event).toEqual({ from: "thread" });
      expect(report.evaluated).toBe("from thread");
    },
  );
});

describe("editor window", () => {
  it("opens the main window with the page, shows its menu, and quits with status 0", async () => {
    const child = startProgram(["--new-window"]);
    try {
      const id = await waitForWindow(editorWindowTitle);
      // The page gets 1400 × 860; the header bar and GTK's frame come on top of that.
      const { width, height } = windowGeometry(id);
      expect(width - 1400).toBeGreaterThanOrEqual(0);
      expect(width - 1400).toBeLessThanOrEqual(20);
      expect(height - 860).toBeGreaterThanOrEqual(30);
      expect(height - 860).toBeLessThanOrEqual(80);
      await sleep(1500);
      const shot = screenshot("editor-window");
      expect(statSync(shot).size).toBeGreaterThan(1000);
      keys(id, "ctrl+q");
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("native dialogs", () => {
  it("shows the open and the save dialog over the window and answers nothing when cancelled", async () => {
    const child = spawn(probe, [], { env: headlessEnv({ PROBE_SCENARIO: "dialogs" }) });
    watchStderr(child.stderr);
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    try {
      for (const title of ["Open probe", "Save probe"]) {
        const id = await waitForWindow(title);
        await sleep(300);
        screenshot(`dialog-${title.split(" ")[0].toLowerCase()}`);
        keys(id, "Escape");
      }
      expect(await exited(child)).toBe(0);
      expect(JSON.parse(output.trim())).toMatchObject({ open: null, save: null });
    } finally {
      child.kill("SIGKILL");
    }
  });
});

describe("embedded front end", () => {
  it("is the page, its script and style sheet, the agent dialog's two, the worklet, the decoding worker and two icons", () => {
    const folder = join(root, "dist-native");
    const files = readdirSync(folder, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) =>
        relative(folder, join(entry.parentPath, entry.name)).replace(/-[\w-]{8}\./, "-HASH."),
      )
      .sort();
    expect(files).toEqual([
      "assets/aiHelp-HASH.css",
      "assets/aiHelp-HASH.js",
      "assets/captureWorklet-HASH.js",
      "assets/index-HASH.css",
      "assets/index-HASH.js",
      "assets/wavStreamWorker-HASH.js",
      "favicon.ico",
      "icons/wug-sound.png",
      "index.html",
    ]);
  });
});
