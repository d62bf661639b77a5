import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../../arena/protocol";
import { ObservableStore } from "../../base/store/observableStore";
import { createStatsRowStorage } from "../../persistence/battleStatsDatabase";
import { createDocumentStorage } from "../../persistence/documentStorage";
import type { StatsRowStorage } from "../../persistence/battleStatsDatabase";
import { roomSnapshot, summaryOf } from "../../persistence/battleStatsFixtures";
import { emptyArchive, type StatsArchive } from "../../persistence/battleStatsModel";
import { BattleStatsStore } from "../../persistence/battleStatsStore";
import { StatisticsScreen, STATS_LOADING_TITLE, STATS_UNAVAILABLE_TITLE } from "./StatisticsScreen";
import { StatsView } from "./StatsView";
import { game, matchRecord } from "./testRecords";

beforeEach(() => localStorage.clear());

function show(archive: StatsArchive, loadMessage: string | null = null) {
  const onNavigateToLobby = vi.fn();
  render(<StatisticsScreen archive={archive} loadMessage={loadMessage} onNavigateToLobby={onNavigateToLobby} />);
  return { onNavigateToLobby };
}

const rowHeads = () => screen.getAllByRole("button", { expanded: false }).concat(screen.queryAllByRole("button", { expanded: true }));

const history: StatsArchive = {
  ...emptyArchive(),
  matches: [
    matchRecord({ match_id: "b1", battle_type: "BPL", match_result: "DRAW", match_point_total: 1.5, rating_delta: 0, rating_after: 1500 }),
    matchRecord({ match_id: "a2", ended_at: "2026-12-15T10:20:00.000Z", rating_delta: -8, rating_after: 1504, display_rank: 2, final_rank: 2, win_metric: "MISSCOUNT" }),
    matchRecord({ match_id: "a1", rating_delta: 12, rating_after: 1512 }),
  ],
  match_games: [
    game({ match_game_id: "b1:2", battle_type: "BPL", game_result: "LOSE", round_point: 0 }),
    game({ match_game_id: "b1:1", battle_type: "BPL", game_result: "DRAW", round_point: 0.5 }),
    game({ match_game_id: "b1:0", battle_type: "BPL", game_result: "WIN", round_point: 1 }),
    game({ match_game_id: "a2:0", chart_title: "Second Song", my_ex_score: 2100, my_bp: 3, game_result: "DRAW", round_point: 1 }),
    game({ match_game_id: "a1:0", chart_title: "First Song", my_ex_score: 1800, my_bp: null }),
  ],
  rating_series_state: { ARENA_SP: 1504, BPL_SP: 1500 },
};

