/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

// The product's version has one home, the configuration the native side embeds too.
const appConfig = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8")) as { version: string };

// The shell serves dist/ from its own origin (app://localhost/), so absolute "/" paths are right.
export default defineConfig({
  base: "/",
  plugins: [react()],
  define: { __APP_VERSION__: JSON.stringify(appConfig.version) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The entry holds only the start-up gate; the frame is a chunk the entry imports dynamically.
    // WebKit knows modulepreload, so no polyfill.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["./vitest.setup.ts"],
    pool: "threads",
    poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
  },
});
