// @vitest-environment node
import { describe, expect, it } from "vitest";
import { compareDisplayNames, compareMetric, decideMatch, slotOrder } from "./matchRules";
import { matchRulesCases, resultsOf } from "./matchRulesCases";

const sorted = (ids: readonly string[]) => [...ids].sort();

describe("the shared match rule cases", () => {
  const cases = matchRulesCases();

  it("are there to run", () => {
    expect(cases.length).toBeGreaterThan(0);
  });

  describe.each(cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const ids = c.players.map((p) => p.id);
    const decision = decideMatch(c.mode, c.win_metric, ids, c.rounds.map(resultsOf));

    it("slot order", () => {
      expect(slotOrder(c.players, (p) => p.id === c.host, (p) => p.name).map((p) => p.id)).toEqual(c.expect.slots);
    });

    it("each round's points, ranks and winners", () => {
      expect(decision.rounds).toHaveLength(c.expect.rounds.length);
      decision.rounds.forEach((score, i) => {
        const want = c.expect.rounds[i]!;
        expect(Object.fromEntries(score.points)).toEqual(want.points);
        expect(Object.fromEntries(score.ranks)).toEqual(c.mode === "ARENA" ? want.ranks : {});
        expect(sorted(score.winners)).toEqual(sorted(want.winners));
      });
    });

    it("totals, winners and places", () => {
      expect(Object.fromEntries(decision.totals)).toEqual(c.expect.totals);
      expect(sorted(decision.winners)).toEqual(sorted(c.expect.winners));
      expect(decision.isDraw).toBe(c.expect.winners.length === 0);
      expect(Object.fromEntries(decision.places)).toEqual(c.expect.places);
    });
  });
});

describe("metric comparison", () => {
  it.each([
    ["SCORE", 2000, 1900, -1],
    ["SCORE", 1900, 2000, 1],
    ["MISSCOUNT", 3, 7, -1],
    ["MISSCOUNT", 7, 3, 1],
    ["MISSCOUNT", 5, 5, 0],
  ] as const)("%s %i against %i", (metric, a, b, sign) => {
    expect(Math.sign(compareMetric(metric, a, b))).toBe(sign);
  });
});

describe("name collation beyond DJ NAMEs", () => {
  it("sorts characters outside the collation after it, by code point, and is antisymmetric", () => {
    const names = ["émile", "zed", "Z z", "zz", "𝒜", "ÿ"];
    const ordered = [...names].sort(compareDisplayNames);
    expect(ordered).toEqual(["zed", "zz", "Z z", "émile", "ÿ", "𝒜"]);
    for (const a of names) for (const b of names) expect(compareDisplayNames(a, b) < 0).toBe(compareDisplayNames(b, a) > 0);
  });
});