describe("statistics screen", () => {
  it("shows the empty state with no stored matches", () => {
    const { onNavigateToLobby } = show(emptyArchive());
    expect(screen.getByTestId("current-rating").textContent).toBe("--");
    expect(screen.getByTestId("current-delta").textContent).toBe("--");
    expect(screen.getByText("No Match History")).toBeTruthy();
    expect(screen.getByText("No archived matches yet. Play Dadir or BPL battles to populate this panel.")).toBeTruthy();
    expect(screen.getByTestId("target-range").textContent).toBe("NO DATA");
    expect(screen.getAllByText("3戦以上のデータが必要です")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Find Match" }));
    fireEvent.click(screen.getByRole("button", { name: "ロビーに戻る" }));
    expect(onNavigateToLobby).toHaveBeenCalledTimes(2);
  });

  it("shows a single rated match without a trend, with its delta", () => {
    show({ ...emptyArchive(), matches: [matchRecord({ match_id: "only" })], rating_series_state: { ARENA_SP: 1512 } });
    expect(screen.getByTestId("current-rating").textContent).toBe("1512");
    expect(screen.getByTestId("current-delta").textContent).toBe("+12");
    expect(screen.getByTestId("current-delta").className).toContain("stats-tone-up");
    expect(screen.queryByRole("img", { name: /Rating trend/ })).toBeNull();
    expect(screen.getByText("Rank 1ST")).toBeTruthy();
  });

  it("expands one row at a time, collapses on a second click and on a switch of battle type", () => {
    show(history);
    expect(screen.getByText("Rating Trend (Last 2 Matches)")).toBeTruthy();
    const [newest, older] = screen.getAllByRole("button", { expanded: false });
    fireEvent.click(newest!);
    expect(newest!.getAttribute("aria-expanded")).toBe("true");
    const boxes = screen.getAllByText(/^Total /).map((el) => el.textContent);
    // A MISSCOUNT match leads with the miss total.
    expect(boxes).toEqual(["Total MISS Count", "Total EX Score", "Total Points"]);
    expect(screen.getByText("Second Song")).toBeTruthy();
    expect(screen.getByText(`EX ${(2100).toLocaleString()}`)).toBeTruthy();
    fireEvent.click(older!);
    expect(newest!.getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByText("BP --")).toBeTruthy();
    fireEvent.click(older!);
    expect(screen.queryByText("Total Points")).toBeNull();

    fireEvent.click(older!);
    fireEvent.click(screen.getByRole("button", { name: "BPL" }));
    expect(screen.queryByText("Total Points")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "ARENA" }));
    expect(rowHeads().every((b) => b.getAttribute("aria-expanded") !== "true")).toBe(true);
  });

  it("shows a drawn BPL match as a grey 2 - 2 with chips 1, 1, 0", () => {
    show(history);
    fireEvent.click(screen.getByRole("button", { name: "BPL" }));
    const row = screen.getAllByRole("listitem").find((li) => li.classList.contains("stats-row"))!;
    const badge = within(row).getByText("2 - 2");
    expect(badge.className).toContain("stats-result-flat");
    const chips = row.querySelectorAll(".stats-chip");
    expect([...chips].map((c) => c.textContent)).toEqual(["1", "1", "0"]);
    expect([...chips].map((c) => c.className.split(" ")[1])).toEqual(["stats-chip-up", "stats-chip-draw", "stats-chip-down"]);
    expect(screen.getByTestId("current-delta").textContent).toBe("±0");
    expect(screen.getByTestId("current-delta").className).toContain("stats-tone-flat");
  });

  it("shows the rating and place of a hovered trend point and hides it on leaving", () => {
    show(history);
    const chart = screen.getByRole("img", { name: "Rating trend over 2 matches" });
    const points = within(chart).getAllByTestId("trend-point");
    fireEvent.mouseEnter(points[1]!);
    expect(within(chart).getByText("1504")).toBeTruthy();
    expect(within(chart).getByText("RANK 2ND")).toBeTruthy();
    fireEvent.mouseLeave(chart);
    expect(within(chart).queryByText("RANK 2ND")).toBeNull();
  });

  it("shows the stability figures and their colours", () => {
    show({
      ...emptyArchive(),
      play_results: [
        { play_result_id: "p", played_at: "t", battle_type: "PRIVATE", play_mode: "SP", chart_id: "c", chart_title: "C", chart_difficulty: "ANOTHER", chart_level: 12, my_ex_score: 1500, my_bp: 8, source_match_id: "r" },
      ],
      personal_bests: [
        { chart_id: "c", play_mode: "SP", chart_title: "C", chart_difficulty: "ANOTHER", chart_level: 12, best_ex_score: 2000, best_bp: 5, best_played_at: "t", source_play_result_id: "q" },
      ],
    });
    expect(screen.getByTestId("score-consistency").textContent).toBe("75.0%");
    expect(screen.getByTestId("miss-stability").textContent).toBe("+3");
    expect(screen.getByTestId("miss-stability").className).toContain("stats-tone-down");
    expect(screen.getByTestId("target-range").textContent).toBe("1 / 1 Samples");
  });

  it("says what of the stored history was left out", () => {
    show(emptyArchive(), "Part of the stored match history could not be read and was left out: 2 matches.");
    expect(screen.getByText("Part of the stored match history could not be read and was left out: 2 matches.")).toBeTruthy();
  });
});

