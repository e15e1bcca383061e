// The editor page inside the desktop window: the program opens its window under Xvfb and shows
// the same page as the browser, with one empty "Untitled" sound. Checked from a screenshot.
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import {
  colourCounts,
  editorWindowTitle,
  exited,
  screenshot,
  sleep,
  startProgram,
  waitForWindow,
  windowGeometry,
} from "./harness";

describe("desktop window", () => {
  it("shows the editor page with its theme, panels and an empty waveform stage", async () => {
    const child = startProgram(["--new-window"]);
    try {
      const id = await waitForWindow(editorWindowTitle);
      // Give the web view time to load and paint the page.
      await sleep(3000);
      const shot = screenshot("desktop-page");
      const box = windowGeometry(id);
      const area = box.width * box.height;
      const counts = colourCounts(shot, `${box.width}x${box.height}+${box.x}+${box.y}`);
      // The waveform stage (#101216) fills most of the window; bars, tabs and the panel are #1e2127.
      expect(counts.get("#101216") ?? 0).toBeGreaterThan(area * 0.3);
      expect(counts.get("#1e2127") ?? 0).toBeGreaterThan(area * 0.1);
      // The ruler (#1b1e24) runs along the top of the stage.
      expect(counts.get("#1b1e24") ?? 0).toBeGreaterThan(box.width * 10);
      spawnSync("xdotool", ["windowfocus", "--sync", id]);
      spawnSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
      expect(await exited(child)).toBe(0);
    } finally {
      child.kill("SIGKILL");
    }
  });
});
