// Whole matches in the browser against the real arena server: an ARENA match of three (the
// browser's player hosts, two scripted players join) and a BPL duel, from ready to the final view
// and a remake, with a skip, a force finalize, a dropped and restored connection in the middle of
// a round, and a screenshot of every status in build/e2e-browser/.
//
// The browser's own plays are sent through the session store (debugUi), standing in for the
// watcher that captures them in the desktop app; every other action goes through the screens.

import assert from "node:assert/strict";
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
  joinFromLobby as joinAppFromLobby,
  roundKeys,
  sessionState,
  submitFromBrowser,
  waitForButtonEnabled,
  waitForRoundEnd,
} from "./matchKit.mjs";

// Jumps the page's clock past the play time from which the host may force the round to end.
const PAST_FORCE_FINALIZE_MS = 300_000;

let browser;
let arena;
let proxy;
const charts = (query) => chartsOf(arena.url, query);
const joinFromLobby = (name, roomComment) => joinAppFromLobby(browser, { api: proxy.baseUrl, name, roomComment });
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

describe("a whole ARENA match of three", () => {
  const tag = uniqueTag("arena-match");
  let app;
  let guests = [];

  after(async () => {
    for (const guest of guests) await guest.close();
    await app?.close();
  });

  test("ready, picks, three rounds with a skip, a reconnect and a force finalize, final view and remake", async () => {
    const room = await createRoom(arena.url, { mode: "ARENA", max_players: 3, room_comment: tag });
    app = await joinFromLobby("HOSTB", tag);
    const { page } = app;

    // WAITING: the host is made ready by itself; the guests join and ready up.
    await page.getByText("System: HOSTB がルームを作成しました").waitFor();
    guests = [
      new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "GUESTA" }),
      new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "GUESTB" }),
    ];
    for (const guest of guests) await guest.join();
    await page.getByText("System: GUESTB が入室しました").waitFor();
    assert.equal(await page.getByRole("button", { name: "START MATCH", exact: true }).isEnabled(), false, "START before the guests are ready");
    for (const guest of guests) guest.setReady(true);
    await page.getByText("System: 全員が準備完了になりました").waitFor();
    await screenshot(page, "match-arena-waiting");
    (await waitForButtonEnabled(page, "START MATCH")).click();

    // SELECTING: the chart search opens by itself; the browser picks the first chart listed.
    const dialog = page.getByRole("dialog").filter({ hasText: "Pick Music" });
    await dialog.waitFor();
    await dialog.getByTestId("chart-song").first().waitFor();
    await screenshot(page, "match-arena-selecting");
    await dialog.getByTestId("chart-song").first().click();
    await page.getByTestId("track-decided-cut-in").waitFor();
    await screenshot(page, "match-arena-track-decided");
    await dialog.waitFor({ state: "hidden" });
    const browserPick = app.socket.sent.find((message) => message.type === "PICK_SUBMIT").payload.pick_chart_key;
    const others = (await charts({ play_style: "SP" })).filter((chart) => chart.chart_key !== browserPick);
    guests[0].pick(others[0].chart_key);
    guests[1].pick(others[1].chart_key);

    // Round 1 (the host's pick): the browser's player skips, the guests play.
    await page.getByText("ROUND 1 / 3", { exact: true }).waitFor();
    await page.getByText("MUSIC SELECT", { exact: true }).waitFor();
    await screenshot(page, "match-arena-playing");
    let keys = roundKeys(guests[0]);
    assert.equal(chartKey(keys[0]), browserPick, "round 1 is not the host's pick");
    await page.getByRole("button", { name: "SKIP ROUND" }).click();
    guests[0].submitResult(0, keys[0], 1500);
    guests[1].submitResult(0, keys[0], 1400);
    await waitForRoundEnd(guests[0], 0);

    // The result phase before round 2 shows round 1's scoreboard.
    await page.getByText("Round 1 Summary", { exact: true }).waitFor();
    await page.getByText("Auto-proceeding in", { exact: true }).waitFor();
    await screenshot(page, "match-arena-result");

    // Round 2: the browser's connection drops and comes back; its play reaches the round once.
    await page.getByText("ROUND 2 / 3", { exact: true }).waitFor({ timeout: 15_000 });
    const joinsBefore = app.socket.sent.filter((message) => message.type === "ROOM_JOIN").length;
    await proxy.cut();
    await waitUntil("the browser to see the connection drop", () => sessionState(page), (s) => s.status !== "CONNECTED");
    await screenshot(page, "match-arena-reconnecting");
    await proxy.restore();
    await waitUntil(
      "the browser to rejoin its seat",
      async () => ({ joins: app.socket.sent.filter((message) => message.type === "ROOM_JOIN").length, ...(await sessionState(page)) }),
      (s) => s.joins > joinsBefore && s.status === "CONNECTED",
      { timeoutMs: 15_000 },
    );
    keys = roundKeys(guests[0]);
    const since = guests[0].messages.length;
    assert.equal(await submitFromBrowser(page, 1, keys[1], 1600), true, "the browser could not send its result");
    const confirmed = await guests[0].waitFor(
      "the browser's confirmation of round 2",
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === app.playerId && m.payload.round_index === 1,
      { since },
    );
    assert.equal(confirmed.payload.metric_value, 1600);
    guests[0].submitResult(1, keys[1], 1500);
    guests[1].submitResult(1, keys[1], 1500);
    await waitForRoundEnd(guests[0], 1, since);
    const browserConfirmations = guests[0].messages.filter(
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === app.playerId && m.payload.round_index === 1,
    );
    assert.equal(browserConfirmations.length, 1, "the browser's play was confirmed more than once");

    // Round 3: the guests play; the browser's player does not, and once the page's clock is past
    // the force-finalize time the host ends the round.
    await page.getByText("ROUND 3 / 3", { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText("MUSIC SELECT", { exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Force Finalize Match" }).count(), 0, "force finalize offered early");
    guests[0].submitResult(2, keys[2], 1700);
    guests[1].submitResult(2, keys[2], 1200);
    // The server takes a forced end only once its own (short) play start is over.
    const roundStart = Date.parse(guests[0].latestSnapshot().current_round.round_started_at);
    await waitUntil("the server's round 3 to be in play", () => Date.now(), (now) => now > roundStart + SERVER_PLAY_START_MS + 500);
    await app.context.clock.fastForward(PAST_FORCE_FINALIZE_MS);
    const force = page.getByRole("button", { name: "Force Finalize Match" });
    await force.waitFor();
    await screenshot(page, "match-arena-force-finalize");
    await force.click();
    const forced = await guests[0].waitFor("the force advance", (m) => m.type === "FORCE_ADVANCE_APPLIED");
    assert.deepEqual(
      forced.payload.timed_out_players,
      [app.playerId],
      "the force advance did not time out exactly the browser's player",
    );

    // The final view: standings, the host's remake.
    await page.getByText("MATCH FINALIZED", { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText("TOTAL Dadir Pts").first().waitFor();
    await screenshot(page, "match-arena-final");
    // Round points 2/1/0 with shared ranks: the host 0+2+0 (skip, win, time-out), GUESTA 2+1+2,
    // GUESTB 1+1+1 (a shared second place in round 2).
    for (const [ordinal, name, points] of [
      ["1st", "GUESTA", "5pt"],
      ["2nd", "GUESTB", "3pt"],
      ["3rd", "HOSTB", "2pt"],
    ]) {
      const row = page.getByTestId("final-row").filter({ hasText: name });
      assert.equal(await row.count(), 1, `no single final row for ${name}`);
      const text = await row.textContent();
      assert.ok(text.includes(ordinal) && text.includes(points), `${name}'s final row reads ${JSON.stringify(text)}`);
    }
    const summary = await guests[0].waitFor("the result summary", (m) => m.type === "RESULT_READY");
    const history = page.getByRole("region", { name: "Match History" });
    for (const round of [1, 2, 3]) await history.getByText(`ROUND ${round}`, { exact: true }).waitFor();
    assert.equal(summary.payload.summary.completed_rounds, 3);

    await page.getByRole("button", { name: "Remake Room" }).click();
    await waitUntil("the room back in its lobby", () => sessionState(page), (s) => s.snapshot?.room_state === "LOBBY");
    await page.getByRole("button", { name: "START MATCH", exact: true }).waitFor();
    await screenshot(page, "match-arena-remade");
    assert.deepEqual(app.pageErrors, []);
  });

  test("a second match in the remade room, then the statistics screen shows both, the rating and its trend", async () => {
    const { page } = app;
    for (const guest of guests) guest.setReady(true);
    (await waitForButtonEnabled(page, "START MATCH")).click();
    const dialog = page.getByRole("dialog").filter({ hasText: "Pick Music" });
    await dialog.getByTestId("chart-song").first().click();
    const browserPick = app.socket.sent.filter((message) => message.type === "PICK_SUBMIT").at(-1).payload.pick_chart_key;
    const others = (await charts({ play_style: "SP", difficulty: "ANOTHER" })).filter((chart) => chart.chart_key !== browserPick);
    guests[0].pick(others[0].chart_key);
    guests[1].pick(others[1].chart_key);

    // The browser's player wins every round this time.
    for (const round of [0, 1, 2]) {
      await page.getByText(`ROUND ${round + 1} / 3`, { exact: true }).waitFor({ timeout: 15_000 });
      const since = guests[0].messages.length;
      const key = guests[0].latestSnapshot().current_round.expected_key;
      assert.equal(await submitFromBrowser(page, round, key, 2000), true);
      guests[0].submitResult(round, key, 1500);
      guests[1].submitResult(round, key, 1000);
      await waitForRoundEnd(guests[0], round, since);
    }
    await page.getByText("MATCH FINALIZED", { exact: true }).waitFor({ timeout: 15_000 });
    const summaries = guests[0].messages.filter((m) => m.type === "RESULT_READY");
    assert.equal(summaries.length, 2, "the second match has no result summary");

    // Out of the room (the host confirms), to the statistics.
    await leaveRoomAsHost(page);
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    await page.getByRole("navigation").getByRole("button", { name: "Stats" }).click();
    const stats = page.getByRole("region", { name: "Battle Statistics" });
    await stats.waitFor();
    const history = stats.getByRole("region", { name: "Match History" });
    await history.getByText("Rating Trend (Last 2 Matches)", { exact: true }).waitFor();
    assert.equal(await history.getByTestId("trend-point").count(), 2);
    const rows = history.getByRole("listitem");
    assert.equal(await rows.count(), 2, "both matches of the remade room are listed");
    // Newest first: the second match won in every round, the first finished third (a skip, a
    // win and a time-out), then +12 from the first's rating.
    assert.match(await rows.nth(0).textContent(), /rank 1st/i);
    assert.match(await rows.nth(1).textContent(), /rank 3rd/i);
    const rating = Number(await stats.getByTestId("current-rating").textContent());
    assert.ok(Number.isInteger(rating), `current rating reads ${rating}`);
    assert.equal(await stats.getByTestId("current-delta").textContent(), "+12");
    await screenshot(page, "match-statistics");
    assert.deepEqual(app.pageErrors, []);
  });
});

describe("a whole BPL duel", () => {
  const tag = uniqueTag("bpl-match");
  let app;
  let rival;

  after(async () => {
    await rival?.close();
    await app?.close();
  });

  test("the host picks stage 1, the rival stage 2, the server stage 3; a drawn stage; final view and remake", async () => {
    const room = await createRoom(arena.url, { mode: "BPL", max_players: 2, win_metric: "MISSCOUNT", room_comment: tag });
    app = await joinFromLobby("HOSTB", tag);
    const { page } = app;
    await page.getByText("Host / 1st Player").waitFor();
    await page.getByText("GUEST", { exact: true }).first().waitFor();

    rival = new RoomPlayer({ apiBaseUrl: arena.url, roomId: room.room_id, displayName: "RIVAL" });
    await rival.join();
    rival.setReady(true);
    await screenshot(page, "match-bpl-waiting");
    (await waitForButtonEnabled(page, "START MATCH")).click();

    // Stage 1 is the host's turn: the chart search opens for the browser only.
    await page.getByText("YOUR TURN", { exact: true }).waitFor();
    const dialog = page.getByRole("dialog").filter({ hasText: "Pick Music" });
    await dialog.getByTestId("chart-song").first().waitFor();
    await dialog.getByTestId("chart-song").first().click();
    await dialog.waitFor({ state: "hidden" });
    await page.getByText("RIVAL'S TURN", { exact: true }).waitFor();
    await screenshot(page, "match-bpl-rivals-turn");
    const browserPick = app.socket.sent.find((message) => message.type === "PICK_SUBMIT").payload.pick_chart_key;
    const rivalChart = (await charts({ play_style: "SP" })).find((chart) => chart.chart_key !== browserPick);
    rival.pick(rivalChart.chart_key);

    // Three stages: the host wins stage 1, stage 2 is drawn, the rival wins stage 3.
    const misscounts = [
      [3, 7],
      [5, 5],
      [9, 2],
    ];
    for (const [stage, [hostMiss, rivalMiss]] of misscounts.entries()) {
      await page.getByText(`${stage + 1}${["st", "nd", "rd"][stage]} STAGE`, { exact: true }).waitFor({ timeout: 15_000 });
      if (stage === 0) await screenshot(page, "match-bpl-playing");
      const key = rival.latestSnapshot().frozen_rounds[stage].expected_key;
      const since = rival.messages.length;
      assert.equal(await submitFromBrowser(page, stage, key, hostMiss), true);
      rival.submitResult(stage, key, rivalMiss);
      await waitForRoundEnd(rival, stage, since);
      if (stage < 2) {
        await page.getByText(`STAGE ${stage + 1}`, { exact: true }).waitFor();
        if (stage === 1) {
          assert.equal(await page.getByText("DRAW GAME", { exact: true }).count(), 2, "a drawn stage names both players DRAW GAME");
          await screenshot(page, "match-bpl-result-draw");
        }
      }
    }
    const frozen = rival.latestSnapshot().frozen_rounds;
    assert.equal(frozen.length, 3);
    assert.equal(chartKey(frozen[0].expected_key), browserPick, "stage 1 is not the host's pick");
    assert.equal(chartKey(frozen[1].expected_key), rivalChart.chart_key, "stage 2 is not the rival's pick");
    assert.ok(![browserPick, rivalChart.chart_key].includes(chartKey(frozen[2].expected_key)), "stage 3 repeats a pick");

    // Two stage points each (a win and a draw): no winner.
    await page.getByText("FINAL RESULT", { exact: true }).waitFor({ timeout: 15_000 });
    await page.getByText("HOSTB / RIVAL", { exact: true }).waitFor();
    await screenshot(page, "match-bpl-final");
    await page.getByRole("button", { name: "Remake Stage" }).click();
    await waitUntil("the room back in its lobby", () => sessionState(page), (s) => s.snapshot?.room_state === "LOBBY");
    assert.deepEqual(app.pageErrors, []);
  });
});
