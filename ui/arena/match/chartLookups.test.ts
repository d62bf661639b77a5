import { describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, playingSnapshot } from "../testSnapshots";
import { ChartLookups } from "./chartLookups";
import { chart, ScriptedCharts, settle } from "./testCharts";

const BASE = "http://127.0.0.1:8787";

function setup() {
  const charts = new ScriptedCharts();
  const lookups = new ChartLookups(charts.fetch);
  let notified = 0;
  lookups.subscribe(() => notified++);
  return { charts, lookups, notified: () => notified };
}

// Two frozen rounds (song 0 and song 1, the second also current) and two picks, one unreadable.
function room(overrides: Partial<RoomStateSnapshot> = {}): RoomStateSnapshot {
  const base = playingSnapshot(2, 2);
  return {
    ...base,
    settings: { ...base.settings, level_filter: "LV12" },
    picks: [
      { player_id: "p1", pick_chart_key: "SP::ANOTHER::song 0", accepted_at: "" },
      { player_id: "p2", pick_chart_key: "XP::ANOTHER::broken", accepted_at: "" },
    ],
    ...overrides,
  };
}

const expectedKeys = (lookups: ChartLookups) => Object.fromEntries([...lookups.getState().expected].map(([k, v]) => [k, v?.title ?? null]));
const pickKeys = (lookups: ChartLookups) => Object.fromEntries([...lookups.getState().picks].map(([k, v]) => [k, v?.title ?? null]));

describe("chart look-ups", () => {
  it("asks once per distinct key and stores the matching chart or nothing-found", async () => {
    const { charts, lookups } = setup();
    lookups.update(room(), BASE);
    expect(charts.calls.map((call) => [call.baseUrl, call.query])).toEqual([
      [BASE, { play_style: "SP", difficulty: "ANOTHER", level_filter: "LV12", keyword: "song 1", limit: 10 }],
      [BASE, { play_style: "SP", difficulty: "ANOTHER", level_filter: "LV12", keyword: "song 0", limit: 10 }],
      [BASE, { play_style: "SP", difficulty: "ANOTHER", level_filter: "LV12", keyword: "song 0", limit: 10 }],
    ]);
    // The unreadable pick key is settled without asking.
    expect(pickKeys(lookups)).toEqual({ "XP::ANOTHER::broken": null });

    const other = chart("Song 1", { difficulty: "HYPER", title_search_key: "song 1" });
    await charts.calls[0]!.answer({ charts: [other], next_cursor: null });
    await charts.calls[1]!.answer({ charts: [chart("Song 0 (alt)", { title_search_key: "song 0 alt" }), chart("Song 0", { title_search_key: "song 0" })], next_cursor: null });
    await charts.calls[2]!.answer({ charts: [chart("Song 0", { title_search_key: "song 0" })], next_cursor: null });
    expect(expectedKeys(lookups)).toEqual({ "SP:ANOTHER:song 1": null, "SP:ANOTHER:song 0": "Song 0" });
    expect(pickKeys(lookups)).toEqual({ "XP::ANOTHER::broken": null, "SP::ANOTHER::song 0": "Song 0" });

    lookups.update(room(), BASE);
    expect(charts.calls).toHaveLength(3);
  });

  it("a failed request counts as nothing found and is not asked again", async () => {
    const { charts, lookups } = setup();
    lookups.update(room({ picks: [] }), BASE);
    for (const call of charts.calls) await call.fail();
    expect(expectedKeys(lookups)).toEqual({ "SP:ANOTHER:song 1": null, "SP:ANOTHER:song 0": null });
    lookups.update(room({ picks: [] }), BASE);
    expect(charts.calls).toHaveLength(2);
  });

  it("a run replaced by a newer snapshot drops its answers; the next run asks again for what is missing", async () => {
    const { charts, lookups, notified } = setup();
    lookups.update(room({ picks: [] }), BASE);
    await charts.calls[0]!.answer({ charts: [chart("Song 1", { title_search_key: "song 1" })], next_cursor: null });
    const before = notified();
    lookups.update(room({ picks: [] }), BASE);
    // song 1 was stored by the current run before it was replaced; only song 0 is asked again.
    expect(charts.calls.slice(2).map((call) => call.query.keyword)).toEqual(["song 0"]);

    await charts.calls[1]!.answer({ charts: [chart("Stale", { title_search_key: "song 0" })], next_cursor: null });
    expect(expectedKeys(lookups)["SP:ANOTHER:song 0"]).toBeUndefined();
    expect(notified()).toBe(before);

    await charts.calls[2]!.answer({ charts: [chart("Fresh", { title_search_key: "song 0" })], next_cursor: null });
    expect(expectedKeys(lookups)).toEqual({ "SP:ANOTHER:song 1": "Song 1", "SP:ANOTHER:song 0": "Fresh" });
    expect(notified()).toBe(before + 1);
  });

  it("a new room empties both maps and drops the old room's answers", async () => {
    const { charts, lookups } = setup();
    lookups.update(room(), BASE);
    await charts.calls[0]!.answer({ charts: [chart("Song 1", { title_search_key: "song 1" })], next_cursor: null });
    expect(lookups.getState().expected.size).toBe(1);

    lookups.update(lobbySnapshot({ room_id: "room-2" }), BASE);
    expect(lookups.getState().expected.size).toBe(0);
    expect(lookups.getState().picks.size).toBe(0);
    await charts.calls[1]!.answer({ charts: [chart("Song 0", { title_search_key: "song 0" })], next_cursor: null });
    expect(lookups.getState().expected.size).toBe(0);
  });

  it("a changed base URL asks the new server for what is still missing", () => {
    const { charts, lookups } = setup();
    lookups.update(room({ picks: [] }), BASE);
    lookups.update(room({ picks: [] }), "http://10.0.0.2:8787");
    expect(charts.calls.map((call) => call.baseUrl)).toEqual([BASE, BASE, "http://10.0.0.2:8787", "http://10.0.0.2:8787"]);
  });

  it("a malformed page or a synchronous failure counts as nothing found", async () => {
    const thrower = new ChartLookups(() => {
      throw new Error("Worker API URL is required.");
    });
    thrower.update(room({ picks: [], frozen_rounds: [] }), "");
    await settle();
    expect(expectedKeys(thrower)).toEqual({ "SP:ANOTHER:song 1": null });

    const { charts, lookups } = setup();
    lookups.update(room({ picks: [], frozen_rounds: [] }), BASE);
    await charts.calls[0]!.answer({ charts: "nope" } as never);
    expect(expectedKeys(lookups)).toEqual({ "SP:ANOTHER:song 1": null });
  });
});
