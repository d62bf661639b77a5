import { beforeEach, describe, expect, it } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { matchRulesCases, type MatchRulesCase } from "../arena/matchRulesCases";
import { confirmation } from "../arena/testSnapshots";
import { ObservableStore } from "../base/store/observableStore";
import { createDocumentStorage, scopedKey } from "./documentStorage";
import { matchIdOfSpec, roomSnapshot, summaryOf, withoutMatchStart, type RoomSpec } from "./battleStatsFixtures";
import { emptyArchive, STATS_KEY, type MatchRecord, type PlayResultRecord } from "./battleStatsModel";
import { personalBests, ratingPass, roundPlaces, updateDigest, type DigestResult } from "./battleStatsRules";
import { BattleStatsStore, STATS_SAVE_ERROR } from "./battleStatsStore";

const NOW = new Date("2026-12-15T12:00:00.000Z");

class FakeSession extends ObservableStore<{ snapshot: RoomStateSnapshot | null; resultReady: ResultSummary | null }> {
  constructor() {
    super({ snapshot: null, resultReady: null });
  }
  show(snapshot: RoomStateSnapshot | null, resultReady: ResultSummary | null = null) {
    this.setState({ snapshot, resultReady });
  }
}

function setup(instanceId: string | null = "T", playerId = "me") {
  const session = new FakeSession();
  const storage = createDocumentStorage(instanceId);
  const store = new BattleStatsStore({
    session,
    settings: { getState: () => ({ saved: { playerId } }) },
    storage,
    now: () => NOW,
  });
  store.start();
  return { session, storage, store };
}

// Plays a room to RESULT with its summary, then closes it.
function finish(session: FakeSession, spec: RoomSpec, verdict: Record<string, unknown> = {}, closeReason = "ALL_ROUNDS_COMPLETED") {
  const summary = summaryOf(spec, verdict);
  if (closeReason === "ALL_ROUNDS_COMPLETED") session.show(roomSnapshot(spec, "RESULT"), summary);
  session.show(
    roomSnapshot(spec, "CLOSED", { closed_at: "2026-12-15T11:00:00.000Z", close_reason: closeReason }),
    closeReason === "ALL_ROUNDS_COMPLETED" ? summary : null,
  );
}

// The one match recorded from the room.
function match(store: BattleStatsStore, roomId = "room-1"): MatchRecord {
  const found = store.getState().archive.matches.filter((m) => withoutMatchStart(m.match_id) === roomId);
  if (found.length !== 1) throw new Error(`${found.length} matches of ${roomId}`);
  return found[0]!;
}

beforeEach(() => {
  localStorage.clear();
});

function fakeMatch(id: string, endedAt: string, score: number | null, extra: Partial<MatchRecord> = {}): MatchRecord {
  return {
    match_id: id,
    started_at: endedAt,
    ended_at: endedAt,
    battle_type: "ARENA",
    play_mode: "SP",
    opponent_count: 1,
    opponent_id: null,
    opponent_name: null,
    is_rated: score !== null,
    is_complete: true,
    match_result: "DRAW",
    match_point_total: 0,
    rating_score: score,
    rating_before: null,
    rating_after: null,
    rating_delta: null,
    invalid_reason: null,
    final_rank: 1,
    display_rank: 1,
    participant_count: 2,
    win_metric: "SCORE",
    ...extra,
  };
}

