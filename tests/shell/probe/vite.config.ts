import { defineConfig } from "vite";

// The shell probe's page, built next to the native build and embedded into wug_shell_probe.
export default defineConfig({
  root: __dirname,
  base: "./",
  logLevel: "warn",
  build: { outDir: process.env.PROBE_OUT ?? "../../../build/probe-dist", emptyOutDir: true, target: "es2022" },
});
