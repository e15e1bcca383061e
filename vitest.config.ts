import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts"],
    benchmark: { include: ["web/**/*.bench.ts"] },
    environment: "node",
    testTimeout: 20000,
  },
});
