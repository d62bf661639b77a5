import { describe, expect, it } from "vitest";
import { matchRulesCases, type MatchRulesCase } from "../matchRulesCases";
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation } from "../protocol";
import { lobbySnapshot, player } from "../testSnapshots";
import { arenaDurationText, arenaFinalRows, bplFinal, perPlayerTotals } from "./finalResults";
import { arenaHistory, bplHistory } from "./history";
import { slotMembers } from "./players";
import { arenaResultCards } from "./resultPhase";
import { roundResults, type RoundResultRow } from "./roundResults";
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
    results: metrics.map(([playerId, metricValue, arenaPoints]) => ({ playerId, displayName: playerId.toUpperCase(), metricValue, arenaPoints, sourceScore: null })),
  };
}

const room = lobbySnapshot({ room_state: "RESULT", players: ["p1", "p2", "p3", "p4"].map((id, i) => player(id, i === 0 ? "HOST" : "GUEST")) });
const members = room.players.map((entry) => member(entry.player_id));

describe("ARENA standings", () => {
  it("points first, then EX; only equal points and EX share a place, and a missing total comes last", () => {
    const totals = perPlayerTotals(
      summary([["p1", 4, 3000, null], ["p2", 4, 3100, null], ["p3", 2, 4000, null], ["p4", null, 5000, null]]),
      room,
      [],
    );
    expect(arenaFinalRows(totals, members).map((final) => [final.member.playerId, final.ordinal, final.totalPoints, final.winner])).toEqual([
      ["p1", "2nd", 4, false],
      ["p2", "1st", 4, true],
      ["p3", "3rd", 2, false],
      ["p4", "4th", 0, false],
    ]);
    const level = perPlayerTotals(summary([["p1", 3, 3000, null], ["p2", 3, 3000, null], ["p3", 1, 9000, null], ["p4", 0, 0, null]]), room, []);
    expect(arenaFinalRows(level, members).map((final) => final.ordinal)).toEqual(["1st", "1st", "3rd", "4th"]);
  });

  it("without a summary the places come from the finished rounds, not a shared 1st", () => {
    const rows = [
      row(0, [["p1", 1800, 2], ["p2", 1700, 1], ["p3", 1600, 0], ["p4", null, 0]]),
      row(1, [["p1", 1500, 1], ["p2", 1590, 2], ["p3", 1400, 0], ["p4", 1300, 0]]),
    ];
    const totals = perPlayerTotals(null, room, rows);
    expect(arenaFinalRows(totals, members).map((final) => [final.member.playerId, final.ordinal, final.totalPoints, final.winner])).toEqual([
      ["p1", "1st", 3, true],
      ["p2", "2nd", 3, false],
      ["p3", "3rd", 0, false],
      ["p4", "4th", 0, false],
    ]);
    expect(totals.find((entry) => entry.playerId === "p1")).toMatchObject({ totalExScore: 3300, roundWins: 1 });
  });

  it("the summary's players are ordered by round wins, else points, then EX score", () => {
    const totals = perPlayerTotals(summary([["p1", 9, 100, 1], ["p2", 1, 300, 3], ["p3", 2, 200, null], ["p4", 0, 400, 2]]), room, []);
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
    expect(arenaDurationText(snapshot, perPlayerTotals(result, snapshot, []), now)).toBe(text);
  });
});

