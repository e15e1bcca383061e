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
    rollupOptions: {
      // The front end is the page, its style sheet, the capture worklet and the agent dialog's
      // script and style sheet: modules the dialog shares with the page stay in the page's script
      // instead of a chunk of their own; what only the dialog needs loads with it.
      output: {
        manualChunks: (id) =>
          id.includes("/web/aiHelp/") || id.includes("/resources/") ? undefined : "index",
      },
    },
  },
  server: { port: 5175, strictPort: true, host: "127.0.0.1" },
});