describe("rating pass", () => {
  it.each([
    { name: "win, win, loss, draw", scores: [1, 1, 0, 0.5], after: [1512, 1524, 1511, 1511] },
    { name: "2nd of 4 in ARENA", scores: [2 / 3], after: [1504] },
    { name: "loss from the start", scores: [0], after: [1488] },
  ])("$name", ({ scores, after }) => {
    const newestFirst = scores.map((s, i) => fakeMatch(`m${i}`, `2026-12-0${i + 1}T10:00:00.000Z`, s)).reverse();
    const { matches, series } = ratingPass(newestFirst);
    expect([...matches].reverse().map((m) => m.rating_after)).toEqual(after);
    expect(series).toEqual({ ARENA_SP: after[after.length - 1] });
    expect(matches.at(-1)!.rating_before).toBe(1500);
    expect([...matches].reverse().map((m) => m.rating_delta)).toEqual(after.map((a, i) => a - (i === 0 ? 1500 : after[i - 1]!)));
  });

  it("skips unrated and PRIVATE matches, keeps series apart and replays a late older match", () => {
    const list = [
      fakeMatch("a", "2026-12-03T10:00:00.000Z", 1),
      fakeMatch("private", "2026-12-02T12:00:00.000Z", 1, { battle_type: "PRIVATE" }),
      fakeMatch("unrated", "2026-12-02T11:00:00.000Z", null, { invalid_reason: "INCOMPLETE_MATCH" }),
      fakeMatch("bpl", "2026-12-02T10:00:00.000Z", 0, { battle_type: "BPL" }),
    ];
    const first = ratingPass(list);
    expect(first.matches.map((m) => m.rating_after)).toEqual([1512, null, null, 1488]);
    expect(first.series).toEqual({ ARENA_SP: 1512, BPL_SP: 1488 });
    const late = ratingPass([...list, fakeMatch("older", "2026-12-01T10:00:00.000Z", 0)]);
    expect(late.matches.find((m) => m.match_id === "a")).toMatchObject({ rating_before: 1488, rating_after: 1500 });
  });
});

describe("places in a round", () => {
  const result = (id: string, metric: number | null): DigestResult => ({
    player_id: id,
    display_name: id,
    status: metric === null ? null : "PLAYED",
    metric_value: metric,
    reason: null,
    submitted_at: "t",
    submitted_by: "SELF",
    source_meta: null,
  });
  it.each([
    { metric: "SCORE" as const, values: { a: 900, b: 900, c: 800, d: null }, places: { a: 1, b: 1, c: 3 } },
    { metric: "MISSCOUNT" as const, values: { a: 10, b: 3, c: 3 }, places: { b: 1, c: 1, a: 3 } },
    { metric: "SCORE" as const, values: { z: 700, y: 800, x: 600 }, places: { y: 1, z: 2, x: 3 } },
  ])("$metric $values", ({ metric, values, places }) => {
    const got = roundPlaces(Object.entries(values).map(([id, v]) => result(id, v)), metric);
    expect(Object.fromEntries(got)).toEqual(places);
  });
});

describe("the room digest", () => {
  it("reads the summary's rounds leniently and keeps the session's start time when the summary has none", () => {
    const spec: RoomSpec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1 } }] };
    const playing = roomSnapshot(spec, "PLAYING", {
      current_round: {
        round_index: 0,
        expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "song 0" },
        round_started_at: "2026-12-15T10:00:00.000Z",
        soft_ttl_seconds: 180,
        confirmed: [confirmation(0, "me", 1850), confirmation(0, "stranger", 1)],
      },
    });
    const first = updateDigest(null, playing, null);
    expect(first.rounds[0]!.results.map((r) => r.player_id)).toEqual(["me"]);
    const summary = summaryOf(spec);
    summary.per_round.rounds = [
      {
        round_index: 0,
        expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "song 0" },
        display: { title: "Song 0", level: "12" },
        results: [
          { player_id: "me", display_name: "ME", metric_value: 1850, status: "WEIRD", submitted_by: "ROBOT", submitted_at: "x" },
          { player_id: "rival", metric_value: 10 },
          { player_id: "rival", display_name: "RIVAL", metric_value: Number.NaN },
        ],
      },
      { round_index: 1, expected_key: { play_style: "XX", difficulty: "ANOTHER", title_search_key: "k" }, display: { title: "T" }, results: [] },
      { round_index: "2", expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "k" }, display: { title: "T" }, results: [] },
    ];
    const digest = updateDigest(first, roomSnapshot(spec, "RESULT"), summary);
    expect(digest.rounds).toEqual([
      {
        round_index: 0,
        expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "song 0" },
        display: { title: "Song 0", level: null },
        round_started_at: "2026-12-15T10:00:00.000Z",
        results: [
          expect.objectContaining({ player_id: "me", status: null, submitted_by: null, metric_value: 1850 }),
          expect.objectContaining({ player_id: "rival", metric_value: null, submitted_at: null }),
        ],
      },
    ]);
    // Another room starts from none.
    expect(updateDigest(digest, roomSnapshot({ ...spec, roomId: "room-2" }, "LOBBY"), null).rounds).toEqual([]);
  });
});

