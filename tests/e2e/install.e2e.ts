// The program installed with `cmake --install build --prefix <prefix>` into a temporary prefix:
// every file in its standard place, and the installed program, run from <prefix>/bin, finding what
// it needs under the prefix alone: its web process loads the byte road's extension from
// <prefix>/lib/wugsound/web-extensions/, and an MP3 opened by an agent is decoded by
// <prefix>/lib/wugsound/wugsound-decoder. Observed through the files installed, the MCP client
// and the program's processes.
import { spawn, spawnSync } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import {
  callTool,
  connectToProgram,
  descendants,
  exited,
  headlessEnv,
  root,
  sleep,
  temporaryFolder,
  watchStderr,
  webProcesses,
} from "./harness";

const folder = temporaryFolder("wug-install-e2e-");

/** Every file under `top`, as paths relative to it, sorted. */
function filesUnder(top: string): string[] {
  const found: string[] = [];
  const walk = (at: string) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else found.push(relative(top, path));
    }
  };
  walk(top);
  return found.sort();
}

/** The executables of a process's descendants that are running now. */
function descendantPrograms(pid: number): string[] {
  return descendants(pid).flatMap((child) => {
    try {
      return [readlinkSync(`/proc/${child}/exe`)];
    } catch {
      return []; // gone meanwhile
    }
  });
}

describe("the installed program", () => {
  it("is installed in the standard places and finds its decoder and its extension there", async () => {
    const prefix = join(folder, "prefix");
    const install = spawnSync("cmake", ["--install", join(root, "build"), "--prefix", prefix]);
    expect(install.status, install.stderr.toString()).toBe(0);
    expect(filesUnder(prefix)).toEqual([
      "bin/wugsound",
      "lib/wugsound/AGENTS.md",
      "lib/wugsound/PROPRIETARY-NOTICE.txt",
      "lib/wugsound/tools.json",
      "lib/wugsound/web-extensions/libwug-byte-road.so",
      "lib/wugsound/wugsound-decoder",
      "share/applications/wugsound.desktop",
      "share/icons/hicolor/128x128/apps/wugsound.png",
      "share/icons/hicolor/128x128@2/apps/wugsound.png",
      "share/icons/hicolor/32x32/apps/wugsound.png",
    ]);

    // Two minutes of a stereo tone as MP3: decoded by the native decoder, its parts reach the page
    // as bodies of several MiB each, which take the byte road.
    const mp3 = join(folder, "tone.mp3");
    const encode = ["-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=120"];
    encode.push("-y", "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", mp3);
    expect(spawnSync("ffmpeg", encode).status).toBe(0);

    const installed = join(prefix, "bin/wugsound");
    const child = spawn(installed, ["--mcp"], {
      env: headlessEnv(),
      stdio: ["pipe", "pipe", "pipe"],
    });
    watchStderr(child.stderr);
    child.stderr.pipe(process.stderr);
    try {
      const client = await connectToProgram(child, "wug-install-e2e");
      await callTool(client, "get_state");
      const extension = join(prefix, "lib/wugsound/web-extensions/libwug-byte-road.so");
      const [webProcess] = webProcesses(child.pid!);
      expect(readFileSync(`/proc/${webProcess}/maps`, "utf8")).toContain(extension);

      // The decoder program the open starts is the one under the prefix.
      const seen = new Set<string>();
      let opened = false;
      const opening = callTool<{ sounds: Array<{ name: string; samples: number }> }>(
        client,
        "open_sound",
        { path: mp3 },
        60000,
      ).finally(() => (opened = true));
      while (!opened) {
        for (const program of descendantPrograms(child.pid!)) seen.add(program);
        await sleep(5);
      }
      const state = await opening;
      expect([...seen]).toContain(join(prefix, "lib/wugsound/wugsound-decoder"));
      expect(state.sounds.at(-1)).toMatchObject({ name: "tone", samples: 120 * 44100 });

      await client.close();
      expect(await exited(child, 15000)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
