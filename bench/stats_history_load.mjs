#!/usr/bin/env node
// The match history's load in the real app: 5,000 stored matches (with their rounds and plays),
// from the moment the frame's services start (their store's load, `corvana:stats-load-start` on
// the page's timeline) to the moment the history is READY (`corvana:stats-ready`), how much of that
// was spent waiting for the database's read (up to `corvana:stats-read`), how long the early read
// during the start-up's update check took to read and check the history (from
// `corvana:stats-prefetch-start` to `corvana:stats-prefetched`), and the ready mark's time since
// the page's navigation.
//
//   node bench/stats_history_load.mjs [--runs 7] [--matches 5000] [--app PATH] [--quick-update-check] [--timeline]
//
// Without an update endpoint the start-up's update check fails and the frame starts after the
// gate's fallback wait; --quick-update-check answers it from loopback with "no newer version", so
// the frame starts as soon as the check is done, as on a player's machine online.
//
// The history is stored once through the app's own debug hook, then the app is started `--runs`
// times one after the other on that data folder. Needs the app (build/corvana-dadir, or --app /
// CORVANA_APP), WebKitWebDriver and Xvfb (started here when DISPLAY is unset).

import { spawn } from "node:child_process";
import { rm } from "node:fs/promises";
import path from "node:path";
import { parseArgs } from "node:util";
import { makeTempDir, repoPath } from "../tests/e2e/shared/paths.mjs";
import { waitUntil } from "../tests/e2e/shared/wait.mjs";
import { loadStatsFixtures } from "../tests/e2e/desktop/statsFixtures.mjs";
import { startUpdateEndpoint } from "../tests/e2e/desktop/updateEndpoint.mjs";

const { values: options } = parseArgs({
  options: {
    runs: { type: "string", default: "7" },
    matches: { type: "string", default: "5000" },
    app: { type: "string" },
    "quick-update-check": { type: "boolean", default: false },
    timeline: { type: "boolean", default: false },
  },
});
if (options.app) process.env.CORVANA_APP = repoPath(options.app);
// After CORVANA_APP is set: the launcher reads it once.
const { launchApp } = await import("../tests/e2e/desktop/app.mjs");

let FRAME_ARGS = ["--automation", "--debug-ui"];

async function startDisplay() {
  if (process.env.DISPLAY) return null;
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display within 10 s")), 10_000);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited (${code})`)));
    xvfb.stdio[3].on("data", (chunk) => {
      clearTimeout(timer);
      resolve(String(chunk).trim());
    });
  });
  process.env.DISPLAY = `:${display}`;
  process.env.GDK_BACKEND = "x11";
  delete process.env.WAYLAND_DISPLAY;
  return xvfb;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main() {
  const runs = Number(options.runs);
  const count = Number(options.matches);
  const xvfb = await startDisplay();
  const root = await makeTempDir("stats-load");
  // An endpoint whose manifest names an old version: the check finds nothing to install.
  const endpoint = options["quick-update-check"]
    ? await startUpdateEndpoint({ version: "0.0.1", package: Buffer.alloc(0), signature: "" })
    : null;
  if (endpoint) FRAME_ARGS = [...FRAME_ARGS, "--update-endpoint", endpoint.manifestUrl];
  const dataHome = path.join(root, "data");
  let app = null;
  try {
    const { syntheticArchive } = await loadStatsFixtures();
    const history = syntheticArchive(count);
    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    const stored = await app.session.executeAsync(
      `const [text, done] = arguments;
      const store = window.__corvana.battleStats;
      store.flushed().then(() => {
        store.replaceHistory(JSON.parse(text));
        return store.flushed();
      }).then(
        () => done({ saveError: store.getState().saveError, matches: store.getState().archive.matches.length }),
        (error) => done({ error: String(error) }),
      );`,
      [JSON.stringify(history)],
    );
    if (stored.saveError !== null || stored.matches !== count) throw new Error(`the history was not stored: ${JSON.stringify(stored)}`);
    await app.close();
    app = null;

    const samples = [];
    for (let run = 0; run < runs; run += 1) {
      app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
      const sample = await waitUntil(
        "the match history to be loaded",
        () =>
          app.session.execute(
            `const state = window.__corvana.battleStats.getState();
            const start = performance.getEntriesByName("corvana:stats-load-start")[0];
            const ready = performance.getEntriesByName("corvana:stats-ready")[0];
            const read = performance.getEntriesByName("corvana:stats-read")[0];
            const early = performance.getEntriesByName("corvana:stats-prefetch-start")[0];
            const earlyDone = performance.getEntriesByName("corvana:stats-prefetched")[0];
            return {
              status: state.status,
              matches: state.archive.matches.length,
              loadError: state.loadError,
              fromStart: start && ready ? ready.startTime - start.startTime : null,
              reading: start && read ? read.startTime - start.startTime : null,
              prefetch: early && earlyDone ? earlyDone.startTime - early.startTime : null,
              sinceNavigation: ready ? ready.startTime : null,
              marks: performance.getEntriesByType("mark").filter((m) => m.name.startsWith("corvana:")).map((m) => [m.name, m.startTime]),
            };`,
          ),
        (state) => state.status === "READY" && state.fromStart !== null,
        { timeoutMs: 60_000 },
      );
      if (sample.matches !== count || sample.loadError !== null) throw new Error(`run ${run + 1} loaded ${JSON.stringify(sample)}`);
      samples.push(sample);
      console.log(
        `run ${run + 1}: ready ${sample.fromStart.toFixed(1)} ms after the frame's start (${sample.reading?.toFixed(1)} ms of it ` +
          `waiting for the database); the early read took ${sample.prefetch?.toFixed(1)} ms; ` +
          `${sample.sinceNavigation.toFixed(1)} ms after navigation`,
      );
      if (options.timeline) for (const [name, at] of sample.marks) console.log(`  ${at.toFixed(1).padStart(8)} ms  ${name}`);
      await app.close();
      app = null;
    }
    const early = samples.map((s) => s.prefetch).filter((v) => v !== null);
    console.log(
      `history of ${count} matches, ${runs} runs: ready at median ${median(samples.map((s) => s.fromStart)).toFixed(1)} ms after the ` +
        `frame's start (min ${Math.min(...samples.map((s) => s.fromStart)).toFixed(1)}, max ` +
        `${Math.max(...samples.map((s) => s.fromStart)).toFixed(1)}); the early read (during the update check) read and ` +
        `checked it in a median ${early.length > 0 ? median(early).toFixed(1) : "-"} ms; ready ` +
        `${median(samples.map((s) => s.sinceNavigation)).toFixed(1)} ms after navigation`,
    );
  } finally {
    await app?.close();
    await rm(root, { recursive: true, force: true });
    await endpoint?.close();
    xvfb?.kill();
  }
}

await main();
