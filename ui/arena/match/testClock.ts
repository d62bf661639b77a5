// A clock and timer queue that tests move by hand, so nothing waits on real time.
import type { ClockApi } from "./roomClock";

interface Pending {
  id: number;
  at: number;
  callback: () => void;
}

export class ManualClock implements ClockApi {
  private queue: Pending[] = [];
  private nextId = 1;
  // Every delay asked for, in order.
  readonly requested: number[] = [];

  constructor(public nowMs: number) {}

  now = (): number => this.nowMs;

  setTimeout = (callback: () => void, ms: number): unknown => {
    const id = this.nextId++;
    this.requested.push(ms);
    this.queue.push({ id, at: this.nowMs + ms, callback });
    return id;
  };

  clearTimeout = (handle: unknown): void => {
    this.queue = this.queue.filter((entry) => entry.id !== handle);
  };

  get pendingCount(): number {
    return this.queue.length;
  }

  // Runs every timer due within ms, each at its own instant, then stops at now + ms.
  advance(ms: number): void {
    const target = this.nowMs + ms;
    for (;;) {
      const due = this.queue.filter((entry) => entry.at <= target).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.queue = this.queue.filter((entry) => entry !== due);
      this.nowMs = due.at;
      due.callback();
    }
    this.nowMs = target;
  }
}
