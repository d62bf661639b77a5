/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { buildSync } from "esbuild";
import { firstScreenMarkup } from "./update/firstScreen";

// The product's version has one home, the configuration the native side embeds too.
const appConfig = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8")) as { version: string };

// The entry's stylesheet (the theme and the start-up gate's few rules) goes into index.html
// itself: the first screen then waits for no request but its script.
function inlineEntryStyles(): Plugin {
  return {
    name: "corvana-inline-entry-styles",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return;
      page.source = String(page.source).replace(
        /<link rel="stylesheet"(?: crossorigin)? href="\/(assets\/[^"]+\.css)">/g,
        (tag: string, file: string) => {
          const sheet = bundle[file];
          if (!sheet || sheet.type !== "asset") return tag;
          delete bundle[file];
          return `<style>${String(sheet.source)}</style>`;
        },
      );
    },
  };
}

// The start-up gate's first screen, drawn into the root element of the built entry page.
function prerenderFirstScreen(): Plugin {
  return {
    name: "corvana-prerender-first-screen",
    apply: "build",
    transformIndexHtml: (html) => html.replace('<div id="root"></div>', `<div id="root">${firstScreenMarkup()}</div>`),
  };
}

// The page's first script (app/firstScript.ts), bundled on its own and written into the head of the
// entry page ahead of everything else: it starts before the entry's script is even fetched.
function inlineFirstScript(): Plugin {
  return {
    name: "corvana-inline-first-script",
    transformIndexHtml: () => {
      const built = buildSync({
        entryPoints: [fileURLToPath(new URL("./app/firstScript.ts", import.meta.url))],
        bundle: true,
        format: "iife",
        minify: true,
        target: "es2020",
        write: false,
        logLevel: "silent",
      });
      // Script text cannot hold its own end tag.
      const code = built.outputFiles[0]!.text.trim().replace(/<\/(script)/gi, "<\\/$1");
      return [{ tag: "script", children: code, injectTo: "head-prepend" }];
    },
  };
}

// The shell serves dist/ from its own origin (app://localhost/), so absolute "/" paths are right.
export default defineConfig({
  base: "/",
  plugins: [react(), inlineFirstScript(), prerenderFirstScreen(), inlineEntryStyles()],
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