describe("recording a room", () => {
  const twoRounds: RoomSpec = {
    players: ["me", "rival"],
    rounds: [
      { metrics: { me: 1900, rival: 1800 } },
      { metrics: { me: 1700, rival: 1750 } },
    ],
  };

  it("records plays, rounds and one match for RESULT and CLOSED, and stores the document", () => {
    const { session, store } = setup();
    finish(session, { ...twoRounds, rounds: [...twoRounds.rounds, { metrics: { me: 2000, rival: 1000 } }] }, { is_rated: true });
    const { archive } = store.getState();
    expect(archive.matches).toHaveLength(1);
    // The match is named by its room and the start of its first round.
    expect(archive.matches[0]!.match_id).toBe("room-1@2026-12-15T10:00:00.000Z");
    expect(archive.match_games.map((g) => [g.match_game_id, g.game_result, g.round_point, g.opponent_ex_score])).toEqual([
      ["room-1@2026-12-15T10:00:00.000Z:2", "WIN", 2, 1000],
      ["room-1@2026-12-15T10:00:00.000Z:1", "DRAW", 1, 1750],
      ["room-1@2026-12-15T10:00:00.000Z:0", "WIN", 2, 1800],
    ]);
    expect(archive.play_results.map((p) => withoutMatchStart(p.play_result_id))).toEqual(["room-1:2:me", "room-1:1:me", "room-1:0:me"]);
    expect(match(store)).toMatchObject({
      battle_type: "ARENA",
      is_complete: true,
      is_rated: true,
      match_result: "WIN",
      match_point_total: 5,
      final_rank: 1,
      rating_score: 1,
      rating_after: 1512,
      ended_at: "2026-12-15T11:00:00.000Z",
      participant_count: 2,
      opponent_count: 1,
    });
    expect(archive.rating_series_state).toEqual({ ARENA_SP: 1512 });
    const stored = JSON.parse(localStorage.getItem(scopedKey(STATS_KEY, "T"))!);
    expect(stored).toEqual(archive);
  });

  it("gives a play but no round while an opponent has not submitted", () => {
    const { session, store } = setup();
    const spec: RoomSpec = { players: ["me", "rival"], rounds: [{ metrics: {} }] };
    session.show(
      roomSnapshot(spec, "PLAYING", {
        current_round: {
          round_index: 0,
          expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "song 0" },
          round_started_at: "2026-12-15T10:00:00.000Z",
          soft_ttl_seconds: 180,
          confirmed: [{ ...confirmation(0, "me", 1850), source_meta: { score: 1850, misscount: 7 } }],
        },
      }),
    );
    const { archive } = store.getState();
    expect(archive.play_results).toEqual([
      expect.objectContaining({ play_result_id: "room-1@2026-12-15T10:00:00.000Z:0:me", chart_id: "SP::ANOTHER::song 0", chart_title: "Song 0", my_ex_score: 1850, my_bp: 7 }),
    ]);
    expect(archive.match_games).toEqual([]);
    expect(archive.matches).toEqual([]);
  });

  it("gives two tied ARENA players place 1 and 2 points each", () => {
    const { session, store } = setup();
    finish(session, { players: ["me", "rival", "third"], rounds: [{ metrics: { me: 1500, rival: 1500, third: 1400 } }] });
    expect(store.getState().archive.match_games[0]).toMatchObject({ game_result: "WIN", round_point: 2 });
  });

  it.each([
    { name: "no verdict", verdict: {}, rated: false, reason: "MISSING_EX_TIEBREAK" },
    { name: "server rates it", verdict: { is_rated: true }, rated: true, reason: null },
    { name: "server blocks it", verdict: { is_rated: false, rated_block_reason: "PLAYER_LEFT" }, rated: false, reason: "PLAYER_LEFT" },
  ])("a missing EX figure under MISSCOUNT: $name", ({ verdict, rated, reason }) => {
    const { session, store } = setup();
    const spec: RoomSpec = {
      players: ["me", "rival"],
      winMetric: "MISSCOUNT",
      rounds: [{ metrics: { me: 3, rival: 9 }, ex: { me: 1800 } }],
    };
    finish(session, spec, verdict);
    expect(match(store)).toMatchObject({ is_rated: rated, invalid_reason: reason, is_complete: true });
    expect(store.getState().archive.rating_series_state).toEqual(rated ? { ARENA_SP: 1512 } : {});
  });

  it.each([
    { verdict: {}, reason: "PRIVATE_NOT_RATED" },
    { verdict: { is_rated: false, rated_block_reason: "PRIVATE_ROOM" }, reason: "PRIVATE_ROOM" },
    { verdict: { is_rated: true }, reason: null },
  ])("a PRIVATE room never changes a rating ($reason)", ({ verdict, reason }) => {
    const { session, store } = setup();
    finish(session, { ...twoRounds, visibility: "PRIVATE" }, verdict);
    expect(match(store)).toMatchObject({ battle_type: "PRIVATE", invalid_reason: reason, rating_after: null, rating_delta: null });
    expect(store.getState().archive.rating_series_state).toEqual({});
  });

  it("scores a BPL match of 2 wins and 1 loss as a win with rating score 1", () => {
    const { session, store } = setup();
    finish(session, {
      mode: "BPL",
      players: ["me", "rival"],
      rounds: [
        { metrics: { me: 1900, rival: 1800 } },
        { metrics: { me: 1700, rival: 1750 } },
        { metrics: { me: 1600, rival: 1500 } },
      ],
    });
    expect(match(store)).toMatchObject({
      battle_type: "BPL",
      match_result: "WIN",
      match_point_total: 2,
      rating_score: 1,
      rating_after: 1512,
      opponent_id: "rival",
      opponent_name: "RIVAL",
      final_rank: 1,
      is_complete: true,
    });
  });

  it("records a room left early as incomplete and unrated", () => {
    const { session, store } = setup();
    finish(session, { ...twoRounds, frozenRounds: 3 }, {}, "HOST_LEFT");
    expect(match(store)).toMatchObject({ is_complete: false, is_rated: false, invalid_reason: "INCOMPLETE_MATCH" });
  });

  it("breaks a points tie by EX total for the final place, but shows the shared place", () => {
    const { session, store } = setup();
    // me and rival win one round each (3 points apiece); rival's EX total is higher.
    finish(session, {
      players: ["me", "rival", "third"],
      rounds: [
        { metrics: { me: 1000, rival: 900, third: 50 } },
        { metrics: { me: 100, rival: 1100, third: 50 } },
      ],
    }, { is_rated: true });
    expect(match(store)).toMatchObject({ match_point_total: 3, final_rank: 2, display_rank: 1, rating_score: 0.5, match_result: "DRAW" });
  });

  it("ranks a match with a skipped and a timed-out round over all its rounds", () => {
    const { session, store } = setup();
    finish(
      session,
      {
        players: ["me", "a", "b"],
        rounds: [
          { metrics: { me: null, a: 1500, b: 1400 }, outcome: { me: "SKIPPED" } },
          { metrics: { me: 1600, a: 1500, b: 1500 } },
          { metrics: { me: null, a: 1700, b: 1200 }, outcome: { me: "TIMEOUT" } },
        ],
      },
      { is_rated: true },
    );
    expect(match(store)).toMatchObject({
      is_complete: true,
      final_rank: 3,
      match_point_total: 2,
      match_result: "LOSE",
      rating_after: 1488,
    });
  });

  it("keeps both matches of a room the host remade, each with its own rounds", () => {
    const { session, store } = setup();
    const first: RoomSpec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    const second: RoomSpec = { ...first, rounds: [{ metrics: { me: 1000, rival: 1800 } }], startMinute: 20 };
    session.show(roomSnapshot(first, "RESULT"), summaryOf(first, { is_rated: true }));
    session.show(roomSnapshot(first, "LOBBY", { frozen_rounds: [], result_ready: false }), null);
    session.show(roomSnapshot(second, "RESULT"), summaryOf(second, { is_rated: true }));
    const { archive } = store.getState();
    expect(archive.matches.map((m) => [m.match_id, m.match_result, m.rating_after])).toEqual([
      [matchIdOfSpec(second), "LOSE", 1500],
      [matchIdOfSpec(first), "WIN", 1512],
    ]);
    expect(archive.match_games.map((g) => [g.match_game_id, g.my_ex_score])).toEqual([
      [`${matchIdOfSpec(second)}:0`, 1000],
      [`${matchIdOfSpec(first)}:0`, 1900],
    ]);
  });

  it("BPL: a rival's time-out in the last stage is my stage, so 2-1 is a rated win", () => {
    const { session, store } = setup();
    finish(
      session,
      {
        mode: "BPL",
        players: ["me", "rival"],
        rounds: [
          { metrics: { me: 2000, rival: 1900 } },
          { metrics: { me: 1800, rival: 1850 } },
          { metrics: { me: 1500, rival: null }, outcome: { rival: "TIMEOUT" } },
        ],
      },
      { is_rated: true, winner_player_ids: ["me"] },
    );
    expect(store.getState().archive.match_games.map((g) => [g.game_index, g.game_result, g.round_point])).toEqual([
      [2, "WIN", 1],
      [1, "LOSE", 0],
      [0, "WIN", 1],
    ]);
    expect(match(store)).toMatchObject({ match_result: "WIN", match_point_total: 2, rating_score: 1, rating_after: 1512, final_rank: 1 });
  });

  it.each([
    { name: "equal best", metrics: { me: 1500, rival: 1500 }, outcome: {}, point: 0.5, result: "DRAW" },
    { name: "both skipped", metrics: { me: null, rival: null }, outcome: { me: "SKIPPED", rival: "SKIPPED" }, point: 0, result: "LOSE" },
    { name: "my skip against a play", metrics: { me: null, rival: 1200 }, outcome: { me: "SKIPPED" }, point: 0, result: "LOSE" },
  ] as const)("BPL stage, $name: $result", ({ metrics, outcome, point, result }) => {
    const { session, store } = setup();
    finish(session, { mode: "BPL", players: ["me", "rival"], rounds: [{ metrics: { ...metrics }, outcome: outcome as Record<string, "SKIPPED" | "TIMEOUT"> }] });
    expect(store.getState().archive.match_games[0]).toMatchObject({ round_point: point, game_result: result });
  });

  it("ARENA: a skip costs nobody the EX tie-break; equal points, my EX higher, I am 1st", () => {
    const { session, store } = setup();
    finish(
      session,
      {
        players: ["me", "rival", "third"],
        // The rival confirms first each round: no earlier confirmation decides the place.
        rounds: [
          { metrics: { rival: 2000, me: 3000, third: null }, outcome: { third: "SKIPPED" } },
          { metrics: { rival: 1200, me: 1000, third: 900 } },
        ],
      },
      { is_rated: true, winner_player_ids: ["me"] },
    );
    expect(match(store)).toMatchObject({ match_point_total: 3, final_rank: 1, display_rank: 1, rating_score: 1, match_result: "WIN", invalid_reason: null });
  });

  it("ARENA without the server's verdict: rated on EX when every play has its EX, a skip included", () => {
    const { session, store } = setup();
    finish(session, {
      players: ["me", "rival"],
      rounds: [{ metrics: { me: 1500, rival: null }, outcome: { rival: "TIMEOUT" } }, { metrics: { me: 1400, rival: 1600 } }],
    });
    expect(match(store)).toMatchObject({ final_rank: 1, is_rated: true, invalid_reason: null, rating_after: 1512 });
  });

  it("keeps a remade room's second match apart after a restart, a rejoin or a fresh connect", () => {
    const first: RoomSpec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    const second: RoomSpec = { ...first, rounds: [{ metrics: { me: 1000, rival: 1800 } }], startMinute: 20 };
    const before = setup("M");
    finish(before.session, first, { is_rated: true });
    before.store.stop();
    // The app restarts and the player rejoins the same room, which the host has remade.
    const after = setup("M");
    after.session.show(roomSnapshot(second, "PLAYING"), null);
    finish(after.session, second, { is_rated: true });
    const { archive } = after.store.getState();
    expect(archive.matches.map((m) => [m.match_id, m.match_result, m.rating_after])).toEqual([
      [matchIdOfSpec(second), "LOSE", 1500],
      [matchIdOfSpec(first), "WIN", 1512],
    ]);
    expect(archive.play_results.map((p) => [p.play_result_id, p.my_ex_score])).toEqual([
      [`${matchIdOfSpec(second)}:0:me`, 1000],
      [`${matchIdOfSpec(first)}:0:me`, 1900],
    ]);
  });

  it("keeps the plain room id for a room closed before any round began", () => {
    const { session, store } = setup();
    const spec: RoomSpec = { players: ["me", "rival"], rounds: [], frozenRounds: 0 };
    session.show(roomSnapshot(spec, "CLOSED", { closed_at: "2026-12-15T11:00:00.000Z", close_reason: "HOST_LEFT" }), null);
    expect(store.getState().archive.matches.map((m) => [m.match_id, m.is_complete])).toEqual([["room-1", false]]);
  });

  it("places 2nd of 4 for a rating of 1504", () => {
    const { session, store } = setup();
    finish(session, {
      players: ["me", "a", "b", "c"],
      rounds: [{ metrics: { me: 900, a: 1000, b: 800, c: 700 } }],
    });
    expect(match(store)).toMatchObject({ final_rank: 2, rating_score: 2 / 3, rating_after: 1504, match_result: "WIN" });
  });

  it("starts and stops idempotently and forgets the room on stop", () => {
    const { session, store } = setup();
    store.start();
    const spec: RoomSpec = { ...twoRounds };
    session.show(roomSnapshot(spec, "RESULT"), summaryOf(spec));
    const afterFirst = store.getState();
    store.stop();
    store.stop();
    session.show(roomSnapshot({ ...spec, roomId: "room-2" }, "RESULT"), summaryOf({ ...spec, roomId: "room-2" }));
    expect(store.getState()).toBe(afterFirst);
    store.start();
    expect(store.getState().archive.matches.map((m) => withoutMatchStart(m.match_id))).toEqual(["room-2", "room-1"]);
  });
});

