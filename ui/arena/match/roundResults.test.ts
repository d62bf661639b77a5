import { describe, expect, it } from "vitest";
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation, WinMetric } from "../protocol";
import { confirmation, playingSnapshot } from "../testSnapshots";
import { scoreRound } from "../matchRules";
import { roundResults, type RoundResultRow } from "./roundResults";
import { summaryPlayers, summaryWinnerIds } from "./summaryReader";
import { chart } from "./testCharts";
import type { ChartLookupMap } from "./viewModel";

function room(players: number, metric: WinMetric = "SCORE", mode: "ARENA" | "BPL" = "ARENA"): RoomStateSnapshot {
  const snapshot = playingSnapshot(players, 3);
  return { ...snapshot, settings: { ...snapshot.settings, win_metric: metric, mode } };
}

function skipped(roundIndex: number, playerId: string): RoundConfirmation {
  return { ...confirmation(roundIndex, playerId, 0), status: "SKIPPED", metric_value: null, reason: "OTHER" };
}

function results(
  snapshot: RoomStateSnapshot,
  confirmations: Record<number, RoundConfirmation[]>,
  ended: number[],
  extra: { summary?: ResultSummary; expectedCharts?: ChartLookupMap } = {},
): RoundResultRow[] {
  return roundResults({
    room: snapshot,
    resultReady: extra.summary ?? null,
    roundConfirmations: confirmations,
    endedRoundIndices: ended,
    expectedCharts: extra.expectedCharts ?? new Map(),
  });
}

const figures = (row: RoundResultRow | undefined) => row?.results.map((entry) => [entry.playerId, entry.metricValue, entry.arenaPoints]);

describe("ARENA ranks by metric", () => {
  it.each<[WinMetric, Array<[string, number | null]>, Record<string, number>]>([
    ["SCORE", [["a", 1800], ["b", 1800], ["c", 1700], ["d", 1600]], { a: 1, b: 1, c: 3, d: 4 }],
    ["MISSCOUNT", [["a", 7], ["b", 3]], { b: 1, a: 2 }],
    ["MISSCOUNT", [["a", 3], ["b", 3], ["c", 9]], { a: 1, b: 1, c: 3 }],
    ["SCORE", [["a", null], ["b", 10]], { b: 1 }],
    ["SCORE", [["a", 5], ["b", 9], ["c", 9], ["d", 9]], { b: 1, c: 1, d: 1, a: 4 }],
  ])("%s %j", (metric, entries, expected) => {
    const { ranks } = scoreRound("ARENA", metric, entries.map(([playerId, metric]) => ({ playerId, metric })));
    expect(Object.fromEntries(ranks)).toEqual(expected);
  });
});

describe("ARENA rounds rebuilt from confirmations", () => {
  it("equal metrics share rank 1 and 2 points, the next member gets rank 3 and nothing; a skip scores 0", () => {
    const rows = results(room(4), { 0: [confirmation(0, "p1", 1800), confirmation(0, "p2", 1800), confirmation(0, "p3", 1700), skipped(0, "p4")] }, [0]);
    expect(rows).toHaveLength(1);
    expect(figures(rows[0])).toEqual([
      ["p1", 1800, 2],
      ["p2", 1800, 2],
      ["p3", 1700, 0],
      ["p4", null, 0],
    ]);
    expect(rows[0]).toMatchObject({ roundIndex: 0, title: "Song 0", level: 12, artist: null, winnerPlayerIds: ["p1", "p2"] });
  });

  it("with MISSCOUNT the lower count wins", () => {
    const rows = results(room(3, "MISSCOUNT"), { 1: [confirmation(1, "p1", 7), confirmation(1, "p2", 3)] }, [1]);
    expect(figures(rows[0])).toEqual([
      ["p1", 7, 1],
      ["p2", 3, 2],
      ["p3", null, null],
    ]);
    expect(rows[0]!.winnerPlayerIds).toEqual(["p2"]);
  });

  it("only ended rounds with a frozen round and a confirmation, in ascending order", () => {
    const rows = results(room(2), { 0: [confirmation(0, "p1", 1)], 2: [confirmation(2, "p2", 5)], 9: [confirmation(9, "p1", 1)] }, [2, 0, 1, 9]);
    expect(rows.map((row) => row.roundIndex)).toEqual([0, 2]);
  });

  it("ranks a departed player's confirmation with the round, as the server does, but lists members only", () => {
    const rows = results(room(2), { 0: [confirmation(0, "gone", 9999), confirmation(0, "p2", 10)] }, [0]);
    expect(figures(rows[0])).toEqual([
      ["p1", null, null],
      ["p2", 10, 1],
    ]);
    expect(rows[0]!.winnerPlayerIds).toEqual([]);
  });
});

