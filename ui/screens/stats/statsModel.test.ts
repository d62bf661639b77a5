import { describe, expect, it } from "vitest";
import {
  emptyArchive,
  type PersonalBestRecord,
  type PlayResultRecord,
  type StatsArchive,
} from "../../persistence/battleStatsModel";
import {
  chartRankings,
  deriveStatistics,
  formatChip,
  formatDelta,
  formatDifficultyLine,
  formatLarge,
  formatMissStability,
  formatOrdinal,
  formatPercent,
  formatPointPair,
  formatPoints,
  formatRating,
  hoverBox,
  stability,
  trendGeometry,
} from "./statsModel";
import { game, matchRecord } from "./testRecords";

function play(id: string, ex: number | null, bp: number | null, extra: Partial<PlayResultRecord> = {}): PlayResultRecord {
  return {
    play_result_id: id,
    played_at: "2026-12-15T10:00:00.000Z",
    battle_type: "ARENA",
    play_mode: "SP",
    chart_id: "SP::ANOTHER::a",
    chart_title: "A",
    chart_difficulty: "ANOTHER",
    chart_level: 12,
    my_ex_score: ex,
    my_bp: bp,
    source_match_id: "r",
    ...extra,
  };
}

function best(chart: string, ex: number | null, bp: number | null): PersonalBestRecord {
  return {
    chart_id: chart,
    play_mode: "SP",
    chart_title: chart,
    chart_difficulty: "ANOTHER",
    chart_level: 12,
    best_ex_score: ex,
    best_bp: bp,
    best_played_at: "2026-12-15T10:00:00.000Z",
    source_play_result_id: "x",
  };
}

describe("formats", () => {
  it.each([
    [formatRating(null), "--"],
    [formatRating(1511.6), "1512"],
    [formatDelta(null), "--"],
    [formatDelta(0), "±0"],
    [formatDelta(0.2), "±0"],
    [formatDelta(12), "+12"],
    [formatDelta(-13), "-13"],
    [formatPoints(2), "2"],
    [formatPoints(1.5), "1.5"],
    [formatPoints(2 / 3), "0.7"],
    [formatPoints(1.04), "1"],
    [formatPointPair(2, 1), "2 - 1"],
    [formatPointPair(1.5, 1.5), "1.5 - 1.5"],
    [formatPointPair(4, null), "4"],
    [formatLarge(null), "--"],
    [formatLarge(12345), (12345).toLocaleString()],
    [formatOrdinal(null), "--"],
    [formatOrdinal(1), "1ST"],
    [formatOrdinal(2), "2ND"],
    [formatOrdinal(3), "3RD"],
    [formatOrdinal(4), "4TH"],
    [formatOrdinal(11), "11TH"],
    [formatChip({ round_point: 0.5, game_result: "DRAW" }, "BPL"), "1"],
    [formatChip({ round_point: 1, game_result: "DRAW" }, "ARENA"), "1"],
    [formatChip({ round_point: 0.5, game_result: "WIN" }, "BPL"), "0.5"],
    [formatMissStability(null), "--"],
    [formatMissStability(2.34), "+2.3"],
    [formatMissStability(-1.25), "-1.2"],
    [formatMissStability(0.04), "0"],
    [formatMissStability(3), "+3"],
    [formatPercent(83.333), "83.3%"],
    [formatPercent(100), "100.0%"],
    [formatDifficultyLine("ANOTHER", 12), "ANOTHER / Lv12"],
    [formatDifficultyLine("HYPER", null), "HYPER"],
  ])("%s is %s", (got, want) => {
    expect(got).toBe(want);
  });
});

describe("chart rankings", () => {
  const charts = (spec: Array<[string, Array<"WIN" | "LOSE" | "DRAW">, number?]>) =>
    spec.flatMap(([chart, results, diff]) =>
      results.map((result, i) =>
        game({
          match_game_id: `${chart}${i}:0`,
          chart_id: chart,
          chart_title: chart,
          game_result: result,
          opponent_ex_score: diff === undefined ? null : 1800 - diff,
        }),
      ),
    );

  it("needs three games of a chart, and the third adds it", () => {
    expect(chartRankings(charts([["a", ["WIN", "WIN"]]])).best).toEqual([]);
    const three = chartRankings(charts([["a", ["WIN", "WIN", "DRAW"]]]));
    expect(three.best).toEqual([
      expect.objectContaining({ chart_id: "a", wins: 2, draws: 1, losses: 0, matches: 3, win_rate: (2.5 / 3) * 100 }),
    ]);
  });

  it("orders by win rate, then games, then EX difference, then chart id", () => {
    const games = charts([
      ["e", ["WIN", "LOSE", "LOSE"], 10],
      ["d", ["WIN", "LOSE", "LOSE"]],
      ["c", ["WIN", "LOSE", "LOSE"], 50],
      ["b", ["WIN", "WIN", "LOSE", "LOSE", "LOSE", "LOSE"], 0],
      ["a", ["WIN", "WIN", "WIN"]],
      ["f", ["LOSE", "LOSE", "LOSE"]],
    ]);
    const { best, worst } = chartRankings(games);
    expect(best.map((e) => e.chart_id)).toEqual(["a", "b", "c", "e", "d"]);
    expect(worst.map((e) => e.chart_id)).toEqual(["f", "b", "e", "c", "d"]);
    expect(best.find((e) => e.chart_id === "c")!.average_ex_diff).toBe(50);
  });
});

