// The match history in the real app's web view: an older history in the page's key-value storage
// is taken over into IndexedDB, and a history of 5,000 matches (about 14 MB, well past the
// key-value storage's 5 MB) is kept across restarts without a save error.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { DATA_FOLDER_NAME, launchApp } from "./app.mjs";
import { saveScreenshot } from "./frame.mjs";
import { loadStatsFixtures } from "./statsFixtures.mjs";

const FRAME_ARGS = ["--automation", "--debug-ui"];
const STATS_KEY = "corvana.client.stats.v1";
const STATS_SAVE_ERROR =
  "The match history could not be saved: the app's storage refused it. Recent matches are shown but will be missing after a restart.";

// The recorder's state, once it has read the stored history.
function loadedHistory(session) {
  return waitUntil(
    "the match history to be loaded",
    () =>
      session.execute(
        `const state = window.__corvana.battleStats.getState();
        const { archive } = state;
        return {
          status: state.status,
          saveError: state.saveError,
          loadMessage: state.loadMessage,
          matches: archive.matches.length,
          games: archive.match_games.length,
          plays: archive.play_results.length,
          bests: archive.personal_bests.length,
          newest: archive.matches[0]?.match_id ?? null,
          oldest: archive.matches[archive.matches.length - 1]?.match_id ?? null,
          series: archive.rating_series_state,
          legacy: localStorage.getItem(${JSON.stringify(STATS_KEY)}) !== null,
        };`,
      ),
    (state) => state.status === "READY",
    { timeoutMs: 60_000 },
  );
}

function summary(archive) {
  return {
    matches: archive.matches.length,
    games: archive.match_games.length,
    plays: archive.play_results.length,
    bests: archive.personal_bests.length,
    newest: archive.matches[0].match_id,
    oldest: archive.matches[archive.matches.length - 1].match_id,
    series: archive.rating_series_state,
  };
}

async function openStatistics(session) {
  const overlay = await session.findAllByText('[data-testid="setup-overlay"] button', "OK");
  if (overlay.length > 0) await overlay[0].click();
  await (await session.find('nav button[aria-label="Stats"]')).click();
  return waitUntil(
    "the statistics screen with its history",
    () =>
      session.execute(
        `const screen = document.querySelector('section[aria-label="Battle Statistics"]');
        return screen && {
          rows: screen.querySelectorAll(".stats-rows > li").length,
          text: screen.textContent,
        };`,
      ),
    (page) => page !== null && page.rows > 0,
    { timeoutMs: 30_000 },
  );
}

describe("match history storage", () => {
  let root;
  let dataHome;
  let app;
  let fixtures;

  before(async () => {
    root = await makeTempDir("stats");
    dataHome = path.join(root, "data");
    fixtures = await loadStatsFixtures();
  });

  after(async () => {
    await app?.close();
    await rm(root, { recursive: true, force: true });
  });

  test("an older history in the key-value storage is taken over on the next start", async () => {
    const older = fixtures.syntheticArchive(300);
    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    const fresh = await loadedHistory(app.session);
    assert.equal(fresh.matches, 0);
    // As a former version of the app stored it.
    await app.session.execute(`localStorage.setItem(arguments[0], arguments[1]);`, [STATS_KEY, JSON.stringify(older)]);
    await app.close();
    app = null;

    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    const taken = await loadedHistory(app.session);
    assert.deepEqual(
      { ...summary(older), legacy: false, saveError: null, loadMessage: null },
      {
        matches: taken.matches,
        games: taken.games,
        plays: taken.plays,
        bests: taken.bests,
        newest: taken.newest,
        oldest: taken.oldest,
        series: taken.series,
        legacy: taken.legacy,
        saveError: taken.saveError,
        loadMessage: taken.loadMessage,
      },
    );
    await app.close();
    app = null;
  });

  test("5,000 matches are kept across a restart with no save error", async () => {
    const history = fixtures.syntheticArchive(5000);
    assert.ok(JSON.stringify(history).length > 5 * 1024 * 1024, "the history must not fit the key-value storage");
    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    await loadedHistory(app.session);
    const stored = await app.session.executeAsync(
      `const [text, done] = arguments;
      const store = window.__corvana.battleStats;
      store.replaceHistory(JSON.parse(text));
      store.flushed().then(
        () => done({ saveError: store.getState().saveError, matches: store.getState().archive.matches.length }),
        (error) => done({ error: String(error) }),
      );`,
      [JSON.stringify(history)],
    );
    assert.deepEqual(stored, { saveError: null, matches: 5000 });
    await app.close();
    app = null;

    const databases = path.join(dataHome, DATA_FOLDER_NAME, "webview", "databases", "indexeddb");
    const onDisk = execFileSync("du", ["-sb", databases]).toString().split("\t")[0];
    console.log(`IndexedDB on disk for 5,000 matches: ${onDisk} bytes`);

    app = await launchApp({ page: "frame", dataHome, args: FRAME_ARGS });
    const loaded = await loadedHistory(app.session);
    assert.deepEqual(
      { matches: loaded.matches, games: loaded.games, plays: loaded.plays, bests: loaded.bests, newest: loaded.newest, oldest: loaded.oldest, series: loaded.series },
      summary(history),
    );
    assert.equal(loaded.saveError, null);
    assert.equal(loaded.loadMessage, null);

    const page = await openStatistics(app.session);
    assert.ok(!page.text.includes(STATS_SAVE_ERROR), "the statistics screen shows the save error");
    assert.ok(!page.text.includes("No Match History"));
    await saveScreenshot(app.session, "stats-5000-matches");
  });
});
