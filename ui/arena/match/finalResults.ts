// The final standings once every round is done.
import type { ResultSummary, RoomStateSnapshot, WinMetric } from "../protocol";
import { parseInstant } from "./countdown";
import { durationText, ordinal } from "./labels";
import { compareDisplayNames, sortMembers } from "./players";
import { pairOutcome, type RoundResultRow } from "./roundResults";
import { summaryPlayers, summaryWinnerIds, type PlayerTotal } from "./summaryReader";
import type { ArenaFinalRow, BplSlot, SlotMember } from "./viewModel";

export const DURATION_ALLOWANCE_MS = 30 * 60 * 1000;

// Descending, a missing number last.
function byNumberDesc(a: number | null, b: number | null): number {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  return b - a;
}

// The summary's players by round wins (total points where those are missing), then EX score; the
// sorted members without numbers when the summary names nobody.
export function perPlayerTotals(summary: ResultSummary | null, room: Pick<RoomStateSnapshot, "host_player_id" | "players">): PlayerTotal[] {
  const players = summaryPlayers(summary);
  if (players.length === 0) {
    return sortMembers(room).map((member) => ({
      playerId: member.player_id,
      displayName: member.display_name,
      totalPoints: null,
      totalExScore: null,
      roundWins: null,
      lastConfirmedAt: null,
    }));
  }
  return players.sort(
    (a, b) => byNumberDesc(a.roundWins ?? a.totalPoints, b.roundWins ?? b.totalPoints) || byNumberDesc(a.totalExScore, b.totalExScore),
  );
}

// Stage wins counted on this side: a draw gives both players one.
export function localStageWins(rows: readonly RoundResultRow[], metric: WinMetric): Map<string, number> {
  const wins = new Map<string, number>();
  for (const row of rows) {
    for (const playerId of pairOutcome(metric, row.results[0], row.results[1]).winners) {
      wins.set(playerId, (wins.get(playerId) ?? 0) + 1);
    }
  }
  return wins;
}

function totalOf(playerId: string, totals: readonly PlayerTotal[], wins: ReadonlyMap<string, number>): number {
  return totals.find((entry) => entry.playerId === playerId)?.totalPoints ?? wins.get(playerId) ?? 0;
}

// The summary's winners, or every slot member tied at the highest total.
export function finalWinners(
  summary: ResultSummary | null,
  members: readonly SlotMember[],
  totals: readonly PlayerTotal[],
  wins: ReadonlyMap<string, number>,
): string[] {
  const named = summaryWinnerIds(summary);
  if (named.length > 0) return named;
  if (members.length === 0) return [];
  const scored = members.map((member) => ({ id: member.playerId, total: totalOf(member.playerId, totals, wins) }));
  const best = Math.max(...scored.map((entry) => entry.total));
  return scored.filter((entry) => entry.total === best).map((entry) => entry.id);
}

export interface BplFinal {
  winningName: string;
  sides: Array<{ slot: BplSlot; totalPoints: number; winner: boolean }>;
}

export function bplFinal(
  summary: ResultSummary | null,
  slots: readonly BplSlot[],
  rows: readonly RoundResultRow[],
  metric: WinMetric,
  room: Pick<RoomStateSnapshot, "host_player_id" | "players">,
): BplFinal {
  const totals = perPlayerTotals(summary, room);
  const wins = localStageWins(rows, metric);
  const members = slots.flatMap((slot) => (slot.member ? [slot.member] : []));
  const winners = finalWinners(summary, members, totals, wins);
  const nameOf = (id: string) =>
    members.find((member) => member.playerId === id)?.displayName ??
    totals.find((entry) => entry.playerId === id)?.displayName ??
    id;
  return {
    winningName: winners.length > 0 ? winners.map(nameOf).join(" / ") : "DRAW",
    sides: slots.map((slot) => ({
      slot,
      totalPoints: slot.member ? totalOf(slot.member.playerId, totals, wins) : 0,
      winner: slot.member !== null && winners.includes(slot.member.playerId),
    })),
  };
}

// Ranks over the totals: points first (missing last), then EX score, then name; equal points share.
export function arenaStandings(totals: readonly PlayerTotal[]): Map<string, number> {
  const ordered = [...totals].sort(
    (a, b) =>
      byNumberDesc(a.totalPoints, b.totalPoints) ||
      byNumberDesc(a.totalExScore, b.totalExScore) ||
      compareDisplayNames(a.displayName, b.displayName),
  );
  const ranks = new Map<string, number>();
  let previousRank = 0;
  ordered.forEach((entry, index) => {
    const shares = index > 0 && entry.totalPoints === ordered[index - 1]!.totalPoints;
    previousRank = shares ? previousRank : index + 1;
    ranks.set(entry.playerId, previousRank);
  });
  return ranks;
}

export function arenaFinalRows(totals: readonly PlayerTotal[], members: readonly SlotMember[]): ArenaFinalRow[] {
  const ranks = arenaStandings(totals);
  return members.map((member) => {
    const rank = ranks.get(member.playerId) ?? null;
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