describe("stability", () => {
  it.each([
    {
      name: "a play that set its own best",
      plays: [play("p", 1800, 5)],
      bests: [best("SP::ANOTHER::a", 1800, 5)],
      want: { recentCount: 1, comparedCount: 1, scoreStability: 100, missStability: 0 },
    },
    {
      name: "plays against a better best; one without BP is not compared",
      plays: [play("p1", 1620, 9), play("p2", 1440, 7), play("p3", 1500, null)],
      bests: [best("SP::ANOTHER::a", 1800, 5)],
      want: { recentCount: 3, comparedCount: 2, scoreStability: 85, missStability: 3 },
    },
    {
      name: "a best of 0 contributes 0 but counts",
      plays: [play("p", 0, 2)],
      bests: [best("SP::ANOTHER::a", 0, 2)],
      want: { recentCount: 1, comparedCount: 1, scoreStability: 0, missStability: 0 },
    },
    {
      name: "no best with both figures",
      plays: [play("p", 1500, 3)],
      bests: [best("SP::ANOTHER::a", 1500, null)],
      want: { recentCount: 1, comparedCount: 0, scoreStability: null, missStability: null },
    },
    {
      name: "only the selected play style, PRIVATE included, the newest 20",
      plays: [
        ...Array.from({ length: 22 }, (_, i) => play(`p${i}`, 900, 1, { battle_type: i % 2 ? "PRIVATE" : "BPL" })),
        play("dp", 1, 1, { play_mode: "DP" }),
      ],
      bests: [best("SP::ANOTHER::a", 1800, 1)],
      want: { recentCount: 20, comparedCount: 20, scoreStability: 50, missStability: 0 },
    },
  ])("$name", ({ plays, bests, want }) => {
    const archive: StatsArchive = { ...emptyArchive(), play_results: plays, personal_bests: bests };
    expect(stability(archive, "SP")).toEqual(want);
  });
});

describe("rating trend geometry", () => {
  it("places points and labels on the 800 by 150 drawing", () => {
    const g = trendGeometry([1500, 1512, 1524])!;
    // span 24: bottom 1495.2, top 1528.8
    expect(g.points.map((p) => p.x)).toEqual([40, 400, 760]);
    expect(g.points[0]!.y).toBeCloseTo(120 - (4.8 * 90) / 33.6);
    expect(g.points[2]!.y).toBeCloseTo(120 - (28.8 * 90) / 33.6);
    expect(g.grid).toEqual([
      { y: 30, label: 1529 },
      { y: 75, label: 1512 },
      { y: 120, label: 1495 },
    ]);
  });

  it("uses a span of 100 for a flat history and draws nothing for one point", () => {
    const flat = trendGeometry([1500, 1500])!;
    expect(flat.grid.map((l) => l.label)).toEqual([1520, 1500, 1480]);
    expect(flat.points.map((p) => p.y)).toEqual([75, 75]);
    expect(trendGeometry([1500])).toBeNull();
  });

  it.each([
    { point: { x: 40, y: 100 }, box: { x: 10, y: 45 } },
    { point: { x: 400, y: 80 }, box: { x: 355, y: 25 } },
    { point: { x: 760, y: 60 }, box: { x: 710, y: 5 } },
  ])("keeps the hover box inside: $point", ({ point, box }) => {
    expect(hoverBox(point)).toEqual(box);
  });
});

describe("selection", () => {
  const archive: StatsArchive = {
    ...emptyArchive(),
    matches: [
      matchRecord({ match_id: "bpl1", battle_type: "BPL", match_point_total: 1.5, rating_delta: 0, rating_after: 1500, match_result: "DRAW" }),
      matchRecord({ match_id: "dp1", play_mode: "DP", rating_delta: -9, rating_after: 1491 }),
      matchRecord({ match_id: "ar2", rating_delta: null, rating_after: null, is_rated: false, display_rank: null, final_rank: 3 }),
      matchRecord({ match_id: "ar1" }),
      matchRecord({ match_id: "priv", battle_type: "PRIVATE" }),
    ],
    match_games: [
      game({ match_game_id: "bpl1:2", battle_type: "BPL", game_result: "LOSE", round_point: 0 }),
      game({ match_game_id: "bpl1:1", battle_type: "BPL", game_result: "DRAW", round_point: 0.5, my_bp: null }),
      game({ match_game_id: "bpl1:0", battle_type: "BPL", game_result: "WIN", round_point: 1 }),
      game({ match_game_id: "ar1:1", my_ex_score: 1000 }),
      game({ match_game_id: "ar1:0", my_ex_score: 1234 }),
    ],
    rating_series_state: { ARENA_SP: 1512, BPL_SP: 1500, ARENA_DP: 1491 },
  };

  it("shows only the selected battle type and play style", () => {
    const arena = deriveStatistics(archive, { battleType: "ARENA", playStyle: "SP" });
    expect(arena.history.map((e) => e.match_id)).toEqual(["ar2", "ar1"]);
    expect(arena.rating).toBe(1512);
    // The newest entry was not rated, so no delta is shown beside the rating.
    expect(arena.ratingDelta).toBeNull();
    expect(arena.history[0]).toMatchObject({ display_rank: 3, total_ex_score: null, opponent_points: null });
    expect(arena.history[1]).toMatchObject({ total_ex_score: 2234, total_bp: 10, displayed_own_points: 2 });
    expect(arena.history[1]!.games.map((g) => g.game_index)).toEqual([0, 1]);
    expect(deriveStatistics(archive, { battleType: "ARENA", playStyle: "DP" })).toMatchObject({ rating: 1491, ratingDelta: -9 });
  });

  it("counts a drawn BPL game for both sides", () => {
    const bpl = deriveStatistics(archive, { battleType: "BPL", playStyle: "SP" });
    expect(bpl.history[0]).toMatchObject({
      displayed_own_points: 2,
      displayed_opponent_points: 2,
      opponent_points: 1.5,
      total_bp: null,
    });
    expect(bpl.ratingDelta).toBe(0);
    expect(bpl.trend).toHaveLength(1);
  });
});
