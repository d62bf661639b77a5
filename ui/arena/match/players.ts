// Who the local player is, who is host, and which member sits in which slot.
import { slotOrder } from "../matchRules";
import type { RoomPlayer, RoomStateSnapshot } from "../protocol";
import type { SlotMember } from "./viewModel";

type Room = Pick<RoomStateSnapshot, "host_player_id" | "players">;

export const ARENA_SLOT_COUNT = 4;

// The id the session joined with, else the saved one (a room held before a connection names it).
export function resolveSelfId(connectionPlayerId: string | null, settingsPlayerId: string): string {
  return connectionPlayerId ?? settingsPlayerId;
}

export function isHostMember(room: Pick<RoomStateSnapshot, "host_player_id">, member: RoomPlayer): boolean {
  return member.player_id === room.host_player_id || member.role === "HOST";
}

export function findMember(room: Pick<RoomStateSnapshot, "players">, playerId: string | null): RoomPlayer | null {
  if (playerId === null) return null;
  return room.players.find((member) => member.player_id === playerId) ?? null;
}

export function localIsHost(room: Room, selfId: string): boolean {
  if (room.host_player_id === selfId) return true;
  return findMember(room, selfId)?.role === "HOST";
}

// Host first, then by display name in the server's fixed collation (the same on every machine, so
// slot n is the member whose chart the server plans as round n); equal names keep the server's order.
export function sortMembers(room: Room): RoomPlayer[] {
  return slotOrder(room.players, (member) => isHostMember(room, member), (member) => member.display_name);
}

export function slotMember(room: Room, member: RoomPlayer, selfId: string): SlotMember {
  const isHost = isHostMember(room, member);
  return {
    playerId: member.player_id,
    displayName: member.display_name,
    isHost,
    isSelf: member.player_id === selfId,
    ready: isHost || member.ready === true,
  };
}

// The members of the slots in order: ARENA has up to four, BPL two (host left, second player right).
export function slotMembers(room: Room & Pick<RoomStateSnapshot, "settings">, selfId: string): Array<SlotMember | null> {
  const count = room.settings.mode === "BPL" ? 2 : ARENA_SLOT_COUNT;
  const sorted = sortMembers(room);
  return Array.from({ length: count }, (_, i) => {
    const member = sorted[i];
    return member ? slotMember(room, member, selfId) : null;
  });
}
