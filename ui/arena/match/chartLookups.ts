// Names the charts the room refers to by key: the rounds' expected charts and the accepted picks.
// Each key is asked once per room; a failed request is remembered as nothing found.
import { ObservableStore } from "../../base/store/observableStore";
import type { ChartQuery } from "../apiClient";
import { parseChartKey, type ChartRecord, type ExpectedKey, type RoomStateSnapshot } from "../protocol";
import { CHART_PAGE_SIZE, readChartPage, requestCharts, type FetchCharts } from "./chartPage";
import { expectedLookupKey } from "./chartResolution";
import type { ChartLookupMap } from "./viewModel";

export interface ChartLookupState {
  expected: ChartLookupMap; // "{play_style}:{difficulty}:{title_search_key}"
  picks: ChartLookupMap; // pick_chart_key
}

type MapName = keyof ChartLookupState;

function emptyState(): ChartLookupState {
  return { expected: new Map(), picks: new Map() };
}

function queryFor(key: ExpectedKey, room: RoomStateSnapshot): ChartQuery {
  return {
    play_style: key.play_style,
    difficulty: key.difficulty,
    level_filter: room.settings.level_filter,
    keyword: key.title_search_key,
    limit: CHART_PAGE_SIZE,
  };
}

function roundKeys(room: RoomStateSnapshot): ExpectedKey[] {
  const keys = room.frozen_rounds.map((round) => round.expected_key);
  if (room.current_round) keys.unshift(room.current_round.expected_key);
  return keys.filter((key) => typeof key === "object" && key !== null && typeof key.title_search_key === "string");
}

export class ChartLookups extends ObservableStore<ChartLookupState> {
  private roomId: string | null = null;
  // Each update starts a run; answers of a run that has been replaced are dropped.
  private run = 0;

  constructor(private readonly fetchCharts: FetchCharts) {
    super(emptyState());
  }

  // Called with every new snapshot and whenever the base URL changes.
  update(room: RoomStateSnapshot | null, baseUrl: string): void {
    const run = ++this.run;
    const roomId = room?.room_id ?? null;
    if (roomId !== this.roomId) {
      this.roomId = roomId;
      const { expected, picks } = this.getState();
      if (expected.size > 0 || picks.size > 0) this.setState(emptyState());
    }
    if (room === null) return;

    const { expected, picks } = this.getState();
    const askedExpected = new Set<string>();
    for (const key of roundKeys(room)) {
      const name = expectedLookupKey(key);
      if (expected.has(name) || askedExpected.has(name)) continue;
      askedExpected.add(name);
      this.ask(run, baseUrl, queryFor(key, room), "expected", name, (chart) =>
        chart.play_style === key.play_style && chart.difficulty === key.difficulty && chart.title_search_key === key.title_search_key,
      );
    }

    const unreadable = new Set<string>();
    const askedPicks = new Set<string>();
    for (const pick of room.picks) {
      const chartKey = pick.pick_chart_key;
      if (typeof chartKey !== "string" || picks.has(chartKey) || askedPicks.has(chartKey) || unreadable.has(chartKey)) continue;
      const key = parseChartKey(chartKey);
      if (key === null) {
        unreadable.add(chartKey);
        continue;
      }
      askedPicks.add(chartKey);
      this.ask(run, baseUrl, queryFor(key, room), "picks", chartKey, (chart) => chart.chart_key === chartKey);
    }
    if (unreadable.size > 0) {
      this.setState((state) => {
        const next = new Map(state.picks);
        for (const chartKey of unreadable) next.set(chartKey, null);
        return { ...state, picks: next };
      });
    }
  }

  // Drops every answer still on its way.
  stop(): void {
    this.run++;
  }

  private ask(run: number, baseUrl: string, query: ChartQuery, map: MapName, name: string, matches: (chart: ChartRecord) => boolean): void {
    requestCharts(this.fetchCharts, baseUrl, query)
      .then(
        (page) => readChartPage(page)?.charts.find(matches) ?? null,
        () => null,
      )
      .then((chart) => {
        if (run !== this.run) return;
        this.setState((state) => ({ ...state, [map]: new Map(state[map]).set(name, chart) }));
      });
  }
}
