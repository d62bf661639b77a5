import { describe, expect, it } from "vitest";
import { playingSnapshot } from "../testSnapshots";
import type { RoundDisplayEntry } from "./displayEntries";
import { FALLBACK_ARTIST } from "./labels";
import { arenaResultCards, bplResultSides, shownRoundNumber, songOfRow } from "./resultPhase";
import type { RoundResultRow } from "./roundResults";
import type { BplSlot, SlotMember } from "./viewModel";

const NOW = Date.parse("2026-12-15T12:00:00.000Z");

function member(id: string): SlotMember {
  return { playerId: id, displayName: id.toUpperCase(), isHost: id === "p1", isSelf: false, ready: true };
}

function row(roundIndex: number, metrics: Array<[string, number | null]>, winners: string[] = []): RoundResultRow {
  return {
    roundIndex,
    title: `Round ${roundIndex}`,
    level: null,
    artist: null,
    expectedKey: { play_style: "DP", difficulty: "HYPER", title_search_key: `r${roundIndex}` },
    winnerPlayerIds: winners,
    results: metrics.map(([playerId, metricValue]) => ({ playerId, displayName: playerId.toUpperCase(), metricValue, arenaPoints: null, sourceScore: null })),
  };
}

describe("ARENA result cards", () => {
  const members = ["p1", "p2", "p3", "p4"].map(member);
  it("rank, stage points and winner per slot; a skip has no rank and no points", () => {
    const cards = arenaResultCards(row(0, [["p1", 1700], ["p2", 1800], ["p3", 1800], ["p4", null]]), members, "SCORE");
    expect(cards.map((card) => [card.member.playerId, card.rank, card.stagePoints, card.metricValue, card.winner])).toEqual([
      ["p1", 3, 0, 1700, false],
      ["p2", 1, 2, 1800, true],
      ["p3", 1, 2, 1800, true],
      ["p4", null, 0, null, false],
    ]);
  });

  it("with MISSCOUNT the lower count ranks first; a member missing from the row has nothing", () => {
    const cards = arenaResultCards(row(0, [["p1", 7], ["p2", 3]]), members.slice(0, 3), "MISSCOUNT");
    expect(cards.map((card) => [card.rank, card.stagePoints])).toEqual([
      [2, 1],
      [1, 2],
      [null, 0],
    ]);
  });
});

describe("BPL result sides", () => {
  const slots: [BplSlot, BplSlot] = [
    { number: 1, member: member("p1"), name: "P1" },
    { number: 2, member: member("p2"), name: "P2" },
  ];
  const rows = [row(0, [["p1", 1500], ["p2", 1400]]), row(1, [["p1", 1500], ["p2", 1500]]), row(2, [["p1", 10], ["p2", null]])];
  const sides = (index: number) =>
    bplResultSides(rows[index]!, slots, rows, "SCORE").map((side) => [side.outcome, side.stagePoints, side.metricValue, side.runningTotal]);

  it.each([
    [0, [["WINNER", 1, 1500, 1], ["LOSER", 0, 1400, 0]]],
    [1, [["DRAW", 1, 1500, 2], ["DRAW", 1, 1500, 1]]],
    // The rival timed out: a lone metric wins the stage, as the server scores it.
    [2, [["WINNER", 1, 10, 3], ["LOSER", 0, null, 1]]],
  ])("stage %i", (index, expected) => {
    expect(sides(index)).toEqual(expected);
  });

  it("a stage nobody played is lost by both and counts for nobody", () => {
    const none = row(3, [["p1", null], ["p2", null]]);
    expect(bplResultSides(none, slots, [...rows, none], "SCORE").map((side) => [side.outcome, side.stagePoints, side.runningTotal])).toEqual([
      ["LOSER", 0, 3],
      ["LOSER", 0, 1],
    ]);
  });

  it("an empty slot loses and counts nothing", () => {
    const lonely: [BplSlot, BplSlot] = [slots[0], { number: 2, member: null, name: "GUEST" }];
    expect(bplResultSides(rows[0]!, lonely, rows, "SCORE")[1]).toMatchObject({ outcome: "LOSER", stagePoints: 0, runningTotal: 0 });
  });
});

describe("round number shown", () => {
  const base = playingSnapshot(2, 3);
  const at = (index: number, start: string) => ({
    ...base,
    current_round: { ...base.current_round!, round_index: index, round_started_at: start },
  });
  const future = "2026-12-15T12:00:05.000Z";
  const past = "2026-12-15T11:59:00.000Z";
  it.each([
    ["between rounds, the finished round", at(2, future), [row(1, [])], 2],
    ["between rounds without its result yet, the coming round", at(2, future), [], 3],
    ["during a round, the current round", at(1, past), [row(0, [])], 2],
    ["without a round, the last result", { ...base, current_round: null }, [row(0, []), row(2, [])], 3],
    ["with nothing at all", { ...base, current_round: null }, [], 1],
  ])("%s", (_name, room, rows, number) => {
    expect(shownRoundNumber(room, rows, NOW)).toBe(number);
  });
});

describe("song of a result row", () => {
  it("the round's display entry when there is one, else the row's own names", () => {
    const entry: RoundDisplayEntry = {
      roundIndex: 0,
      displayKey: "r0(DPH)",
      title: "Entry Title",
      artist: "Entry Artist",
      playStyle: "DP",
      difficultyLetter: "H",
      difficulty: "HYPER",
      level: "11",
    };
    expect(songOfRow(row(0, []), new Map([[0, entry]]), "SP")).toMatchObject({ title: "Entry Title", level: "11" });
    expect(songOfRow(row(1, []), new Map([[0, entry]]), "SP")).toEqual({
      title: "Round 1",
      artist: FALLBACK_ARTIST,
      playStyle: "DP",
      difficultyLetter: "H",
      difficulty: "HYPER",
      level: "?",
    });
  });
});
