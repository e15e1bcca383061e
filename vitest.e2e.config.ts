import { defineConfig } from "vitest/config";

// End-to-end suites: the real program under Xvfb, the built page in Chromium, real FFmpeg.
export default defineConfig({
  test: {
    include: ["tests/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 120000,
    hookTimeout: 120000,
    fileParallelism: false,
    // Real windows, audio and processes on a loaded machine: a test that fails is run once more
    // before it counts as failed.
    retry: 1,
  },
});
