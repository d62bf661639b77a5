import { describe, expect, it } from "vitest";
import type { ChartRecord, RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, player } from "../testSnapshots";
import { resolveChartKey, type ChartSources } from "./chartResolution";
import { arenaSlotPicks, bplStages, bplTurn, roundDisplayEntries } from "./displayEntries";
import { FALLBACK_ARTIST } from "./labels";
import { slotMembers } from "./players";
import { chart } from "./testCharts";

const key = (title: string) => ({ play_style: "SP" as const, difficulty: "ANOTHER" as const, title_search_key: title });

function frozen(index: number, title: string, startedAt: string | null, level: number | null = 12) {
  return { round_index: index, expected_key: key(title.toLowerCase()), display: { title, level }, started_at: startedAt, soft_ttl_seconds: 180 };
}

const noSources: ChartSources = { searchResults: [], pickCharts: new Map(), pendingPick: null, cutInChart: null };

function room(overrides: Partial<RoomStateSnapshot>): RoomStateSnapshot {
  return lobbySnapshot({ players: [player("p1", "HOST"), player("p2"), player("p3")], ...overrides });
}

describe("round display entries", () => {
  const playing = room({
    room_state: "PLAYING",
    frozen_rounds: [
      frozen(0, "Started", "2026-12-15T10:00:00.000Z"),
      frozen(1, "Ended", null, null),
      frozen(2, "Upcoming", null),
    ],
    current_round: {
      round_index: 3,
      expected_key: key("unfrozen"),
      round_started_at: "2026-12-15T10:10:00.000Z",
      soft_ttl_seconds: 180,
      confirmed: [],
    },
  });

  it("exist for started, ended and current rounds only", () => {
    const entries = roundDisplayEntries(playing, [1], new Map());
    expect([...entries.keys()].sort()).toEqual([0, 1, 3]);
    expect(entries.get(1)).toEqual({
      roundIndex: 1,
      displayKey: "ended(SPA)",
      title: "Ended",
      artist: FALLBACK_ARTIST,
      playStyle: "SP",
      difficultyLetter: "A",
      difficulty: "ANOTHER",
      level: "?",
    });
    // The current round has no frozen round yet: its key names it.
    expect(entries.get(3)).toMatchObject({ title: "unfrozen", level: "?", displayKey: "unfrozen(SPA)" });
  });

  it("take title, artist and level from the expected chart once it is known", () => {
    const looked = new Map<string, ChartRecord | null>([
      ["SP:ANOTHER:started", chart("Started (Full Title)", { title_search_key: "started", artist: "Someone", level: 11 })],
      ["SP:ANOTHER:unfrozen", null],
    ]);
    const entries = roundDisplayEntries(playing, [], looked);
    expect(entries.get(0)).toMatchObject({ title: "Started (Full Title)", artist: "Someone", level: "11" });
    expect(entries.get(3)).toMatchObject({ title: "unfrozen", artist: FALLBACK_ARTIST });
  });
});

describe("chart resolution order", () => {
  it("search results, then pick look-ups, then the pending pick, then the cut-in chart", () => {
    const k = "SP::ANOTHER::x";
    const from = (name: string) => chart(name, { chart_key: k });
    const all: ChartSources = {
      searchResults: [from("search")],
      pickCharts: new Map([[k, from("lookup")]]),
      pendingPick: from("pending"),
      cutInChart: from("cut-in"),
    };
    expect(resolveChartKey(all, k)?.title).toBe("search");
    expect(resolveChartKey({ ...all, searchResults: [] }, k)?.title).toBe("lookup");
    expect(resolveChartKey({ ...all, searchResults: [], pickCharts: new Map([[k, null]]) }, k)?.title).toBe("pending");
    expect(resolveChartKey({ ...noSources, cutInChart: from("cut-in") }, k)?.title).toBe("cut-in");
    expect(resolveChartKey(noSources, k)).toBeNull();
  });
});

