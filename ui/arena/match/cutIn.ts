// The "TRACK DECIDED" band: shown for three seconds once the server has accepted the chart the
// local player chose.
import { ObservableStore } from "../../base/store/observableStore";
import type { ChartRecord, RoomStateSnapshot } from "../protocol";
import type { TimerApi } from "../roomSessionStore";
import { artistOrFallback, displayKey } from "./labels";
import type { CutInView } from "./viewModel";

export const CUT_IN_MS = 3000;

export interface CutInState {
  view: CutInView | null;
  chart: ChartRecord | null;
}

export function cutInView(chart: ChartRecord, startedAtMs: number): CutInView {
  return {
    title: chart.title.trim() !== "" ? chart.title : displayKey(chart),
    artist: artistOrFallback(chart.artist),
    level: Number.isFinite(chart.level) ? String(chart.level) : "?",
    startedAtMs,
  };
}

// Whether the room now holds the local player's accepted pick of the pending chart.
export function pendingPickAccepted(room: RoomStateSnapshot | null, selfId: string, pending: ChartRecord | null): boolean {
  if (room === null || pending === null) return false;
  return room.picks.some((pick) => pick.player_id === selfId && pick.pick_chart_key === pending.chart_key);
}

export class CutIn extends ObservableStore<CutInState> {
  private timer: unknown = null;

  constructor(
    private readonly now: () => number,
    private readonly timers: TimerApi,
  ) {
    super({ view: null, chart: null });
  }

  // Shows the chart, restarting the three seconds when the band is already up.
  show(chart: ChartRecord): void {
    this.cancelTimer();
    const previous = this.getState().view?.startedAtMs ?? -Infinity;
    // The band restarts on a new start instant, so two shows within one millisecond still differ.
    const startedAtMs = Math.max(this.now(), previous + 1);
    this.setState({ view: cutInView(chart, startedAtMs), chart });
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.setState({ view: null, chart: null });
    }, CUT_IN_MS);
  }

  clear(): void {
    this.cancelTimer();
    if (this.getState().view !== null) this.setState({ view: null, chart: null });
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
