// When the room view refreshes its idea of now. Countdowns of a round change exactly when a whole
// second of the round has passed, so during play the ticks are aligned to round_started_at.
import type { RoomStateSnapshot } from "../protocol";
import { parseInstant } from "./countdown";

type Room = Pick<RoomStateSnapshot, "room_state" | "current_round" | "timers">;

const TICKING_STATES: ReadonlySet<string> = new Set(["LOBBY", "PICKING", "PLAYING", "RESULT"]);

function untilNextWholeSecond(elapsedMs: number): number {
  const remainder = ((elapsedMs % 1000) + 1000) % 1000;
  return remainder === 0 ? 1000 : 1000 - remainder;
}

// Milliseconds until the next refresh, or null when now is set once and left (no room, CLOSED).
export function nextRefreshDelay(room: Room | null, nowMs: number): number | null {
  if (room === null || !TICKING_STATES.has(room.room_state)) return null;
  const t0 = room.room_state === "PLAYING" ? parseInstant(room.current_round?.round_started_at) : null;
  return untilNextWholeSecond(t0 === null ? nowMs : nowMs - t0);
}

// The room fields whose change restarts the clock; equal keys mean the running clock stays.
export function clockRestartKey(room: Room | null): string {
  if (room === null) return "";
  return JSON.stringify([
    room.room_state,
    room.current_round?.round_started_at ?? null,
    room.timers?.picking_deadline ?? null,
    room.timers?.ready_check_deadline ?? null,
    room.timers?.result_deadline ?? null,
  ]);
}
