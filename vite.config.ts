import { defineConfig } from "vite";

// The page is built into dist-native/, which the native build embeds.
// The dev server port is the one the application configuration names.
export default defineConfig({
  root: "web",
  base: "./",
  publicDir: "public",
  build: {
    outDir: "../dist-native",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
  },
  server: { port: 5175, strictPort: true, host: "127.0.0.1" },
});
