import { describe, expect, it } from "vitest";
import { lobbySnapshot } from "../testSnapshots";
import { CUT_IN_MS, CutIn, cutInView, pendingPickAccepted } from "./cutIn";
import { FALLBACK_ARTIST } from "./labels";
import { ManualClock } from "./testClock";
import { chart } from "./testCharts";

const NOW = Date.parse("2026-12-15T12:00:00.000Z");

describe("track-decided cut-in", () => {
  it("shows for three seconds; a second acceptance restarts the three seconds", () => {
    const clock = new ManualClock(NOW);
    const cutIn = new CutIn(clock.now, clock);
    cutIn.show(chart("Alpha"));
    expect(cutIn.getState().view).toEqual({ title: "Alpha", artist: "Alpha artist", level: "12", startedAtMs: NOW });

    clock.advance(2000);
    cutIn.show(chart("Beta"));
    clock.advance(CUT_IN_MS - 1);
    expect(cutIn.getState().view).toMatchObject({ title: "Beta", startedAtMs: NOW + 2000 });
    clock.advance(1);
    expect(cutIn.getState()).toEqual({ view: null, chart: null });
    expect(clock.pendingCount).toBe(0);
  });

  it("two shows within one millisecond still start anew", () => {
    const clock = new ManualClock(NOW);
    const cutIn = new CutIn(clock.now, clock);
    cutIn.show(chart("Alpha"));
    cutIn.show(chart("Alpha"));
    expect(cutIn.getState().view?.startedAtMs).toBe(NOW + 1);
    cutIn.clear();
    expect(cutIn.getState().view).toBeNull();
    expect(clock.pendingCount).toBe(0);
  });

  it("names a chart without a title by its key and without an artist by the series", () => {
    expect(cutInView(chart("  ", { title_search_key: "zenith", difficulty: "LEGGENDARIA", artist: "" }), NOW)).toMatchObject({
      title: "zenith(SPL)",
      artist: FALLBACK_ARTIST,
    });
  });

  it("fires when the room holds the local player's accepted pick of the pending chart", () => {
    const pending = chart("Alpha");
    const picks = [{ player_id: "p2", pick_chart_key: pending.chart_key, accepted_at: "" }];
    expect(pendingPickAccepted(lobbySnapshot({ picks }), "p2", pending)).toBe(true);
    expect(pendingPickAccepted(lobbySnapshot({ picks }), "p1", pending)).toBe(false);
    expect(pendingPickAccepted(lobbySnapshot({ picks }), "p2", chart("Beta"))).toBe(false);
    expect(pendingPickAccepted(lobbySnapshot({ picks }), "p2", null)).toBe(false);
  });
});
