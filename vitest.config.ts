import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts"],
    benchmark: { include: ["web/**/*.bench.ts"] },
    environment: "node",
    // The slowest unit tests (fuzzing, long sounds) take a few seconds, three times that on a
    // loaded machine: the limit leaves room for a machine slower still.
    testTimeout: 60000,
  },
});
