import { describe, expect, it } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, player } from "../testSnapshots";
import { arenaDurationText, arenaFinalRows, bplFinal, perPlayerTotals } from "./finalResults";
import { arenaHistory, bplHistory } from "./history";
import type { RoundResultRow } from "./roundResults";
import type { BplSlot, SlotMember } from "./viewModel";

function member(id: string): SlotMember {
  return { playerId: id, displayName: id.toUpperCase(), isHost: id === "p1", isSelf: false, ready: true };
}

type Totals = [string, number | null, number | null, number | null, (string | null)?];

function summary(players: Totals[], winners: string[] = []): ResultSummary {
  return {
    summary: { winner_player_ids: winners },
    per_player: {
      players: players.map(([id, points, exScore, wins, last]) => ({
        player_id: id,
        display_name: id.toUpperCase(),
        total_points: points,
        total_ex_score: exScore,
        round_wins: wins,
        last_confirmed_at: last ?? null,
      })),
    },
    per_round: { rounds: [] },
  } as unknown as ResultSummary;
}

function row(roundIndex: number, metrics: Array<[string, number | null, number | null]>, winners: string[] = []): RoundResultRow {
  return {
    roundIndex,
    title: `Round ${roundIndex}`,
    level: 12,
    artist: null,
    expectedKey: null,
    winnerPlayerIds: winners,
    results: metrics.map(([playerId, metricValue, arenaPoints]) => ({ playerId, displayName: playerId.toUpperCase(), metricValue, arenaPoints })),
  };
}

const room = lobbySnapshot({ room_state: "RESULT", players: ["p1", "p2", "p3", "p4"].map((id, i) => player(id, i === 0 ? "HOST" : "GUEST")) });
const members = room.players.map((entry) => member(entry.player_id));

describe("ARENA standings", () => {
  it("equal totals share a rank: 1st, 1st, 3rd, and a missing total comes last", () => {
    const totals = perPlayerTotals(summary([["p1", 4, 3000, null], ["p2", 4, 3100, null], ["p3", 2, 4000, null], ["p4", null, 5000, null]]), room);
    expect(arenaFinalRows(totals, members).map((final) => [final.member.playerId, final.ordinal, final.totalPoints, final.winner])).toEqual([
      ["p1", "1st", 4, true],
      ["p2", "1st", 4, true],
      ["p3", "3rd", 2, false],
      ["p4", "4th", 0, false],
    ]);
  });

  it("without a summary every member shares rank 1", () => {
    const rows = arenaFinalRows(perPlayerTotals(null, room), members);
    expect(rows.map((final) => [final.rank, final.ordinal, final.totalPoints])).toEqual(Array(4).fill([1, "1st", 0]));
  });

  it("the summary's players are ordered by round wins, else points, then EX score", () => {
    const totals = perPlayerTotals(summary([["p1", 9, 100, 1], ["p2", 1, 300, 3], ["p3", 2, 200, null], ["p4", 0, 400, 2]]), room);
    expect(totals.map((entry) => entry.playerId)).toEqual(["p2", "p4", "p3", "p1"]);
  });
});

describe("Duration", () => {
  const created = { ...room, created_at: "2026-12-15T10:00:00.000Z" };
  const at = Date.parse("2026-12-15T10:12:30.400Z");
  it.each<[string, RoomStateSnapshot, ResultSummary | null, number, string]>([
    ["counts down from 30 minutes to now while results show", created, null, at, "17M 29S"],
    ["never goes below zero", created, null, Date.parse("2026-12-15T11:00:00.000Z"), "0M 00S"],
    [
      "a closed room counts to the latest of closing and confirmations",
      { ...created, room_state: "CLOSED", closed_at: "2026-12-15T10:05:00.000Z" },
      summary([["p1", 1, 1, 1, "2026-12-15T10:10:00.000Z"], ["p2", 1, 1, 1, "garbled"]]),
      at,
      "20M 00S",
    ],
    ["a closed room without instants counts to now", { ...created, room_state: "CLOSED", closed_at: null }, null, at, "17M 29S"],
    ["no creation time", { ...created, created_at: "" }, null, at, "-"],
  ])("%s", (_name, snapshot, result, now, text) => {
    expect(arenaDurationText(snapshot, perPlayerTotals(result, snapshot), now)).toBe(text);
  });
});

describe("BPL final", () => {
  const bplRoom = lobbySnapshot({ room_state: "RESULT" });
  const slots: BplSlot[] = [
    { number: 1, member: member("p1"), name: "P1" },
    { number: 2, member: member("p2"), name: "P2" },
  ];
  const sides = (final: ReturnType<typeof bplFinal>) => final.sides.map((side) => [side.totalPoints, side.winner]);

  it("the summary's winner names the winner", () => {
    const final = bplFinal(summary([["p1", 1, 0, 1], ["p2", 2, 0, 2]], ["p2"]), slots, [], "SCORE", bplRoom);
    expect(final.winningName).toBe("P2");
    expect(sides(final)).toEqual([[1, false], [2, true]]);
  });

  it("no named winner and equal totals: both names joined", () => {
    const final = bplFinal(summary([["p1", 1, 0, 1], ["p2", 1, 0, 1]]), slots, [], "SCORE", bplRoom);
    expect(final.winningName).toBe("P1 / P2");
    expect(sides(final)).toEqual([[1, true], [1, true]]);
  });

  it("without a summary the local stage wins decide, a drawn stage counting for both", () => {
    const rows = [row(0, [["p1", 1500, null], ["p2", 1400, null]]), row(1, [["p1", 1500, null], ["p2", 1500, null]]), row(2, [["p1", 10, null], ["p2", null, null]])];
    const final = bplFinal(null, slots, rows, "SCORE", bplRoom);
    expect(final.winningName).toBe("P1");
    expect(sides(final)).toEqual([[2, true], [1, false]]);
  });

  it("nobody seated is a DRAW", () => {
    const empty: BplSlot[] = [
      { number: 1, member: null, name: "HOST" },
      { number: 2, member: null, name: "GUEST" },
    ];
    expect(bplFinal(null, empty, [], "SCORE", { ...bplRoom, players: [] }).winningName).toBe("DRAW");
  });
});

describe("history", () => {
  const seated = [member("p1"), member("p2"), member("p3"), null];

  it("ARENA: rounds with a figure, newest first, points else metric else 0, the first winner's slot", () => {
    const rows = [
      row(0, [["p1", 1800, 2], ["p2", 1700, 1], ["p3", null, null]], ["p1"]),
      row(1, [["p1", null, null], ["p2", null, null]]),
      row(2, [["p2", 900, null], ["p3", 950, null]], []),
    ];
    expect(arenaHistory(rows, seated).map((entry) => [entry.roundNumber, entry.cells, entry.winnerSlot])).toEqual([
      [3, [0, 900, 950, 0], null],
      [1, [2, 1, 0, 0], 1],
    ]);
  });

  it("BPL: only stages in which both players have a metric", () => {
    const rows = [row(0, [["p1", 1500, null], ["p2", 1400, null]], ["p1"]), row(1, [["p1", 1500, null], ["p2", null, null]]), row(2, [["p2", 3, null], ["p1", 3, null]])];
    expect(bplHistory(rows, seated.slice(0, 2)).map((entry) => [entry.roundNumber, entry.values, entry.winnerSlot])).toEqual([
      [3, [3, 3], null],
      [1, [1500, 1400], 1],
    ]);
  });
});
