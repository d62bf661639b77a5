// @vitest-environment node
// The recorder's rules over a long history: 5,000 finished rooms (ARENA of two to four players
// and BPL, SCORE and MISSCOUNT, some rounds skipped), each taken from its RESULT snapshot and
// summary into a digest, the local player's plays and rounds, and its match record, next to a
// stored history of 5,000 matches (a BPL match reads its rounds from there).
import { bench, describe } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { roomSnapshot, summaryOf, syntheticArchive, type RoomSpec } from "./battleStatsFixtures";
import { buildMatch, playsAndGames, updateDigest } from "./battleStatsRules";

const COUNT = 5000;
const archive = syntheticArchive(COUNT);

function spec(m: number): RoomSpec {
  const bpl = m % 2 === 1;
  const ids = bpl ? ["me", "rival"] : ["me", "a", "b", "c"].slice(0, 2 + (m % 3));
  const rounds = Array.from({ length: bpl ? 3 : ids.length }, (_, r) => {
    const metrics: Record<string, number | null> = {};
    const outcome: Record<string, "SKIPPED" | "TIMEOUT"> = {};
    ids.forEach((id, i) => {
      const skipped = (m + r + i) % 11 === 0;
      metrics[id] = skipped ? null : 1500 + ((m * 7 + r * 13 + i * 31) % 900);
      if (skipped) outcome[id] = (m + i) % 2 === 0 ? "SKIPPED" : "TIMEOUT";
    });
    return { metrics, outcome, ex: Object.fromEntries(ids.map((id, i) => [id, 1400 + ((m + i * 17) % 800)])) };
  });
  return {
    roomId: `bench-${m}`,
    players: ids,
    rounds,
    mode: bpl ? "BPL" : "ARENA",
    winMetric: m % 7 === 3 ? "MISSCOUNT" : "SCORE",
    startMinute: m * 30,
  };
}

const rooms: Array<{ snapshot: RoomStateSnapshot; summary: ResultSummary }> = Array.from({ length: COUNT }, (_, m) => {
  const s = spec(m);
  return { snapshot: roomSnapshot(s, "RESULT"), summary: summaryOf(s, { is_rated: true }) };
});
const NOW = "2027-01-01T00:00:00.000Z";

describe("5,000 finished rooms", () => {
  bench("derive each room's plays, rounds and match", () => {
    for (const { snapshot, summary } of rooms) {
      const digest = updateDigest(null, snapshot, summary);
      playsAndGames(digest, "me");
      buildMatch(digest, { snapshot, closeReason: "ALL_ROUNDS_COMPLETED", closedAt: NOW, summary }, archive, "me", NOW);
    }
  });
});
