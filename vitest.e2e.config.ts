import { defineConfig } from "vitest/config";

// End-to-end suites: the real program under Xvfb, the built page in Chromium, real FFmpeg.
export default defineConfig({
  test: {
    include: ["tests/**/*.e2e.ts"],
    environment: "node",
    // The longest tests open and decode hour-long files in the window: a minute or two on a
    // loaded machine.
    testTimeout: 300000,
    hookTimeout: 300000,
    fileParallelism: false,
    // Real windows, audio and processes on a loaded machine: a test that fails is run once more
    // before it counts as failed.
    retry: 1,
  },
});
