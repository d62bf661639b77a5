// The final standings once every round is done.
import { decideMatch, finalStanding, type Standing } from "../matchRules";
import type { ResultSummary, RoomStateSnapshot } from "../protocol";
import { parseInstant } from "./countdown";
import { durationText, ordinal } from "./labels";
import { sortMembers } from "./players";
import { rowResults, type RoundResultRow } from "./roundResults";
import { summaryPlayers, summaryWinnerIds, type PlayerTotal } from "./summaryReader";
import type { ArenaFinalRow, BplSlot, SlotMember } from "./viewModel";

export const DURATION_ALLOWANCE_MS = 30 * 60 * 1000;

type Room = Pick<RoomStateSnapshot, "host_player_id" | "players" | "settings">;

// Descending, a missing number last.
function byNumberDesc(a: number | null, b: number | null): number {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  return b - a;
}

// The members' totals worked out on this side from the finished rounds' rows, by the server's rules.
export function localTotals(room: Room, rows: readonly RoundResultRow[]): PlayerTotal[] {
  const members = sortMembers(room);
  const decision = decideMatch(
    room.settings.mode,
    room.settings.win_metric,
    members.map((member) => member.player_id),
    rows.map((row) => rowResults(row.results)),
  );
  return members.map((member) => {
    const total = decision.totals.get(member.player_id)!;
    return {
      playerId: member.player_id,
      displayName: member.display_name,
      totalPoints: total.points,
      totalExScore: total.ex,
      roundWins: total.wins,
      lastConfirmedAt: null,
    };
  });
}

// The summary's players, or the totals of the rounds this side has while there is no summary; by
// round wins (total points where those are missing), then EX score.
export function perPlayerTotals(summary: ResultSummary | null, room: Room, rows: readonly RoundResultRow[]): PlayerTotal[] {
  const players = summaryPlayers(summary);
  const totals = players.length > 0 ? players : localTotals(room, rows);
  return totals.sort(
    (a, b) => byNumberDesc(a.roundWins ?? a.totalPoints, b.roundWins ?? b.totalPoints) || byNumberDesc(a.totalExScore, b.totalExScore),
  );
}

// A missing figure stands behind every known one.
function standingOf(total: PlayerTotal): Standing {
  return { points: total.totalPoints ?? -Infinity, ex: total.totalExScore ?? -Infinity };
}

// Final places over the totals: points, then (ARENA) EX; level players share a place.
export function finalPlaces(mode: Room["settings"]["mode"], totals: readonly PlayerTotal[]): Map<string, number> {
  return finalStanding(mode, new Map(totals.map((total) => [total.playerId, standingOf(total)]))).places;
}

export interface BplFinal {
  winningName: string;
  sides: Array<{ slot: BplSlot; totalPoints: number; winner: boolean }>;
}

// The summary's winners, or else every member at the top of the stage points (both on a draw).
export function bplFinal(summary: ResultSummary | null, slots: readonly BplSlot[], rows: readonly RoundResultRow[], room: Room): BplFinal {
  const totals = perPlayerTotals(summary, room, rows);
  // A summary without a member's points leaves the stage points of this side's rows.
  const local = summaryPlayers(summary).length === 0 ? totals : localTotals(room, rows);
  const members = slots.flatMap((slot) => (slot.member ? [slot.member] : []));
  const pointsOf = (id: string) =>
    totals.find((entry) => entry.playerId === id)?.totalPoints ?? local.find((entry) => entry.playerId === id)?.totalPoints ?? 0;
  const named = summaryWinnerIds(summary);
  const places = finalStanding("BPL", new Map(members.map((member) => [member.playerId, { points: pointsOf(member.playerId), ex: 0 }]))).places;
  const winners = named.length > 0 ? named : members.filter((member) => places.get(member.playerId) === 1).map((member) => member.playerId);
  const nameOf = (id: string) =>
    members.find((member) => member.playerId === id)?.displayName ??
    totals.find((entry) => entry.playerId === id)?.displayName ??
    id;
  return {
    winningName: winners.length > 0 ? winners.map(nameOf).join(" / ") : "DRAW",
    sides: slots.map((slot) => ({
      slot,
      totalPoints: slot.member ? pointsOf(slot.member.playerId) : 0,
      winner: slot.member !== null && winners.includes(slot.member.playerId),
    })),
  };
}

export function arenaFinalRows(totals: readonly PlayerTotal[], members: readonly SlotMember[]): ArenaFinalRow[] {
  const places = finalPlaces("ARENA", totals);
  return members.map((member) => {
    const rank = places.get(member.playerId) ?? null;
    return {
      member,
      rank,
      ordinal: ordinal(rank),
      totalPoints: totals.find((entry) => entry.playerId === member.playerId)?.totalPoints ?? 0,
      winner: rank === 1,
    };
  });
}

// Time left of the room's 30-minute allowance at the end of the match (now while results show).
export function durationSeconds(
  room: Pick<RoomStateSnapshot, "room_state" | "created_at" | "closed_at">,
  totals: readonly PlayerTotal[],
  nowMs: number,
): number | null {
  const created = parseInstant(room.created_at);
  if (created === null) return null;
  let reference = nowMs;
  if (room.room_state !== "RESULT") {
    const instants = [room.closed_at, ...totals.map((entry) => entry.lastConfirmedAt)]
      .map((text) => parseInstant(text))
      .filter((ms): ms is number => ms !== null);
    if (instants.length > 0) reference = Math.max(...instants);
  }
  return Math.max(0, Math.floor((DURATION_ALLOWANCE_MS - (reference - created)) / 1000));
}

export function arenaDurationText(
  room: Pick<RoomStateSnapshot, "room_state" | "created_at" | "closed_at">,
  totals: readonly PlayerTotal[],
  nowMs: number,
): string {
  return durationText(durationSeconds(room, totals, nowMs));
}