describe("ARENA picks", () => {
  const picks = [
    { player_id: "p1", pick_chart_key: "SP::HYPER::mine", accepted_at: "" },
    { player_id: "p2", pick_chart_key: "SP::ANOTHER::theirs", accepted_at: "" },
    { player_id: "p3", pick_chart_key: "nonsense", accepted_at: "" },
  ];

  it("show the local player's own chart and hide everybody else's", () => {
    const picking = room({ room_state: "PICKING", picks });
    const members = slotMembers(picking, "p1");
    const shown = arenaSlotPicks(picking, members, new Map(), noSources);
    expect(shown[0]).toEqual({ title: "mine", artist: FALLBACK_ARTIST, playStyle: "SP", difficultyLetter: "H", difficulty: "HYPER", level: "?" });
    expect(shown[1]).toEqual({ title: "DECIDED", artist: "Track Hidden", playStyle: "SP", difficultyLetter: "-", difficulty: "-", level: "?" });
    expect(shown.slice(2)).toEqual([expect.objectContaining({ title: "DECIDED" }), null]);

    const resolved = { ...noSources, pickCharts: new Map([["SP::HYPER::mine", chart("Mine!", { difficulty: "HYPER", level: 10, artist: "" })]]) };
    expect(arenaSlotPicks(picking, members, new Map(), resolved)[0]).toMatchObject({ title: "Mine!", level: "10", artist: FALLBACK_ARTIST });
  });

  it("an unreadable own pick is just DECIDED", () => {
    const picking = room({ room_state: "PICKING", picks });
    expect(arenaSlotPicks(picking, slotMembers(picking, "p3"), new Map(), noSources)[2]).toMatchObject({ title: "DECIDED", difficultyLetter: "-" });
  });

  it("round i is presented under slot i + 1, whoever picked it", () => {
    const playing = room({ room_state: "PLAYING", picks, frozen_rounds: [frozen(0, "Zero", null), frozen(1, "One", "2026-12-15T10:00:00.000Z", null)] });
    const entries = roundDisplayEntries(playing, [0], new Map());
    const shown = arenaSlotPicks(playing, slotMembers(playing, "p1"), entries, noSources);
    expect(shown.map((pick) => pick && [pick.title, pick.level])).toEqual([
      ["Zero", "12"],
      ["One", "?"],
      ["DECIDED", "?"],
      null,
    ]);
  });
});

describe("BPL stages", () => {
  const bplRoom = (overrides: Partial<RoomStateSnapshot>) =>
    lobbySnapshot({ settings: { ...lobbySnapshot().settings, mode: "BPL", max_players: 2, play_style: "DP" }, ...overrides });
  const picks = [
    { player_id: "p1", pick_chart_key: "DP::ANOTHER::first", accepted_at: "" },
    { player_id: "p2", pick_chart_key: "DP::HYPER::second", accepted_at: "" },
  ];

  it("while picking show both picks by key and stage 3 as the server's draw", () => {
    const picking = bplRoom({ room_state: "PICKING", picks: picks.slice(0, 1) });
    const stages = bplStages(picking, slotMembers(picking, "p2"), new Map(), [], null, noSources);
    expect(stages[0]).toMatchObject({ title: "first(DPA)", playStyle: "DP", level: "?" });
    expect(stages[1]).toBeNull();
    expect(stages[2]).toEqual({ title: "?????", artist: "System Random", playStyle: "DP", difficultyLetter: "-", difficulty: "-", level: "??" });
    expect(bplTurn(picking)).toBe(1);
  });

  it("a stage shows its title once ended, current or shown as a result, its key before", () => {
    const dp = (title: string) => ({ play_style: "DP" as const, difficulty: "ANOTHER" as const, title_search_key: title });
    const playing = bplRoom({
      room_state: "PLAYING",
      picks,
      frozen_rounds: [0, 1, 2].map((i) => ({ ...frozen(i, `Stage ${i}`, "2026-12-15T10:00:00.000Z"), expected_key: dp(`s${i}`) })),
      current_round: { round_index: 1, expected_key: dp("s1"), round_started_at: "2026-12-15T10:05:00.000Z", soft_ttl_seconds: 180, confirmed: [] },
    });
    const entries = roundDisplayEntries(playing, [], new Map());
    const titles = (ended: number[], shown: number | null) =>
      bplStages(playing, slotMembers(playing, "p1"), entries, ended, shown, noSources).map((stage) => stage?.title);
    expect(titles([], null)).toEqual(["s0(DPA)", "Stage 1", "s2(DPA)"]);
    expect(titles([0], null)).toEqual(["Stage 0", "Stage 1", "s2(DPA)"]);
    expect(titles([], 2)).toEqual(["s0(DPA)", "Stage 1", "Stage 2"]);
  });

  it.each([
    ["LOBBY", 0, 0],
    ["PICKING", 0, 0],
    ["PICKING", 1, 1],
    ["PICKING", 3, 2],
    ["PLAYING", 2, 0],
  ] as const)("turn in %s with %i picks is %i", (state, count, turn) => {
    expect(bplTurn({ room_state: state, picks: Array.from({ length: count }, () => picks[0]!) })).toBe(turn);
  });
});
