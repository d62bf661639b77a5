import { describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "../protocol";
import { bplTurnCases } from "../matchRulesCases";
import { lobbySnapshot, player } from "../testSnapshots";
import {
  bplTurnPlayerId,
  chartSearchView,
  ChartSearchStore,
  KEYWORD_IDLE_MS,
  searchOpen,
  searchSongs,
} from "./chartSearchStore";
import { ManualClock } from "./testClock";
import { chart, ScriptedCharts } from "./testCharts";

const BASE = "http://127.0.0.1:8787";
const NOW = Date.parse("2026-12-15T12:00:00.000Z");

const picking = (overrides: Partial<RoomStateSnapshot> = {}) =>
  lobbySnapshot({ room_state: "PICKING", settings: { ...lobbySnapshot().settings, level_filter: "LV11", play_style: "DP" }, ...overrides });

function setup() {
  const clock = new ManualClock(NOW);
  const charts = new ScriptedCharts();
  const submitted: string[] = [];
  const store = new ChartSearchStore({ fetchCharts: charts.fetch, submitPick: (key) => submitted.push(key), timers: clock });
  const open = (room: RoomStateSnapshot = picking()) => store.sync({ room, baseUrl: BASE, open: true });
  const view = () => {
    const state = store.getState();
    return chartSearchView(state, searchSongs(state.charts), picking(), "p1", NOW);
  };
  const titles = () => store.getState().charts.map((entry) => entry.title);
  return { clock, charts, submitted, store, open, view, titles };
}

const page = (titles: string[], next_cursor: string | null = null) => ({ charts: titles.map((title) => chart(title)), next_cursor });

// The cases the server's tests run too: whose pick the server takes next is whose turn is shown.
describe.each(bplTurnCases().map((c) => [c.name, c] as const))("the shared BPL turn case %s", (_name, c) => {
  it("names the member whose pick the server takes", () => {
    const room = lobbySnapshot({
      room_state: "PICKING",
      settings: { ...lobbySnapshot().settings, mode: "BPL", max_players: 2 },
      host_player_id: c.host,
      players: c.players.map((p) => ({ ...player(p.id, p.id === c.host ? "HOST" : "GUEST"), display_name: p.name })),
      picks: c.picked.map((id) => ({ player_id: id, pick_chart_key: `SP::ANOTHER::picked-by-${id}`, accepted_at: "t" })),
    });
    expect(bplTurnPlayerId(room)).toBe(c.turn);
    for (const p of c.players) expect(searchOpen(room, p.id)).toBe(p.id === c.turn);
  });
});

describe("when the Pick Music dialog is open", () => {
  const pick = (player_id: string) => ({ player_id, pick_chart_key: `SP::HYPER::${player_id}`, accepted_at: "t" });
  const bpl = { ...lobbySnapshot().settings, mode: "BPL" as const, max_players: 2 };
  // p1 hosts; p2 is the other player, and "A" sorts before the host's name but still picks second.
  const duel = (picks: string[], overrides: Partial<RoomStateSnapshot> = {}) =>
    lobbySnapshot({ room_state: "PICKING", settings: bpl, picks: picks.map(pick), ...overrides });
  it.each<[string, RoomStateSnapshot | null, string, boolean]>([
    ["ARENA: everybody without an accepted pick", picking(), "p2", true],
    ["ARENA: a player whose pick was accepted", picking({ picks: [pick("p2")] }), "p2", false],
    ["ARENA: outside picking", picking({ room_state: "PLAYING" }), "p2", false],
    ["BPL, no pick yet: the host's turn", duel([]), "p1", true],
    ["BPL, no pick yet: the other player waits", duel([]), "p2", false],
    ["BPL, no pick yet: the other player waits whatever the names", duel([], { players: [{ ...duel([]).players[0]!, display_name: "ZZ" }, { ...duel([]).players[1]!, display_name: "A" }] }), "p2", false],
    ["BPL, the host has picked: the other player's turn", duel(["p1"]), "p2", true],
    ["BPL, the host has picked: the host is done", duel(["p1"]), "p1", false],
    ["BPL, both have picked", duel(["p1", "p2"]), "p2", false],
    ["no room", null, "p1", false],
  ])("%s", (_case, room, selfId, open) => {
    expect(searchOpen(room, selfId)).toBe(open);
  });
});

describe("chart search", () => {
  it("opening loads the first page within the room's play style and level filter", async () => {
    const { charts, open, view } = setup();
    open();
    expect(charts.calls.map((call) => [call.baseUrl, call.query])).toEqual([[BASE, { play_style: "DP", level_filter: "LV11", limit: 10 }]]);
    expect(view()).toMatchObject({ open: true, songs: [], total: 0, hasMore: false, loadingMore: false, timeLeftSeconds: 120 });

    await charts.calls[0]!.answer(page(["Alpha", "Beta"], "cursor-1"));
    expect(view()).toMatchObject({ total: 2, hasMore: true, loadingMore: false });
    expect(view().songs[0]).toEqual({ id: "SP::ANOTHER::alpha", title: "Alpha", artist: "Alpha artist", difficultyLetter: "A", level: 12, genre: "TECHNO" });
  });

  it("searches each settled keyword once; an answer overtaken by a newer search is dropped", async () => {
    const { clock, charts, store, open, titles, view } = setup();
    open();
    await charts.calls[0]!.answer(page(["Alpha"]));

    store.setSearchText("s");
    clock.advance(KEYWORD_IDLE_MS - 1);
    store.setSearchText("st");
    clock.advance(KEYWORD_IDLE_MS);
    expect(charts.keywords()).toEqual([undefined, "st"]);
    expect(view()).toMatchObject({ searchText: "st", loadingMore: true });
    expect(titles()).toEqual(["Alpha"]);

    store.setSearchText("  star ");
    clock.advance(KEYWORD_IDLE_MS);
    expect(charts.keywords()).toEqual([undefined, "st", "star"]);

    await charts.calls[1]!.answer(page(["Stale"]));
    expect(titles()).toEqual(["Alpha"]);
    await charts.calls[2]!.answer(page(["Starlight"]));
    expect(titles()).toEqual(["Starlight"]);
    expect(store.getState().loading).toBe(false);
  });

  it("loading more appends without listing a chart twice", async () => {
    const { charts, store, open, titles, view } = setup();
    open();
    await charts.calls[0]!.answer(page(["Alpha", "Beta"], "c1"));
    store.loadMore();
    store.loadMore();
    expect(charts.calls.map((call) => call.query.cursor)).toEqual([undefined, "c1"]);
    await charts.calls[1]!.answer(page(["Beta", "Gamma", "Gamma"]));
    expect(titles()).toEqual(["Alpha", "Beta", "Gamma"]);
    expect(view().hasMore).toBe(false);
    store.loadMore();
    expect(charts.calls).toHaveLength(2);
  });

  it("pressing A twice clears the difficulty and reloads without it; levels toggle the same way", async () => {
    const { charts, store, open, view } = setup();
    open();
    store.toggleDifficulty("A");
    expect(view().selectedDifficulty).toBe("A");
    store.toggleDifficulty("A");
    expect(view().selectedDifficulty).toBeNull();
    store.toggleLevel(12);
    expect(view().selectedLevel).toBe(12);
    store.toggleLevel(12);
    expect(charts.calls.map((call) => [call.query.difficulty, call.query.level])).toEqual([
      [undefined, undefined],
      ["ANOTHER", undefined],
      [undefined, undefined],
      [undefined, 12],
      [undefined, undefined],
    ]);
  });

  it("a failed first page empties the list; a failed further page keeps it for another try", async () => {
    const { charts, store, open, titles, view } = setup();
    open();
    await charts.calls[0]!.answer(page(["Alpha"], "c1"));
    store.loadMore();
    await charts.calls[1]!.fail();
    expect([titles(), view().hasMore, store.getState().loading]).toEqual([["Alpha"], true, false]);
    store.loadMore();
    expect(charts.calls[2]!.query.cursor).toBe("c1");

    store.toggleLevel(3);
    await charts.calls[2]!.answer(page(["Late"]));
    await charts.calls[3]!.fail();
    expect([titles(), view().hasMore, store.getState().loading]).toEqual([[], false, false]);
  });

  it("leaving PICKING clears the list without asking; reopening clears the filters", async () => {
    const { charts, store, open, titles } = setup();
    open();
    await charts.calls[0]!.answer(page(["Alpha"]));
    store.toggleDifficulty("H");
    await charts.calls[1]!.answer(page(["Hyper"]));
    store.sync({ room: picking({ room_state: "PLAYING" }), baseUrl: BASE, open: false });
    expect(titles()).toEqual([]);
    expect(charts.calls).toHaveLength(2);

    open();
    expect(store.getState()).toMatchObject({ difficulty: null, level: "", keyword: "", charts: [] });
    expect(charts.calls[2]!.query.difficulty).toBeUndefined();
  });

  it("choosing a listed song makes it the pending pick and submits it; a new room forgets it", async () => {
    const { charts, store, open, submitted } = setup();
    open();
    await charts.calls[0]!.answer(page(["Alpha", "Beta"]));
    store.choose("SP::ANOTHER::beta");
    store.choose("SP::ANOTHER::unknown");
    expect(submitted).toEqual(["SP::ANOTHER::beta"]);
    expect(store.getState().pendingPick?.title).toBe("Beta");

    store.sync({ room: picking({ room_id: "room-2" }), baseUrl: BASE, open: true });
    expect(store.getState().pendingPick).toBeNull();
  });

  it("a base URL change searches again", () => {
    const { charts, store, open } = setup();
    open();
    store.sync({ room: picking(), baseUrl: "http://10.0.0.2:8787", open: true });
    expect(charts.calls.map((call) => call.baseUrl)).toEqual([BASE, "http://10.0.0.2:8787"]);
  });

  it("the dialog is open only while picking without an accepted pick of one's own", () => {
    const { store } = setup();
    const state = store.getState();
    const withPick = picking({ picks: [{ player_id: "p1", pick_chart_key: "SP::ANOTHER::x", accepted_at: "" }] });
    expect(chartSearchView(state, [], withPick, "p1", NOW).open).toBe(false);
    expect(chartSearchView(state, [], withPick, "p2", NOW).open).toBe(true);
    expect(chartSearchView(state, [], lobbySnapshot(), "p2", NOW).open).toBe(false);
    const deadline = picking({ timers: { ...lobbySnapshot().timers, picking_deadline: "2026-12-15T12:00:42.000Z" } });
    expect(chartSearchView(state, [], deadline, "p2", NOW).timeLeftSeconds).toBe(42);
  });
});
