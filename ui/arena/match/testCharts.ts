// Chart records and a chart search whose answers a test releases one by one, in any order.
import type { ChartQuery } from "../apiClient";
import type { ChartPage, ChartRecord, Difficulty, PlayStyle } from "../protocol";
import type { FetchCharts } from "./chartPage";

export function chart(title: string, overrides: Partial<ChartRecord> = {}): ChartRecord {
  const play_style: PlayStyle = overrides.play_style ?? "SP";
  const difficulty: Difficulty = overrides.difficulty ?? "ANOTHER";
  const title_search_key = overrides.title_search_key ?? title.toLowerCase();
  return {
    chart_key: `${play_style}::${difficulty}::${title_search_key}`,
    play_style,
    difficulty,
    level: 12,
    title,
    title_qualifier: "",
    artist: `${title} artist`,
    genre: "TECHNO",
    title_search_key,
    ...overrides,
  };
}

export interface ChartCall {
  baseUrl: string;
  query: ChartQuery;
  answer(page: ChartPage): Promise<void>;
  fail(error?: Error): Promise<void>;
}

// Lets the promise callbacks that follow an answer run before the test looks again.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

export class ScriptedCharts {
  readonly calls: ChartCall[] = [];

  fetch: FetchCharts = (baseUrl, query) =>
    new Promise<ChartPage>((resolve, reject) => {
      this.calls.push({
        baseUrl,
        query,
        answer: async (page) => {
          resolve(page);
          await settle();
        },
        fail: async (error = new Error("Request failed with status 500.")) => {
          reject(error);
          await settle();
        },
      });
    });

  keywords(): Array<string | null | undefined> {
    return this.calls.map((call) => call.query.keyword);
  }
}
