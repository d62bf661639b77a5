// The room view's now: refreshed once a second while the room runs, aligned as clockRule says,
// and restarted whenever a field that countdowns depend on changes.
import type { RoomStateSnapshot } from "../protocol";
import type { TimerApi } from "../roomSessionStore";
import { clockRestartKey, nextRefreshDelay } from "./clockRule";

export interface ClockApi extends TimerApi {
  now(): number;
}

export class RoomClock {
  private nowMs: number;
  private room: RoomStateSnapshot | null = null;
  private key: string | null = null;
  private timer: unknown = null;

  constructor(
    private readonly clock: ClockApi,
    private readonly onTick: () => void,
  ) {
    this.nowMs = clock.now();
  }

  now(): number {
    return this.nowMs;
  }

  // Follows the latest room; restarts only when its clock key changed. True when now was set.
  follow(room: RoomStateSnapshot | null): boolean {
    this.room = room;
    const key = clockRestartKey(room);
    if (key === this.key) return false;
    this.key = key;
    this.restart();
    return true;
  }

  stop(): void {
    this.cancel();
    this.key = null;
  }

  private restart(): void {
    this.cancel();
    this.nowMs = this.clock.now();
    this.schedule();
  }

  private schedule(): void {
    const delay = nextRefreshDelay(this.room, this.nowMs);
    if (delay === null) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.nowMs = this.clock.now();
      this.schedule();
      this.onTick();
    }, delay);
  }

  private cancel(): void {
    if (this.timer !== null) {
      this.clock.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
