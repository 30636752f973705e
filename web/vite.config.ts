import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The desktop side embeds dist/ and serves it under a strict CSP: one start-up script, one stylesheet,
// the logo as a file, and only index.html's own inline script (the stored theme; the CSP admits it by its
// hash, which Vite leaves byte for byte). The start-up script holds what runs before the first frame; the
// app itself (fetched after that frame: a preload of it held the frame back), the screens, the terminal's
// xterm.js and its WebGL renderer are .mjs modules fetched when first wanted.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].mjs",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    testTimeout: 15000,
  },
});
