// Starting a match and readiness: what the primary control offers. The host is made ready by the
// server, on joining and when the room is handed over.
import type { RoomStateSnapshot } from "../protocol";
import { findMember, isHostMember, localIsHost } from "./players";
import type { PrimaryControl } from "./viewModel";

type Room = Pick<
  RoomStateSnapshot,
  "room_state" | "settings" | "host_player_id" | "players" | "picks" | "frozen_rounds" | "current_round" | "timers" | "result_ready"
>;

// Anything a previous match left behind; the server refuses a start until it is cleared.
export function previousMatchLeftovers(room: Room): boolean {
  const timers = room.timers;
  return (
    room.result_ready === true ||
    room.current_round != null ||
    room.picks.length > 0 ||
    room.frozen_rounds.length > 0 ||
    timers?.picking_deadline != null ||
    timers?.match_deadline != null ||
    timers?.result_deadline != null
  );
}

export function allGuestsReady(room: Pick<RoomStateSnapshot, "host_player_id" | "players">): boolean {
  return room.players.every((member) => isHostMember(room, member) || member.ready === true);
}

export function startConditionsMet(room: Room): boolean {
  if (room.room_state !== "LOBBY") return false;
  const count = room.players.length;
  if (count < 2) return false;
  if (room.settings.mode === "BPL" && count !== 2) return false;
  return allGuestsReady(room) && !previousMatchLeftovers(room);
}

export function primaryControl(room: Room, selfId: string): PrimaryControl {
  const isHost = localIsHost(room, selfId);
  const selfReady = findMember(room, selfId)?.ready === true;
  const enabled = room.room_state === "LOBBY" && (!isHost || startConditionsMet(room));
  return { isHost, selfReady, enabled };
}

// What pressing the primary control does, or null while it is disabled.
export type PrimaryIntent = { kind: "START_MATCH" } | { kind: "READY_SET"; ready: boolean };

export function primaryIntent(control: PrimaryControl): PrimaryIntent | null {
  if (!control.enabled) return null;
  return control.isHost ? { kind: "START_MATCH" } : { kind: "READY_SET", ready: !control.selfReady };
}
