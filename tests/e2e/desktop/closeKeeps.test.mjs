// A close while the match history is being written keeps it: SIGTERM (the way the session's end
// reaches the app) waits for the page to store what it recorded. Prints how long the close took,
// with a 5,000-match write pending and with nothing pending; nothing is asserted on it.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { launchApp } from "./app.mjs";
import { loadStatsFixtures } from "./statsFixtures.mjs";

const FRAME_ARGS = ["--automation", "--debug-ui"];

function loadedMatches(session) {
  return waitUntil(
    "the match history to be loaded",
    () =>
      session.execute(
        `const state = window.__corvana.battleStats.getState();
        return { status: state.status, matches: state.archive.matches.length, saveError: state.saveError };`,
      ),
    (state) => state.status === "READY",
    { timeoutMs: 60_000 },
  );
}

// The app's own process in the driver's group (its web processes have other names).
function appPid(driver) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "latin1");
    } catch {
      continue;
    }
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const [, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === driver.child.pid && comm === "corvana-dadir") return Number(entry);
  }
  throw new Error("the app's process is not in the driver's group");
}

// Sends SIGTERM to the app and waits for it to end; answers the milliseconds it took.
async function closeAndTime(app) {
  const started = performance.now();
  process.kill(appPid(app.driver), "SIGTERM");
  assert.equal(await app.driver.waitForAppExit(30_000), true, "the app did not end after its close");
  return performance.now() - started;
}

describe("closing the app", () => {
  let root;
  let fixtures;
  let app;

  before(async () => {
    root = await makeTempDir("close");
    fixtures = await loadStatsFixtures();
  });

  after(async () => {
    await app?.close();
    await rm(root, { recursive: true, force: true });
  });

  test("a 5,000-match history written when SIGTERM arrives is there after a restart", async () => {
    const dataHome = path.join(root, "data");
    const history = JSON.stringify(fixtures.syntheticArchive(5000));

    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    assert.equal((await loadedMatches(app.session)).matches, 0);
    const idle = await closeAndTime(app);
    await app.close();

    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    await loadedMatches(app.session);
    await app.session.execute(`window.__corvana.battleStats.replaceHistory(JSON.parse(arguments[0]));`, [history]);
    const pending = await closeAndTime(app);
    await app.close();
    console.log(`close by SIGTERM: ${idle.toFixed(0)} ms with nothing pending, ${pending.toFixed(0)} ms with a 5,000-match write pending`);

    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    const kept = await loadedMatches(app.session);
    assert.deepEqual({ matches: kept.matches, saveError: kept.saveError }, { matches: 5000, saveError: null });
    await app.close();
    app = null;
  });
});
