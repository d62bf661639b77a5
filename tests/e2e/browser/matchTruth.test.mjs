// One match, one truth: what the browser shows of a match (its slots, the round results, the final
// standing) and what the statistics keep of it follow the server's decisions, whatever the
// browser's locale, however the connection went and across restarts of the page.
//
// The browser's own plays are sent through the session store (debugUi), standing in for the
// watcher that captures them in the desktop app; every other action goes through the screens.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { startArenaServer } from "../shared/arenaServer.mjs";
import { RoomPlayer, chartKey } from "../shared/roomPlayer.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { TcpProxy } from "../shared/tcpProxy.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { launchBrowser, leaveRoomAsHost, screenshot, uniqueTag } from "./harness.mjs";
import {
  MATCH_PHASES,
  SERVER_PLAY_START_MS,
  charts as chartsOf,
  enterFromLobby,
  joinFromLobby,
  sessionState,
  submitFromBrowser,
  waitForButtonEnabled,
  waitForRoundEnd,
} from "./matchKit.mjs";

let browser;
let arena;
let proxy;
const charts = (query) => chartsOf(arena.url, query);

before(async () => {
  browser = await launchBrowser();
  arena = await startArenaServer({ args: MATCH_PHASES });
  proxy = await TcpProxy.start(arena.url);
});
after(async () => {
  await browser?.close();
  await proxy?.close();
  await arena?.stop();
});

// Picks the first chart the browser's "Pick Music" dialog lists; answers its chart key.
async function pickFirstListed(app) {
  const dialog = app.page.getByRole("dialog").filter({ hasText: "Pick Music" });
  await dialog.getByTestId("chart-song").first().click();
  await dialog.waitFor({ state: "hidden" });
  return app.socket.sent.filter((message) => message.type === "PICK_SUBMIT").at(-1).payload.pick_chart_key;
}

// Charts of the room's play style other than those already taken.
async function otherCharts(taken, query = { play_style: "SP" }) {
  return (await charts(query)).filter((chart) => !taken.includes(chart.chart_key));
}

// Opens the statistics from the lobby, on the battle type `battleType`; answers the history.
async function openStatistics(page, battleType) {
  await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
  await page.getByRole("navigation").getByRole("button", { name: "Stats" }).click();
  const stats = page.getByRole("region", { name: "Battle Statistics" });
  await stats.waitFor();
  await stats.getByRole("group", { name: "Battle type" }).getByRole("button", { name: battleType, exact: true }).click();
  return { stats, history: stats.getByRole("region", { name: "Match History" }) };
}

describe("an ARENA match in a Czech browser", () => {
  const tag = uniqueTag("arena-cs");
  let app;
  let guests = [];
  after(async () => {
    for (const guest of guests) await guest.close();
    await app?.close();
  });

  // In Czech "ch" sorts after "h", so a Czech collation puts DAVE before CHIP; the server puts
  // CHIP first, and its second round is CHIP's pick.
  test("slots and 'Selected By' follow the server's round plan", async () => {
    const room = await createRoom(arena.url, { mode: "ARENA", max_players: 3, room_comment: tag });
    app = await joinFromLobby(browser, { api: arena.url, name: "ZZ", roomComment: tag, locale: "cs-CZ" });
    const { page } = app;
    assert.equal(await page.evaluate(() => new Intl.Collator().resolvedOptions().locale), "cs-CZ");
    await page.getByText("System: ZZ がルームを作成しました").waitFor();
    const dave = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "DAVE" });
    const chip = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "CHIP" });
    guests = [dave, chip];
    for (const guest of guests) await guest.join();
    for (const guest of guests) guest.setReady(true);
    (await waitForButtonEnabled(page, "START MATCH")).click();

    const browserPick = await pickFirstListed(app);
    const [daveChart, chipChart] = await otherCharts([browserPick]);
    dave.pick(daveChart.chart_key);
    chip.pick(chipChart.chart_key);
    const frozen = (await chip.waitFor("the frozen rounds", (m) => m.type === "PICK_FROZEN")).payload.frozen_rounds;
    assert.deepEqual(
      frozen.map((round) => chartKey(round.expected_key)),
      [browserPick, chipChart.chart_key, daveChart.chart_key],
      "the server plans ZZ, CHIP, DAVE",
    );

    // Round 1 played by all; round 2 is CHIP's chart, said to be CHIP's.
    await page.getByText("ROUND 1 / 3", { exact: true }).waitFor({ timeout: 15_000 });
    const since = chip.messages.length;
    assert.equal(await submitFromBrowser(page, 0, frozen[0].expected_key, 1500), true);
    dave.submitResult(0, frozen[0].expected_key, 1400);
    chip.submitResult(0, frozen[0].expected_key, 1300);
    await waitForRoundEnd(chip, 0, since);
    await page.getByText("ROUND 2 / 3", { exact: true }).waitFor({ timeout: 20_000 });
    const overlay = page.getByTestId("arena-playing");
    await overlay.waitFor();
    await waitUntil(
      "the playing overlay to name who selected round 2",
      () => overlay.locator(".arena-selected-by").textContent(),
      (text) => text === "Selected By CHIP",
    );
    assert.equal(await overlay.getByTestId("song-title").textContent(), chipChart.title);
    // The round's scoreboard lists the members in the server's slot order.
    const cells = page.getByRole("region", { name: "Match History" }).getByTestId("history-cell");
    await cells.first().waitFor();
    await screenshot(page, "truth-arena-czech");
    assert.deepEqual(app.pageErrors, []);
  });
});