describe("BPL rounds rebuilt from confirmations", () => {
  const bpl = room(2, "SCORE", "BPL");
  const looked = new Map([["SP:ANOTHER:song 0", chart("Song 0", { title_search_key: "song 0", artist: "Looked Up" })]]);
  it.each<[string, RoundConfirmation[], string[] | null]>([
    ["the better score wins", [confirmation(0, "p1", 1500), confirmation(0, "p2", 1600)], ["p2"]],
    ["equal scores draw", [confirmation(0, "p1", 1500), confirmation(0, "p2", 1500)], []],
    ["a lone metric wins the stage", [confirmation(0, "p1", 1500), skipped(0, "p2")], ["p1"]],
    ["a time-out against a skip has no winner", [{ ...skipped(0, "p1"), status: "TIMEOUT" }, skipped(0, "p2")], []],
    ["a single confirmation is not a result yet", [confirmation(0, "p1", 1500)], null],
    ["a departed player's confirmation does not stand in for the rival's", [confirmation(0, "p1", 1500), confirmation(0, "gone", 1)], null],
  ])("%s", (_name, confirmed, winners) => {
    const rows = results(bpl, { 0: confirmed }, [0], { expectedCharts: looked });
    if (winners === null) {
      expect(rows).toEqual([]);
      return;
    }
    expect(rows[0]).toMatchObject({ winnerPlayerIds: winners, artist: "Looked Up", title: "Song 0" });
    expect(rows[0]!.results.map((entry) => entry.arenaPoints)).toEqual([null, null]);
  });

  it("with MISSCOUNT 3 beats 7", () => {
    const rows = results(room(2, "MISSCOUNT", "BPL"), { 0: [confirmation(0, "p1", 7), confirmation(0, "p2", 3)] }, [0]);
    expect(rows[0]!.winnerPlayerIds).toEqual(["p2"]);
  });
});

describe("the server's summary", () => {
  const summary = {
    summary: { winner_player_ids: ["p2", 7, null] },
    per_player: {
      players: [
        { player_id: "p1", display_name: "P1", total_points: 3, total_ex_score: "lots", round_wins: null, last_confirmed_at: 5 },
        { player_id: "p2" },
        "junk",
      ],
    },
    per_round: {
      rounds: [
        {
          round_index: 1,
          display: { title: "Second", level: "12" },
          artist: "Outer Artist",
          expected_key: { play_style: "SP", difficulty: "ANOTHER" },
          winner_player_ids: ["p1", 3],
          results: [
            { player_id: "p1", display_name: "P1", metric_value: 1500, arena_points: 2 },
            { player_id: "p2", metric_value: 1400 },
            { player_id: "p3", display_name: "P3", metric_value: null, arena_points: "x" },
          ],
        },
        { round_index: 0, display: { title: "First", level: 11, artist: "Inner" }, results: [] },
        { round_index: "2", display: { title: "Bad index" } },
        { round_index: 3, display: "not an object" },
        { round_index: 4, display: { title: 4 } },
      ],
    },
  } as unknown as ResultSummary;

  it("its rows replace the rebuilt ones, read leniently and sorted by round", () => {
    const rows = results(room(3), { 0: [confirmation(0, "p1", 1)] }, [0], { summary });
    expect(rows.map((row) => [row.roundIndex, row.title, row.level, row.artist])).toEqual([
      [0, "First", 11, "Inner"],
      [1, "Second", null, "Outer Artist"],
    ]);
    expect(rows[1]!.expectedKey).toBeNull();
    expect(rows[1]!.winnerPlayerIds).toEqual(["p1"]);
    expect(figures(rows[1])).toEqual([
      ["p1", 1500, 2],
      ["p3", null, null],
    ]);
  });

  it("players and winners are read the same way", () => {
    expect(summaryPlayers(summary)).toEqual([
      { playerId: "p1", displayName: "P1", totalPoints: 3, totalExScore: null, roundWins: null, lastConfirmedAt: null },
    ]);
    expect(summaryWinnerIds(summary)).toEqual(["p2"]);
    expect(summaryPlayers({} as ResultSummary)).toEqual([]);
  });

  it("a summary without usable rows leaves the rebuilt rows", () => {
    const empty = { summary: {}, per_player: { players: [] }, per_round: { rounds: [] } } as unknown as ResultSummary;
    const rows = results(room(2), { 0: [confirmation(0, "p1", 1)] }, [0], { summary: empty });
    expect(rows.map((row) => row.roundIndex)).toEqual([0]);
  });
});
