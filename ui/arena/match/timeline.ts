// The timeline of a round as the client shows it, counted from round_started_at (T0):
// MUSIC SELECT until T0 + 45 s, PLAY START until T0 + 55 s, then IN PLAY for soft_ttl_seconds.
import type { RoomStateSnapshot } from "../protocol";
import { parseInstant, secondsRemaining, secondsUntil } from "./countdown";
import type { RoundTimeline, ScreenStatus } from "./viewModel";

export const MUSIC_SELECT_END_S = 45;
export const PLAY_START_END_S = 55;
export const FORCE_FINALIZE_FROM_S = 295;
export const DEFAULT_RESULT_TIMER_S = 10;
export const DEFAULT_PICKING_TIME_S = 120;

type Room = Pick<RoomStateSnapshot, "room_state" | "current_round">;

export function roundStartMs(room: Room): number | null {
  return parseInstant(room.current_round?.round_started_at);
}

export function playTimeSeconds(room: Room, nowMs: number): number {
  const t0 = roundStartMs(room);
  return t0 === null ? 0 : Math.max(0, Math.floor((nowMs - t0) / 1000));
}

export function roundTimeline(room: Room, nowMs: number): RoundTimeline {
  const t0 = roundStartMs(room);
  if (t0 === null) {
    return { phase: "MUSIC_SELECT", phaseLabel: "MUSIC SELECT", countdownSeconds: MUSIC_SELECT_END_S, playTimeSeconds: 0 };
  }
  const playTime = Math.max(0, Math.floor((nowMs - t0) / 1000));
  const selectEnd = t0 + MUSIC_SELECT_END_S * 1000;
  const startEnd = t0 + PLAY_START_END_S * 1000;
  if (nowMs < selectEnd) {
    return { phase: "MUSIC_SELECT", phaseLabel: "MUSIC SELECT", countdownSeconds: secondsUntil(selectEnd, nowMs), playTimeSeconds: playTime };
  }
  if (nowMs < startEnd) {
    return { phase: "PLAY_START", phaseLabel: "PLAY START", countdownSeconds: secondsUntil(startEnd, nowMs), playTimeSeconds: playTime };
  }
  const ttl = room.current_round?.soft_ttl_seconds;
  const playEnd = startEnd + (typeof ttl === "number" && Number.isFinite(ttl) ? ttl : 0) * 1000;
  return { phase: "IN_PLAY", phaseLabel: "IN PLAY", countdownSeconds: secondsUntil(playEnd, nowMs), playTimeSeconds: playTime };
}

// Between rounds the server already names the next round but starts it in the future; until then
// the previous round's result is shown. A first round has no previous one.
export function inResultPhase(room: Room, nowMs: number): boolean {
  const round = room.current_round;
  if (room.room_state !== "PLAYING" || !round || !(round.round_index > 0)) return false;
  const t0 = parseInstant(round.round_started_at);
  return t0 !== null && t0 > nowMs;
}

export function resultTimerSeconds(room: Pick<RoomStateSnapshot, "room_state" | "current_round" | "timers">, nowMs: number): number {
  if (inResultPhase(room, nowMs)) return secondsUntil(roundStartMs(room)!, nowMs);
  return secondsRemaining(room.timers?.result_deadline, nowMs) ?? DEFAULT_RESULT_TIMER_S;
}

// hasResultRow tells whether a round already has a result row to show.
export function screenStatus(room: Room, nowMs: number, hasResultRow: (roundIndex: number) => boolean): ScreenStatus {
  switch (room.room_state) {
    case "LOBBY":
      return "WAITING";
    case "PICKING":
      return "SELECTING";
    case "PLAYING":
      return inResultPhase(room, nowMs) && hasResultRow(room.current_round!.round_index - 1) ? "RESULT" : "PLAYING";
    default:
      // RESULT is the final-results view; a CLOSED room has its own panel beside it.
      return "CLOSED";
  }
}

export function lobbyTimerSeconds(room: Pick<RoomStateSnapshot, "timers">, nowMs: number): number {
  return secondsRemaining(room.timers?.ready_check_deadline, nowMs) ?? 0;
}

export function pickingTimerSeconds(room: Pick<RoomStateSnapshot, "timers">, nowMs: number, fallback: number): number {
  return secondsRemaining(room.timers?.picking_deadline, nowMs) ?? fallback;
}