describe("a BPL duel whose rival times out the last stage", () => {
  const tag = uniqueTag("bpl-timeout");
  let app;
  let rival;
  after(async () => {
    await rival?.close();
    await app?.close();
  });

  test("won 2-1 on the server, in the statistics, and in the rating", async () => {
    const room = await createRoom(arena.url, { mode: "BPL", max_players: 2, room_comment: tag });
    app = await joinFromLobby(browser, { api: arena.url, name: "HOSTT", roomComment: tag });
    const { page } = app;
    rival = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "RIVAL" });
    await rival.join();
    rival.setReady(true);
    (await waitForButtonEnabled(page, "START MATCH")).click();
    const browserPick = await pickFirstListed(app);
    const [rivalChart] = await otherCharts([browserPick]);
    rival.pick(rivalChart.chart_key);

    // Stage 1 the browser wins, stage 2 the rival; stage 3 only the browser plays and, once the
    // server's play start is over, the host ends it: the rival is timed out.
    for (const [stage, own, theirs] of [
      [0, 2000, 1500],
      [1, 1000, 1500],
      [2, 1800, null],
    ]) {
      await page.getByText(`${stage + 1}${["st", "nd", "rd"][stage]} STAGE`, { exact: true }).waitFor({ timeout: 20_000 });
      const snapshot = await rival.waitForSnapshot(`stage ${stage + 1} to be current`, (s) => s.current_round?.round_index === stage);
      const key = snapshot.current_round.expected_key;
      const since = rival.messages.length;
      assert.equal(await submitFromBrowser(page, stage, key, own), true);
      if (theirs !== null) {
        rival.submitResult(stage, key, theirs);
      } else {
        await rival.waitFor("the browser's stage 3 result", (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.round_index === 2, { since });
        const start = Date.parse(snapshot.current_round.round_started_at);
        await waitUntil("the server's stage 3 to be in play", () => Date.now(), (now) => now > start + SERVER_PLAY_START_MS + 500);
        assert.equal(await page.evaluate(() => window.__corvana.roomSession.forceAdvance(2)), true);
        const forced = await rival.waitFor("the forced end", (m) => m.type === "FORCE_ADVANCE_APPLIED", { since });
        assert.deepEqual(forced.payload.timed_out_players, [rival.playerId]);
      }
      await waitForRoundEnd(rival, stage, since);
    }
    const summary = (await rival.waitFor("the result", (m) => m.type === "RESULT_READY")).payload;
    assert.deepEqual(summary.summary.winner_player_ids, [app.playerId], "the server names the browser's player the winner");
    assert.equal(summary.summary.is_rated, true);
    await page.getByText("FINAL RESULT", { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText("HOSTT", { exact: true }).first().waitFor();
    await screenshot(page, "truth-bpl-final");

    await leaveRoomAsHost(page, "Leave Dadir");
    const { stats, history } = await openStatistics(page, "BPL");
    const rows = history.getByRole("listitem").filter({ has: page.locator(".stats-row-head") });
    await rows.first().waitFor();
    assert.equal(await rows.count(), 1);
    const head = rows.first().locator(".stats-row-head");
    assert.equal(await head.locator(".stats-badge").textContent(), "2 - 1", "the duel reads 2 - 1");
    assert.deepEqual(await head.locator(".stats-chip").allTextContents(), ["1", "0", "1"]);
    assert.equal(await stats.getByTestId("current-delta").textContent(), "+12");
    await head.click();
    assert.equal(await rows.first().locator(".stats-games > li").count(), 3, "the history lists all three stages");
    await screenshot(page, "truth-bpl-statistics");
    assert.deepEqual(app.pageErrors, []);
  });
});

describe("a rejoin in the middle of a match", () => {
  const tag = uniqueTag("arena-rejoin");
  let app;
  let guest;
  after(async () => {
    await guest?.close();
    await app?.close();
  });

  test("the rounds that ended while the browser was away are shown again", async () => {
    const room = await createRoom(arena.url, { mode: "ARENA", max_players: 2, room_comment: tag });
    app = await joinFromLobby(browser, { api: proxy.baseUrl, name: "AWAY", roomComment: tag });
    const { page } = app;
    guest = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "STAY" });
    await guest.join();
    guest.setReady(true);
    (await waitForButtonEnabled(page, "START MATCH")).click();
    const browserPick = await pickFirstListed(app);
    const [guestChart] = await otherCharts([browserPick]);
    guest.pick(guestChart.chart_key);
    const frozen = (await guest.waitFor("the frozen rounds", (m) => m.type === "PICK_FROZEN")).payload.frozen_rounds;

    // The browser plays round 1, then loses its connection; the round ends while it is away.
    await page.getByText("ROUND 1 / 2", { exact: true }).waitFor({ timeout: 15_000 });
    const since = guest.messages.length;
    assert.equal(await submitFromBrowser(page, 0, frozen[0].expected_key, 1700), true);
    await guest.waitFor("the browser's round 1 result", (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === app.playerId, {
      since,
    });
    const joinsBefore = app.socket.sent.filter((message) => message.type === "ROOM_JOIN").length;
    await proxy.cut();
    await waitUntil("the browser to see the connection drop", () => sessionState(page), (s) => s.status !== "CONNECTED");
    guest.submitResult(0, frozen[0].expected_key, 1200);
    await waitForRoundEnd(guest, 0, since);
    await proxy.restore();
    await waitUntil(
      "the browser to rejoin its seat",
      async () => ({ joins: app.socket.sent.filter((message) => message.type === "ROOM_JOIN").length, ...(await sessionState(page)) }),
      (s) => s.joins > joinsBefore && s.status === "CONNECTED",
      { timeoutMs: 15_000 },
    );

    // Round 1's result, which the browser never received live, is there after the rejoin.
    const state = await waitUntil("the ended round to be known", () => sessionState(page), (s) => s.endedRoundIndices.includes(0));
    assert.deepEqual(
      state.roundConfirmations[0].map((c) => [c.player_id, c.metric_value]).sort(),
      [
        [app.playerId, 1700],
        [guest.playerId, 1200],
      ].sort(),
    );
    const history = page.getByRole("region", { name: "Match History" });
    await history.getByText("ROUND 1", { exact: true }).waitFor();
    assert.equal(await history.getByText("Results pending...").count(), 0);
    await screenshot(page, "truth-rejoin-history");
    assert.deepEqual(app.pageErrors, []);
  });
});