describe("personal bests", () => {
  const play = (id: string, at: string, ex: number | null, bp: number | null, title = "T"): PlayResultRecord => ({
    play_result_id: id,
    played_at: at,
    battle_type: "ARENA",
    play_mode: "SP",
    chart_id: "SP::ANOTHER::t",
    chart_title: title,
    chart_difficulty: "ANOTHER",
    chart_level: 12,
    my_ex_score: ex,
    my_bp: bp,
    source_match_id: "r",
  });
  it("takes the EX and BP bests independently and the title of the latest best", () => {
    const bests = personalBests([
      play("c", "2026-12-03", 1700, 20, "New title"),
      play("b", "2026-12-02", 1650, 4),
      play("a", "2026-12-01", 1600, 10),
    ]);
    expect(bests).toEqual([
      expect.objectContaining({ best_ex_score: 1700, best_bp: 4, source_play_result_id: "c", best_played_at: "2026-12-03", chart_title: "New title" }),
    ]);
  });
});

describe("stored history", () => {
  it("says so while the page's storage refuses the history, and clears it once a save succeeds", () => {
    let full = true;
    const backing = new Map<string, string>();
    const quota = {
      getItem: (key: string) => backing.get(key) ?? null,
      setItem: (key: string, value: string) => {
        if (full) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        backing.set(key, value);
      },
    } as unknown as Storage;
    const session = new FakeSession();
    const store = new BattleStatsStore({
      session,
      settings: { getState: () => ({ saved: { playerId: "me" } }) },
      storage: createDocumentStorage("Q", () => quota),
      now: () => NOW,
    });
    store.start();
    const room: RoomSpec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    finish(session, room, { is_rated: true });
    expect(store.getState().archive.matches).toHaveLength(1);
    expect(store.getState().saveError).toBe(STATS_SAVE_ERROR);
    expect(backing.size).toBe(0);

    // The next change of the history is stored whole, the match the full storage missed included.
    full = false;
    finish(session, { ...room, roomId: "room-2", startMinute: 30 }, { is_rated: true });
    expect(store.getState().archive.matches).toHaveLength(2);
    expect(store.getState().saveError).toBeNull();
    expect(JSON.parse(backing.get(scopedKey(STATS_KEY, "Q"))!)).toEqual(store.getState().archive);
  });

  it("survives a restart", () => {
    const first = setup("R");
    finish(first.session, {
      players: ["me", "rival"],
      rounds: [{ metrics: { me: 1900, rival: 1800 } }],
    }, { is_rated: true });
    const again = new BattleStatsStore({
      session: new FakeSession(),
      settings: { getState: () => ({ saved: { playerId: "me" } }) },
      storage: createDocumentStorage("R"),
    });
    expect(again.getState().archive).toEqual(first.store.getState().archive);
    expect(again.getState().loadMessage).toBeNull();
    expect(again.getState().updatedAt).toBe(NOW.toISOString());
  });

  it.each([
    { name: "not an object", stored: [1, 2], kept: 0, message: "The stored match history could not be read; a new history was started." },
    { name: "foreign document", stored: { hello: "world" }, kept: 0, message: "The stored match history could not be read; a new history was started." },
    {
      name: "one damaged match and a broken list",
      stored: {
        ...emptyArchive(),
        matches: [fakeMatch("ok", "2026-12-01T10:00:00.000Z", 1), { match_id: 7 }, "junk"],
        match_games: "oops",
      },
      kept: 1,
      message: "Part of the stored match history could not be read and was left out: 2 matches, 1 round.",
    },
  ])("keeps what it can read of a damaged document: $name", ({ stored, kept, message }) => {
    localStorage.setItem(scopedKey(STATS_KEY, "D"), JSON.stringify(stored));
    const store = new BattleStatsStore({
      session: new FakeSession(),
      settings: { getState: () => ({ saved: { playerId: "me" } }) },
      storage: createDocumentStorage("D"),
    });
    expect(store.getState().archive.matches).toHaveLength(kept);
    expect(store.getState().loadMessage).toBe(message);
    // Reading alone leaves the stored text as it was.
    expect(JSON.parse(localStorage.getItem(scopedKey(STATS_KEY, "D"))!)).toEqual(stored);
  });
});