class Session extends ObservableStore<{ snapshot: RoomStateSnapshot | null; resultReady: ResultSummary | null }> {}

describe("the frame's statistics view", () => {
  it("follows the recorder as a room finishes", () => {
    const session = new Session({ snapshot: null, resultReady: null });
    const store = new BattleStatsStore({
      session,
      settings: { getState: () => ({ saved: { playerId: "me" } }) },
      storage: createDocumentStorage(null),
      now: () => new Date("2026-12-15T12:00:00.000Z"),
    });
    store.start();
    render(<StatsView store={store} onNavigateToLobby={() => {}} />);
    expect(screen.getByText("No Match History")).toBeTruthy();
    const spec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    act(() => session.setState({ snapshot: roomSnapshot(spec, "RESULT"), resultReady: summaryOf(spec, { is_rated: true }) }));
    expect(screen.getByTestId("current-rating").textContent).toBe("1512");
    expect(screen.getByText("Rank 1ST")).toBeTruthy();
    store.stop();
  });

  it("says the history is loading until the stored one is read, then shows it", async () => {
    const factory = new IDBFactory();
    const storage = createDocumentStorage(null);
    const settings = { getState: () => ({ saved: { playerId: "me" } }) };
    const spec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    const finished = new Session({ snapshot: roomSnapshot(spec, "RESULT"), resultReady: summaryOf(spec, { is_rated: true }) });
    const first = new BattleStatsStore({ session: finished, settings, storage, rows: createStatsRowStorage(null, factory) });
    first.start();
    await first.stop();

    const idle = new Session({ snapshot: null, resultReady: null });
    const store = new BattleStatsStore({ session: idle, settings, storage, rows: createStatsRowStorage(null, factory) });
    render(<StatsView store={store} onNavigateToLobby={() => {}} />);
    expect(screen.getByRole("status").textContent).toContain(STATS_LOADING_TITLE);
    expect(screen.queryByText("No Match History")).toBeNull();
    await act(() => store.flushed());
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByTestId("current-rating").textContent).toBe("1512");
  });

  it("says the stored history could not be read instead of showing an empty one, and counts the rooms kept meanwhile", async () => {
    const unopenable: StatsRowStorage = {
      read: () => Promise.reject(new DOMException("IndexedDB is disabled.", "UnknownError")),
      write: () => Promise.reject(new Error("never written")),
    };
    const spec = { players: ["me", "rival"], rounds: [{ metrics: { me: 1900, rival: 1800 } }] };
    const session = new Session({ snapshot: null, resultReady: null });
    const store = new BattleStatsStore({
      session,
      settings: { getState: () => ({ saved: { playerId: "me" } }) },
      storage: createDocumentStorage(null),
      rows: unopenable,
      now: () => new Date("2026-12-15T12:00:00.000Z"),
    });
    store.start();
    render(<StatsView store={store} onNavigateToLobby={() => {}} />);
    await act(() => store.flushed());
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain(STATS_UNAVAILABLE_TITLE);
    expect(alert.textContent).toContain("The stored match history could not be read: IndexedDB is disabled.");
    expect(alert.textContent).toContain("Matches played now are kept and added to the history at the next start.");
    expect(screen.queryByText("No Match History")).toBeNull();
    expect(screen.queryByText("NO DATA")).toBeNull();

    act(() => session.setState({ snapshot: roomSnapshot(spec, "RESULT"), resultReady: summaryOf(spec, { is_rated: true }) }));
    expect(screen.getByRole("alert").textContent).toContain("Kept so far: 1 match.");
    // A rating from this run's rooms alone would be wrong: none is shown.
    expect(screen.getByTestId("current-rating").textContent).toBe("--");
    expect(screen.queryByText("Rank 1ST")).toBeNull();
    await store.stop();
  });
});