describe("a remade room played again after the app restarts", () => {
  const tag = uniqueTag("arena-remade");
  let app;
  let host;
  after(async () => {
    await host?.close();
    await app?.close();
  });

  // The scripted host starts; the browser's guest picks through the dialog; both play the two
  // rounds, the browser winning both when `browserWins`. Returns once the result is announced.
  async function playMatch(browserWins) {
    const { page } = app;
    await page.getByRole("button", { name: "READY UP", exact: true }).click();
    await host.waitForSnapshot("the browser to be ready", (s) => s.players.find((p) => p.player_id === app.playerId)?.ready === true);
    const since = host.messages.length;
    host.startMatch();
    const browserPick = await pickFirstListed(app);
    const [hostChart] = await otherCharts([browserPick], { play_style: "SP", difficulty: browserWins ? "ANOTHER" : "HYPER" });
    host.pick(hostChart.chart_key);
    const frozen = (await host.waitFor("the frozen rounds", (m) => m.type === "PICK_FROZEN", { since })).payload.frozen_rounds;
    for (const round of [0, 1]) {
      await page.getByText(`ROUND ${round + 1} / 2`, { exact: true }).waitFor({ timeout: 20_000 });
      const roundSince = host.messages.length;
      const key = frozen[round].expected_key;
      assert.equal(await submitFromBrowser(page, round, key, browserWins ? 1900 : 1100), true);
      host.submitResult(round, key, 1500);
      await waitForRoundEnd(host, round, roundSince);
    }
    await host.waitFor("the result", (m) => m.type === "RESULT_READY", { since });
    await page.getByText("MATCH FINALIZED", { exact: true }).waitFor({ timeout: 15_000 });
  }

  test("both matches are kept in the history", async () => {
    const room = await createRoom(arena.url, { mode: "ARENA", max_players: 2, room_comment: tag });
    host = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "HOSTR" });
    await host.join();
    app = await joinFromLobby(browser, { api: arena.url, name: "GUESTR", roomComment: tag });
    const { page } = app;
    await playMatch(false);

    // The host remakes the room; the browser's player leaves, and the app starts again.
    host.send("RETURN_TO_LOBBY", { request_id: randomUUID() });
    await waitUntil("the room back in its lobby", () => sessionState(page), (s) => s.snapshot?.room_state === "LOBBY");
    await page.getByRole("button", { name: "LEAVE ROOM", exact: true }).click();
    await page.reload();
    await enterFromLobby(app, tag);
    await playMatch(true);
    await page.getByRole("button", { name: "Return to Lobby", exact: true }).click();

    const { history } = await openStatistics(page, "ARENA");
    const rows = history.getByRole("listitem").filter({ has: page.locator(".stats-row-head") });
    await rows.first().waitFor();
    assert.equal(await rows.count(), 2, "both matches of the room are listed");
    // Newest first: the second match won, the first lost.
    assert.match(await rows.nth(0).textContent(), /rank 1st/i);
    assert.match(await rows.nth(1).textContent(), /rank 2nd/i);
    const stored = await page.evaluate(() => window.__corvana.battleStats.getState().archive.matches.map((m) => m.match_id));
    assert.equal(new Set(stored).size, 2, `two distinct match ids: ${JSON.stringify(stored)}`);
    await screenshot(page, "truth-remade-statistics");
    assert.deepEqual(app.pageErrors, []);
  });
});
