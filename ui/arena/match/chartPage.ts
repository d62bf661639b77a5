// A chart page as the room view uses it: the server's answer is checked here, and entries without
// a key, title or level are left out rather than shown half-read.
import type { ChartQuery } from "../apiClient";
import type { ChartPage, ChartRecord, Difficulty, PlayStyle } from "../protocol";

export type FetchCharts = (baseUrl: string, query: ChartQuery) => Promise<ChartPage>;

export const CHART_PAGE_SIZE = 10;

type JsonObject = Record<string, unknown>;

function readChart(value: unknown): ChartRecord | null {
  if (typeof value !== "object" || value === null) return null;
  const chart = value as JsonObject;
  const { chart_key, title, level, play_style, difficulty } = chart;
  if (typeof chart_key !== "string" || typeof title !== "string" || typeof level !== "number" || !Number.isFinite(level)) return null;
  if (typeof play_style !== "string" || typeof difficulty !== "string") return null;
  return {
    chart_key,
    play_style: play_style as PlayStyle,
    difficulty: difficulty as Difficulty,
    level,
    title,
    title_qualifier: typeof chart.title_qualifier === "string" ? chart.title_qualifier : "",
    artist: typeof chart.artist === "string" ? chart.artist : "",
    genre: typeof chart.genre === "string" ? chart.genre : null,
    title_search_key: typeof chart.title_search_key === "string" ? chart.title_search_key : "",
  };
}

// Null when the answer is not a page at all (which counts as a failed request).
export function readChartPage(value: unknown): { charts: ChartRecord[]; nextCursor: string | null } | null {
  if (typeof value !== "object" || value === null || !Array.isArray((value as JsonObject).charts)) return null;
  const page = value as JsonObject;
  const cursor = page.next_cursor;
  return {
    charts: (page.charts as unknown[]).flatMap((entry) => readChart(entry) ?? []),
    nextCursor: typeof cursor === "string" && cursor !== "" ? cursor : null,
  };
}

// Calls fetchCharts so that a synchronous throw becomes a rejected answer like any other failure.
export function requestCharts(fetchCharts: FetchCharts, baseUrl: string, query: ChartQuery): Promise<ChartPage> {
  try {
    return Promise.resolve(fetchCharts(baseUrl, query));
  } catch (error) {
    return Promise.reject(error);
  }
}
