import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The start-up script evaluates the app's module only after the first frame; the page asks for that
// module's file at once, so it is in by then.
function preloadApp(): Plugin {
  return {
    name: "vostrel-preload-app",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const app = Object.values(context.bundle ?? {}).find(
          (file) => file.type === "chunk" && file.facadeModuleId?.endsWith("/src/app.tsx"),
        );
        if (!app) throw new Error("the app module's chunk is missing from the build");
        return [{ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${app.fileName}` }, injectTo: "head" }];
      },
    },
  };
}

// The desktop side embeds dist/ and serves it under a strict CSP: one start-up script, one stylesheet,
// the logo as a file, no inline script. The start-up script holds what runs before the first frame; the
// app itself, screens, the terminal's xterm.js and its WebGL renderer are
// .mjs modules fetched when first wanted.
export default defineConfig({
  plugins: [react(), tailwindcss(), preloadApp()],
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
