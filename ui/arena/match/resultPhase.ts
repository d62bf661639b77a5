// The values shown between rounds for the round just finished.
import type { RoomStateSnapshot, WinMetric } from "../protocol";
import type { RoundDisplayEntry } from "./displayEntries";
import { artistOrFallback, difficultyLetter, difficultyName } from "./labels";
import { pairOutcome, pointsForRank, rankByMetric, type RoundResultRow } from "./roundResults";
import { inResultPhase } from "./timeline";
import type { ArenaResultCard, BplResultSide, BplSlot, ChartDisplay, SlotMember } from "./viewModel";

export function rowOfRound(rows: readonly RoundResultRow[], roundIndex: number): RoundResultRow | null {
  return rows.find((row) => row.roundIndex === roundIndex) ?? null;
}

// The row shown by a result phase: the round before the current one, when it has a result.
export function resultPhaseRow(
  room: Pick<RoomStateSnapshot, "room_state" | "current_round">,
  rows: readonly RoundResultRow[],
  nowMs: number,
): RoundResultRow | null {
  if (!inResultPhase(room, nowMs)) return null;
  return rowOfRound(rows, room.current_round!.round_index - 1);
}

// The round number headings show: the finished round between rounds, else the current one, else
// the last finished one.
export function shownRoundNumber(
  room: Pick<RoomStateSnapshot, "room_state" | "current_round">,
  rows: readonly RoundResultRow[],
  nowMs: number,
): number {
  const phaseRow = resultPhaseRow(room, rows, nowMs);
  if (phaseRow) return phaseRow.roundIndex + 1;
  if (room.current_round) return room.current_round.round_index + 1;
  const last = rows[rows.length - 1];
  return last ? last.roundIndex + 1 : 1;
}

// The round's display entry, or what the result row itself names.
export function songOfRow(row: RoundResultRow, entries: ReadonlyMap<number, RoundDisplayEntry>, roomPlayStyle: string): ChartDisplay {
  const entry = entries.get(row.roundIndex);
  if (entry) {
    const { title, artist, playStyle, difficultyLetter: letter, difficulty, level } = entry;
    return { title, artist, playStyle, difficultyLetter: letter, difficulty, level };
  }
  return {
    title: row.title,
    artist: artistOrFallback(row.artist),
    playStyle: row.expectedKey?.play_style || roomPlayStyle,
    difficultyLetter: difficultyLetter(row.expectedKey?.difficulty),
    difficulty: difficultyName(row.expectedKey?.difficulty),
    level: row.level === null ? "?" : String(row.level),
  };
}

export function arenaResultCards(row: RoundResultRow, members: readonly SlotMember[], metric: WinMetric): ArenaResultCard[] {
  const ranks = rankByMetric(row.results, metric);
  return members.map((member) => {
    const rank = ranks.get(member.playerId) ?? null;
    return {
      member,
      rank,
      stagePoints: pointsForRank(rank),
      metricValue: row.results.find((entry) => entry.playerId === member.playerId)?.metricValue ?? null,
      winner: rank === 1,
    };
  });
}

// Stages up to and including roundIndex that the member won or drew, counting only stages in
// which both players have a metric.
export function bplRunningTotal(rows: readonly RoundResultRow[], roundIndex: number, playerId: string, metric: WinMetric): number {
  return rows.filter((row) => {
    if (row.roundIndex > roundIndex) return false;
    return pairOutcome(metric, row.results[0], row.results[1]).winners.includes(playerId);
  }).length;
}

export function bplResultSides(
  row: RoundResultRow,
  slots: readonly [BplSlot, BplSlot],
  rows: readonly RoundResultRow[],
  metric: WinMetric,
): [BplResultSide, BplResultSide] {
  const outcome = pairOutcome(metric, row.results[0], row.results[1]);
  const side = (slot: BplSlot): BplResultSide => {
    const playerId = slot.member?.playerId ?? null;
    const result = playerId === null ? undefined : row.results.find((entry) => entry.playerId === playerId);
    const won = playerId !== null && outcome.winners.includes(playerId);
    const draw = won && outcome.winners.length === 2;
    return {
      slot,
      outcome: draw ? "DRAW" : won ? "WINNER" : "LOSER",
      stagePoints: won ? 1 : 0,
      metricValue: result?.metricValue ?? null,
      runningTotal: playerId === null ? 0 : bplRunningTotal(rows, row.roundIndex, playerId, metric),
    };
  };
  return [side(slots[0]), side(slots[1])];
}
