#!/usr/bin/env node
// The room screen while a round is played, in Chromium: the page's long tasks (50 ms or more,
// as the browser's own Long Tasks API reports them) over a stretch of PLAYING with the one-second
// clock, scoreboard updates and a pick's cut-in behind it.
//
//   node bench/room_screen_long_tasks.mjs [--seconds 60] [--runs 1]
//
// A 4-player ARENA room on a local arena server: the browser's player hosts it through the lobby
// and picks through the chart search; three scripted players ready, pick and send results during
// the measured stretch. Needs build/corvana-arena-server, ui/dist and Debian's chromium.

import { spawn } from "node:child_process";
import path from "node:path";
import { parseArgs } from "node:util";
import { startArenaServer } from "../tests/e2e/shared/arenaServer.mjs";
import { REPO_ROOT, requireFromUi } from "../tests/e2e/shared/paths.mjs";
import { RoomPlayer } from "../tests/e2e/shared/roomPlayer.mjs";
import { createRoom } from "../tests/e2e/shared/rooms.mjs";
import { sleep, waitUntil } from "../tests/e2e/shared/wait.mjs";

const { values: options } = parseArgs({
  options: { seconds: { type: "string", default: "60" }, runs: { type: "string", default: "1" } },
});
const SECONDS = Number(options.seconds);
const RUNS = Number(options.runs);
const { chromium } = requireFromUi("playwright-core");

async function serveUi() {
  const child = spawn(process.execPath, [path.join(REPO_ROOT, "tests/e2e/browser/static-server.mjs"), path.join(REPO_ROOT, "ui/dist"), "0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
      if (match) resolve(match[1]);
    });
    child.once("exit", (code) => reject(new Error(`the UI server exited (${code})`)));
  });
  return { url, stop: () => child.kill("SIGTERM") };
}

async function measure(browser, arena, uiUrl) {
  const comment = `long-tasks-${Math.random().toString(36).slice(2, 8)}`;
  const room = await createRoom(arena.url, { mode: "ARENA", max_players: 4, room_comment: comment });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "ja-JP" });
  const page = await context.newPage();
  // Long tasks from the page's first moment, kept in the page until read.
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  const query = new URLSearchParams({ api: arena.url, name: "HOST", source: "inf-notebook", notebookPath: "C:\\nb\\export\\recent.json" });
  await page.goto(`${uiUrl}/?${query}`);
  await page.getByRole("listitem").filter({ hasText: comment }).getByRole("button", { name: "参加", exact: true }).click();
  await page.locator("#visual-capture-root").waitFor();

  const guests = ["GUESTA", "GUESTB", "GUESTC"].map(
    (displayName) => new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName }),
  );
  try {
    for (const guest of guests) await guest.join();
    for (const guest of guests) guest.setReady(true);
    const start = page.getByRole("button", { name: "START MATCH", exact: true });
    await waitUntil("START MATCH enabled", () => start.isEnabled(), Boolean, { timeoutMs: 15_000 });
    await start.click();
    const dialog = page.getByRole("dialog").filter({ hasText: "Pick Music" });
    await dialog.getByTestId("chart-song").first().click();
    const charts = (await (await fetch(`${arena.url}/api/charts?play_style=SP&limit=10`)).json()).charts;
    guests.forEach((guest, i) => guest.pick(charts[i + 4].chart_key));
    await page.getByText("ROUND 1 / 4", { exact: true }).waitFor({ timeout: 15_000 });

    const from = await page.evaluate(() => performance.now());
    const key = guests[0].latestSnapshot().current_round.expected_key;
    // Results arrive spread over the stretch, each changing the scoreboard.
    for (let second = 0; second < SECONDS; second += 1) {
      const index = Math.floor((second * guests.length) / SECONDS);
      if (second > 0 && second % Math.floor(SECONDS / guests.length) === 0 && index < guests.length) {
        guests[index].submitResult(0, key, 1000 + index);
      }
      await sleep(1000);
    }
    const tasks = await page.evaluate((since) => window.__longTasks.filter((task) => task.start >= since), from);
    // The instrument itself: a task made 80 ms long on purpose must be seen.
    const probeFrom = await page.evaluate(() => {
      const at = performance.now();
      setTimeout(() => {
        const end = performance.now() + 80;
        while (performance.now() < end);
      }, 0);
      return at;
    });
    await sleep(500);
    const probe = await page.evaluate((since) => window.__longTasks.filter((task) => task.start >= since).length, probeFrom);
    if (probe === 0) throw new Error("the page reports no long tasks at all: the measurement cannot be trusted");
    return tasks;
  } finally {
    for (const guest of guests) await guest.close();
    await context.close();
  }
}

const arena = await startArenaServer({ args: ["--first-round-lead-seconds", "0.2", "--soft-ttl-seconds", "180"] });
const ui = await serveUi();
const browser = await chromium.launch({
  executablePath: process.env.CORVANA_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--disable-background-networking", "--disable-component-update", "--no-first-run"],
});
try {
  for (let run = 1; run <= RUNS; run += 1) {
    const tasks = await measure(browser, arena, ui.url);
    const longest = tasks.reduce((max, task) => Math.max(max, task.duration), 0);
    console.log(
      `run ${run}: ${SECONDS} s of PLAYING: ${tasks.length} long task(s) of 50 ms or more` +
        (tasks.length ? `, longest ${longest.toFixed(1)} ms` : ""),
    );
  }
} finally {
  await browser.close();
  ui.stop();
  await arena.stop();
}
