// The ARENA room's "Chat / Logs" lines, made on this side by comparing each room snapshot with the
// one before it. Kept only for ARENA rooms.
import type { RoomPlayer, RoomStateSnapshot } from "../protocol";
import { findMember, isHostMember } from "./players";
import { allGuestsReady } from "./readiness";
import type { ArenaLogEntry } from "./viewModel";

export const WAITING_FOR_READY = "System: 全員の準備完了を待っています...";
export const ALL_READY = "System: 全員が準備完了になりました";

export interface SystemLogStep {
  log: readonly ArenaLogEntry[];
  counter: number; // the number of the last id handed out
}

type Line = Pick<ArenaLogEntry, "text" | "tone">;

function hostName(room: RoomStateSnapshot): string {
  return room.players.find((member) => isHostMember(room, member))?.display_name ?? "HOST";
}

function everyoneReady(room: RoomStateSnapshot): boolean {
  return room.players.length >= 2 && allGuestsReady(room);
}

function isFreshLobby(room: RoomStateSnapshot): boolean {
  return room.room_state === "LOBBY" && room.current_round == null && room.picks.length === 0 && room.frozen_rounds.length === 0;
}

function openingLines(room: RoomStateSnapshot, selfId: string): Line[] {
  const lines: Line[] = [
    { text: `System: ${hostName(room)} がルームを作成しました`, tone: "default" },
    { text: WAITING_FOR_READY, tone: "accent" },
  ];
  const self = findMember(room, selfId);
  if (self && !isHostMember(room, self) && room.players.length > 1) {
    lines.push({ text: `System: ${self.display_name} が入室しました`, tone: "default" });
  }
  return lines;
}

function changeLines(previous: RoomStateSnapshot, room: RoomStateSnapshot): Line[] {
  const before = new Map<string, RoomPlayer>(previous.players.map((member) => [member.player_id, member]));
  const now = new Set(room.players.map((member) => member.player_id));
  const lines: Line[] = [];
  for (const member of room.players) {
    if (!before.has(member.player_id)) lines.push({ text: `System: ${member.display_name} が入室しました`, tone: "default" });
  }
  for (const member of previous.players) {
    if (!now.has(member.player_id)) lines.push({ text: `System: ${member.display_name} が退室しました`, tone: "default" });
  }
  for (const member of room.players) {
    const earlier = before.get(member.player_id);
    if (!earlier || isHostMember(room, member) || (earlier.ready === true) === (member.ready === true)) continue;
    const text = member.ready === true ? "が準備完了になりました" : "が準備を解除しました";
    lines.push({ text: `System: ${member.display_name} ${text}`, tone: "default" });
  }
  if (!everyoneReady(previous) && everyoneReady(room)) lines.push({ text: ALL_READY, tone: "accent" });
  return lines;
}

function numbered(lines: readonly Line[], counter: number): SystemLogStep {
  let n = counter;
  const log = lines.map((line) => ({ id: `arena-log-${++n}`, ...line }));
  return { log, counter: n };
}

export function reduceSystemLog(
  log: readonly ArenaLogEntry[],
  previousRoom: RoomStateSnapshot | null,
  room: RoomStateSnapshot | null,
  selfId: string,
  counter: number,
): SystemLogStep {
  if (room === null || room.settings.mode !== "ARENA") return { log: [], counter };
  if (previousRoom === null || previousRoom.room_id !== room.room_id) return numbered(openingLines(room, selfId), counter);
  if (previousRoom.room_state !== "LOBBY" && isFreshLobby(room)) {
    // A remade room starts its log again.
    return numbered([{ text: WAITING_FOR_READY, tone: "accent" }], counter);
  }
  const added = numbered(changeLines(previousRoom, room), counter);
  return added.log.length === 0 ? { log, counter } : { log: [...log, ...added.log], counter: added.counter };
}
