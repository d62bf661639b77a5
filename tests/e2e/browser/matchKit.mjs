// What the whole-match browser tests share: a server with short phases, chart look-ups through
// its API, the browser's player joining from the lobby, its plays sent through the session store
// (debugUi), and waits on the scripted players' messages.

import assert from "node:assert/strict";
import { waitUntil } from "../shared/wait.mjs";
import { openApp, readyPlayerParams } from "./harness.mjs";

export const SERVER_PLAY_START_MS = 1000;

// The client's timeline is its own (45 s of MUSIC SELECT, 55 s to IN PLAY); the server is told
// short lead and result phases so rounds follow each other in seconds, and a long IN PLAY window
// so that only the players and the host end a round. The result phase stays long enough for a
// busy machine to see the scoreboard it checks.
export const MATCH_PHASES = [
  "--ready-check-seconds", "300",
  "--picking-seconds", "120",
  "--first-round-lead-seconds", "0.2",
  "--result-phase-seconds", "8",
  "--play-start-seconds", String(SERVER_PLAY_START_MS / 1000),
  "--soft-ttl-seconds", "600",
  "--result-deadline-seconds", "120",
  "--match-ttl-seconds", "1800",
  "--rejoin-seconds", "60",
  "--messages-per-second", "100",
];

export async function charts(arenaUrl, query) {
  const url = new URL(`${arenaUrl}/api/charts`);
  for (const [name, value] of Object.entries({ limit: "10", ...query })) url.searchParams.set(name, value);
  const response = await fetch(url);
  const body = await response.text();
  assert.equal(response.status, 200, `chart search failed: ${body}`);
  return JSON.parse(body).charts;
}

export const keyOf = (chart) => ({
  play_style: chart.play_style,
  difficulty: chart.difficulty,
  title_search_key: chart.title_search_key,
});

// The browser's player, joined through the lobby list of `api` (the first to join a room hosts
// it). The page's clock is Playwright's, flowing as the real one until a test moves it.
export async function joinFromLobby(browser, { api, name, roomComment, locale }) {
  const app = await openApp(browser, {
    api,
    locale,
    params: { ...readyPlayerParams(name), debugUi: "1" },
    beforeLoad: (context) => context.clock.install(),
  });
  await enterFromLobby(app, roomComment);
  return app;
}

// Joins the room named `roomComment` from the lobby the page shows; answers the app with the
// player id its (latest) ROOM_JOIN carried.
export async function enterFromLobby(app, roomComment) {
  const { page } = app;
  const joinsBefore = app.socket.sent.filter((message) => message.type === "ROOM_JOIN").length;
  await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
  const row = page.getByRole("listitem").filter({ hasText: roomComment });
  await row.getByRole("button", { name: "参加", exact: true }).click();
  await page.locator("#visual-capture-root").waitFor();
  const joins = await waitUntil(
    "the browser to send ROOM_JOIN",
    () => app.socket.sent.filter((message) => message.type === "ROOM_JOIN"),
    (list) => list.length > joinsBefore,
  );
  app.playerId = joins.at(-1).player_id;
  return app;
}

export function sessionState(page) {
  return page.evaluate(() => {
    const session = window.__corvana.roomSession;
    const state = session.getState();
    return {
      status: state.connectionStatus,
      snapshot: state.snapshot,
      eventLog: session.log.getState().eventLog,
      endedRoundIndices: state.endedRoundIndices,
      roundConfirmations: state.roundConfirmations,
      resultReady: state.resultReady,
    };
  });
}

export function submitFromBrowser(page, roundIndex, expectedKey, metricValue) {
  return page.evaluate(
    ([round_index, observed_key, metric_value]) =>
      window.__corvana.roomSession.submitResult({ round_index, observed_key, metric_value }),
    [roundIndex, keyOf(expectedKey), metricValue],
  );
}

export function waitForRoundEnd(player, roundIndex, since = 0) {
  return player.waitFor(`round ${roundIndex} to end`, (m) => m.type === "ROUND_ENDED" && m.payload.round_index === roundIndex, {
    since,
    timeoutMs: 20_000,
  });
}

// The chart each round expects, from a scripted player's newest snapshot.
export function roundKeys(player) {
  return player.latestSnapshot().frozen_rounds.map((round) => round.expected_key);
}

export async function waitForButtonEnabled(page, name) {
  const button = page.getByRole("button", { name, exact: true });
  await waitUntil(`"${name}" to be enabled`, () => button.isEnabled(), Boolean, { timeoutMs: 15_000 });
  return button;
}