describe("the shared match rule cases, as the history records them for each player", () => {
  function specOf(c: MatchRulesCase): RoomSpec {
    return {
      players: c.players.map((p) => p.id),
      mode: c.mode,
      winMetric: c.win_metric,
      rounds: c.rounds.map((round) => ({
        metrics: Object.fromEntries(round.map((r) => [r.id, r.metric ?? null])),
        outcome: Object.fromEntries(round.flatMap((r) => (r.status === "PLAYED" ? [] : [[r.id, r.status]]))),
        ex: Object.fromEntries(round.flatMap((r) => (r.score === undefined ? [] : [[r.id, r.score]]))),
      })),
    };
  }

  const cases = matchRulesCases().filter((c) => c.rounds.length > 0);
  it.each(cases.flatMap((c) => c.players.map((p) => [c.name, p.id, c] as const)))("%s, for %s", (_name, playerId, c) => {
    const { session, store } = setup("C", playerId);
    finish(session, specOf(c), { is_rated: true, winner_player_ids: c.expect.winners });
    const recorded = match(store);
    const want = c.expect;
    if (c.mode === "ARENA") {
      const points = want.totals[playerId]!.points;
      expect(recorded).toMatchObject({
        final_rank: want.places[playerId],
        display_rank: 1 + Object.values(want.totals).filter((t) => t.points > points).length,
        match_point_total: points,
      });
      expect(store.getState().archive.match_games.map((g) => [g.game_index, g.round_point])).toEqual(
        want.rounds.map((r, i) => [i, r.points[playerId] ?? 0]).reverse(),
      );
      return;
    }
    const stagePoint = (r: MatchRulesCase["expect"]["rounds"][number]) =>
      r.winners.includes(playerId) ? 1 : (r.points[playerId] ?? 0) > 0 ? 0.5 : 0;
    expect(recorded).toMatchObject({
      match_result: want.winners.length === 0 ? "DRAW" : want.winners.includes(playerId) ? "WIN" : "LOSE",
      match_point_total: want.rounds.reduce((sum, r) => sum + stagePoint(r), 0),
    });
  });
});
