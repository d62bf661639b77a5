// Which room controls are offered to the local player, and each member's state in the round.
import type { RoomStateSnapshot } from "../protocol";
import { findMember, localIsHost } from "./players";
import { FORCE_FINALIZE_FROM_S, roundTimeline } from "./timeline";
import type { PlayerRoundStatus } from "./viewModel";

type Room = Pick<RoomStateSnapshot, "room_state" | "current_round" | "host_player_id" | "players">;

export function playerRoundStatus(
  room: Pick<RoomStateSnapshot, "current_round">,
  playerId: string,
): { status: PlayerRoundStatus; metricValue: number | null } {
  const entry = room.current_round?.confirmed?.find((confirmation) => confirmation.player_id === playerId);
  if (!entry) return { status: "UNCONFIRMED", metricValue: null };
  const metric = entry.metric_value;
  return { status: entry.status, metricValue: typeof metric === "number" && Number.isFinite(metric) ? metric : null };
}

// The local player may skip the current round until an outcome has been recorded for them.
export function canSkip(room: Room, selfId: string): boolean {
  if (room.room_state !== "PLAYING" || !room.current_round || findMember(room, selfId) === null) return false;
  return playerRoundStatus(room, selfId).status === "UNCONFIRMED";
}

// The host may end a round that has run past its normal length (55 s + 240 s).
export function canForceFinalize(room: Room, selfId: string, nowMs: number): boolean {
  if (room.room_state !== "PLAYING" || !room.current_round || !localIsHost(room, selfId)) return false;
  const timeline = roundTimeline(room, nowMs);
  return timeline.phase === "IN_PLAY" && timeline.playTimeSeconds >= FORCE_FINALIZE_FROM_S;
}

// The server takes the remake only once the result is announced (a rated match waits for its
// commit); the snapshot's flag is that same fact, and it holds after a rejoin too.
export function canRemake(room: Room & Pick<RoomStateSnapshot, "result_ready">, selfId: string): boolean {
  return room.room_state === "RESULT" && room.result_ready === true && localIsHost(room, selfId);
}

export function leaveDisabled(room: Pick<RoomStateSnapshot, "room_state">): boolean {
  return room.room_state === "PICKING" || room.room_state === "PLAYING";
}

// The host's leave confirmation closes by itself once the room is gone or leaving is disabled.
export function leaveConfirmationStays(room: Pick<RoomStateSnapshot, "room_state"> | null): boolean {
  return room !== null && !leaveDisabled(room);
}
