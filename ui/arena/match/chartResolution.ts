// Finding the chart behind a key among what the room view already knows.
import type { ChartRecord, ExpectedKey } from "../protocol";
import type { ChartLookupMap } from "./viewModel";

// The key under which an expected chart's look-up is stored.
export function expectedLookupKey(key: ExpectedKey): string {
  return `${key.play_style}:${key.difficulty}:${key.title_search_key}`;
}

export function expectedChart(charts: ChartLookupMap, key: ExpectedKey | null | undefined): ChartRecord | null {
  return key ? (charts.get(expectedLookupKey(key)) ?? null) : null;
}

export interface ChartSources {
  searchResults: readonly ChartRecord[];
  pickCharts: ChartLookupMap;
  pendingPick: ChartRecord | null;
  cutInChart: ChartRecord | null;
}

// The loaded search results first, then the pick look-ups, the pending pick and the cut-in chart.
export function resolveChartKey(sources: ChartSources, chartKey: string): ChartRecord | null {
  return (
    sources.searchResults.find((chart) => chart.chart_key === chartKey) ??
    sources.pickCharts.get(chartKey) ??
    (sources.pendingPick?.chart_key === chartKey ? sources.pendingPick : null) ??
    (sources.cutInChart?.chart_key === chartKey ? sources.cutInChart : null)
  );
}