describe("BPL final", () => {
  const bplRoom = lobbySnapshot({ room_state: "RESULT", settings: { ...lobbySnapshot().settings, mode: "BPL", max_players: 2 } });
  const slots: BplSlot[] = [
    { number: 1, member: member("p1"), name: "P1" },
    { number: 2, member: member("p2"), name: "P2" },
  ];
  const sides = (final: ReturnType<typeof bplFinal>) => final.sides.map((side) => [side.totalPoints, side.winner]);

  it("the summary's winner names the winner", () => {
    const final = bplFinal(summary([["p1", 1, 0, 1], ["p2", 2, 0, 2]], ["p2"]), slots, [], bplRoom);
    expect(final.winningName).toBe("P2");
    expect(sides(final)).toEqual([[1, false], [2, true]]);
  });

  it("no named winner and equal totals: both names joined", () => {
    const final = bplFinal(summary([["p1", 1, 0, 1], ["p2", 1, 0, 1]]), slots, [], bplRoom);
    expect(final.winningName).toBe("P1 / P2");
    expect(sides(final)).toEqual([[1, true], [1, true]]);
  });

  it("without a summary the stage points decide: a drawn stage counts for both, a lone metric wins", () => {
    const rows = [row(0, [["p1", 1500, null], ["p2", 1400, null]]), row(1, [["p1", 1500, null], ["p2", 1500, null]]), row(2, [["p1", 10, null], ["p2", null, null]])];
    const final = bplFinal(null, slots, rows, bplRoom);
    expect(final.winningName).toBe("P1");
    expect(sides(final)).toEqual([[3, true], [1, false]]);
  });

  it("without a summary, one stage each and a drawn stage name both players", () => {
    const rows = [row(0, [["p1", 1500, null], ["p2", 1400, null]]), row(1, [["p1", 1000, null], ["p2", 1100, null]]), row(2, [["p1", 7, null], ["p2", 7, null]])];
    const final = bplFinal(null, slots, rows, bplRoom);
    expect(final.winningName).toBe("P1 / P2");
    expect(sides(final)).toEqual([[2, true], [2, true]]);
  });

  it("nobody seated is a DRAW", () => {
    const empty: BplSlot[] = [
      { number: 1, member: null, name: "HOST" },
      { number: 2, member: null, name: "GUEST" },
    ];
    expect(bplFinal(null, empty, [], { ...bplRoom, players: [] }).winningName).toBe("DRAW");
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

  it("BPL: every stage in which a player has a metric, a lone metric's included", () => {
    const rows = [
      row(0, [["p1", 1500, null], ["p2", 1400, null]], ["p1"]),
      row(1, [["p1", 1500, null], ["p2", null, null]], ["p1"]),
      row(2, [["p2", 3, null], ["p1", 3, null]]),
      row(3, [["p1", null, null], ["p2", null, null]]),
    ];
    expect(bplHistory(rows, seated.slice(0, 2)).map((entry) => [entry.roundNumber, entry.values, entry.winnerSlot])).toEqual([
      [3, [3, 3], null],
      [2, [1500, null], 1],
      [1, [1500, 1400], 1],
    ]);
  });
});

describe("the shared match rule cases, as the room view shows them before the summary arrives", () => {
  function caseRoom(c: MatchRulesCase): RoomStateSnapshot {
    const base = lobbySnapshot();
    return lobbySnapshot({
      room_state: "RESULT",
      settings: { ...base.settings, mode: c.mode, win_metric: c.win_metric, max_players: c.mode === "BPL" ? 2 : 4 },
      host_player_id: c.host,
      players: c.players.map((p) => ({ ...player(p.id, p.id === c.host ? "HOST" : "GUEST"), display_name: p.name })),
      frozen_rounds: c.rounds.map((_, i) => ({
        round_index: i,
        expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: `song ${i}` },
        display: { title: `Song ${i}`, level: 12 },
        started_at: "2026-12-15T10:02:00.000Z",
        soft_ttl_seconds: 180,
      })),
    });
  }

  function confirmations(c: MatchRulesCase): Record<number, RoundConfirmation[]> {
    return Object.fromEntries(
      c.rounds.map((round, i) => [
        i,
        round.map((entry) => ({
          round_index: i,
          player_id: entry.id,
          status: entry.status,
          metric_value: entry.metric ?? null,
          reason: entry.status === "PLAYED" ? null : entry.status === "TIMEOUT" ? "UNMAPPED_TIMEOUT" : "OTHER",
          submitted_at: "2026-12-15T10:05:00.000Z",
          submitted_by: "SELF",
          source_meta: entry.score === undefined ? null : { score: entry.score },
        })),
      ]),
    );
  }

  it.each(matchRulesCases().map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const snapshot = caseRoom(c);
    const rows = roundResults({
      room: snapshot,
      resultReady: null,
      roundConfirmations: confirmations(c),
      endedRoundIndices: c.rounds.map((_, i) => i),
      expectedCharts: new Map(),
    });
    const seated = slotMembers(snapshot, c.host).flatMap((m) => (m ? [m] : []));
    expect(rows).toHaveLength(c.rounds.length);
    if (c.mode === "ARENA") {
      rows.forEach((row, i) => {
        const want = c.expect.rounds[i]!;
        const cards = arenaResultCards(row, seated, c.win_metric);
        for (const card of cards) {
          expect(card.stagePoints, card.member.playerId).toBe(want.points[card.member.playerId] ?? 0);
          expect(card.rank, card.member.playerId).toBe(want.ranks?.[card.member.playerId] ?? null);
        }
      });
      // The screen has four slots; the cases' longer lists of names only test the slot order.
      const finals = arenaFinalRows(perPlayerTotals(null, snapshot, rows), seated);
      for (const final of finals) {
        expect(final.rank, final.member.playerId).toBe(c.expect.places[final.member.playerId]);
        expect(final.totalPoints, final.member.playerId).toBe(c.expect.totals[final.member.playerId]!.points);
      }
      expect(seated.map((m) => m.playerId)).toEqual(c.expect.slots.slice(0, 4));
      return;
    }
    const slots = [0, 1].map((i) => ({ number: i + 1, member: seated[i] ?? null, name: seated[i]?.displayName ?? "" })) as BplSlot[];
    const final = bplFinal(null, slots, rows, snapshot);
    for (const side of final.sides) {
      const id = side.slot.member!.playerId;
      expect(side.totalPoints, id).toBe(c.expect.totals[id]!.points);
      expect(side.winner, id).toBe(c.expect.winners.length === 0 || c.expect.winners.includes(id));
    }
  });
});
