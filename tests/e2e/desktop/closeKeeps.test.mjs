// A close while the match history is being written keeps it: SIGTERM (the way the session's end
// reaches the app) waits for the page to store what it recorded. Prints how long the close took,
// with a 5,000-match write pending and with nothing pending; nothing is asserted on it.
// And the close button pressed the moment a match's final results arrive: the match is in the
// history after a restart and the room's archive file holds the final results.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { readFile, readdir, rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { RoomPlayer } from "../shared/roomPlayer.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { DATA_FOLDER_NAME, launchApp } from "./app.mjs";
import { APP_PICK, HOST_PICK, expectedKey, notebookChart } from "./charts.mjs";
import { joinAndStartDuel, launchNotebookPlayer, suiteApiBaseUrl, waitForAppRound, waitForWatcher } from "./frame.mjs";
import { NotebookFolder } from "./notebook.mjs";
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

describe("the close button pressed as a match's final results arrive", () => {
  const appPlayerId = `e2e-app-${randomUUID()}`;
  let root;
  let host;
  let app;

  after(async () => {
    await app?.close();
    await host?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the match is in the history after a restart and the archive file holds the final results", async () => {
    const closeWindow = process.env.CORVANA_CLOSE_WINDOW;
    assert.ok(closeWindow, "CORVANA_CLOSE_WINDOW is not set: run the desktop suite through tests/e2e/desktop/run.sh");
    const apiBaseUrl = suiteApiBaseUrl();
    root = await makeTempDir("close-after-match");
    const dataHome = path.join(root, "data");
    const notebook = await NotebookFolder.create(path.join(root, "notebook"), [notebookChart(HOST_PICK), notebookChart(APP_PICK)]);
    const { room_id: roomId } = await createRoom(apiBaseUrl, { max_players: 2, room_comment: "e2e close after match" });
    host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    await host.join();
    app = await launchNotebookPlayer({ apiBaseUrl, displayName: "P2", playerId: appPlayerId, notebook, dataHome });
    await waitForWatcher(app.session, notebook);
    await joinAndStartDuel({ session: app.session, host, roomId, playerId: appPlayerId, hostPick: HOST_PICK, appPick: APP_PICK });

    // Both rounds played by both: the app through the notebook tool, the host by its client.
    for (const [round, pick] of [[0, HOST_PICK], [1, APP_PICK]]) {
      await waitForAppRound(app.session, round);
      const since = host.messages.length;
      await notebook.play({ ...notebookChart(pick), score: 1500 + round, misscount: 3 });
      await host.waitFor(
        `the app's play in round ${round}`,
        (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === round,
        { since },
      );
      host.submitResult(round, expectedKey(pick), 1000);
    }

    // The page answers the moment its room session holds the final results; the close button's
    // message, its window already found, follows at once.
    const closer = spawn(closeWindow, [String(appPid(app.driver)), "--on-line"], { stdio: ["pipe", "pipe", "inherit"] });
    const closed = new Promise((resolve) => closer.once("exit", resolve));
    await new Promise((resolve, reject) => {
      closer.stdout.once("data", resolve);
      closer.once("exit", (code) => reject(new Error(`the close-window tool ended (${code}) before finding the window`)));
    });
    await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
      const session = window.__corvana.roomSession;
      const check = () => {
        const { snapshot, resultReady } = session.getState();
        if (resultReady === null || snapshot?.room_state !== "RESULT") return false;
        stop();
        done(true);
        return true;
      };
      const stop = session.subscribe(check);
      check();`,
    );
    const finalResultsAt = performance.now();
    closer.stdin.end("close\n");
    assert.equal(await closed, 0, "the close-window tool did not ask the window to close");
    const closeAfter = performance.now() - finalResultsAt;
    assert.equal(await app.driver.waitForAppExit(30_000), true, "the app did not end after its close button");
    await app.close();
    app = null;
    console.log(`close button ${closeAfter.toFixed(0)} ms after the page held the final results`);

    // The room's archive file as the closed app left it: its last entry holds the final results.
    const folder = path.join(dataHome, DATA_FOLDER_NAME, "room-results");
    const names = (await readdir(folder)).filter((name) => name.endsWith(`-${roomId.replace(/[^A-Za-z0-9]/g, "-")}.json`));
    assert.equal(names.length, 1, `archive files: ${names.join(", ")}`);
    const last = JSON.parse(await readFile(path.join(folder, names[0]), "utf8")).entries.at(-1);
    assert.equal(last.room_state_snapshot.room_state, "RESULT");
    assert.equal(last.result_ready?.room_id, roomId);

    // Started again against a server that is not there, so nothing can reach the history but what
    // was stored before the close.
    app = await launchNotebookPlayer({ apiBaseUrl: "http://127.0.0.1:9", displayName: "P2", playerId: appPlayerId, notebook, dataHome });
    const history = await waitUntil(
      "the match history to be loaded",
      () =>
        app.session.execute(
          `const state = window.__corvana.battleStats.getState();
          return { status: state.status, matches: state.archive.matches, games: state.archive.match_games };`,
        ),
      (state) => state.status === "READY",
      { timeoutMs: 60_000 },
    );
    const matches = history.matches.filter((match) => match.match_id.startsWith(`${roomId}@`));
    assert.equal(matches.length, 1, `matches of the room: ${JSON.stringify(history.matches.map((m) => m.match_id))}`);
    assert.deepEqual(
      { complete: matches[0].is_complete, result: matches[0].match_result, rounds: history.games.filter((g) => g.match_id === matches[0].match_id).length },
      { complete: true, result: "WIN", rounds: 2 },
    );
  });
});
