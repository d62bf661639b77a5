// The values shown between rounds for the round just finished.
import type { RoomStateSnapshot, WinMetric } from "../protocol";
import type { RoundDisplayEntry } from "./displayEntries";
import { artistOrFallback, difficultyLetter, difficultyName } from "./labels";
import { scoreRound, type Metric } from "../matchRules";
import { rowResults, type RoundResultRow } from "./roundResults";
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
  const score = scoreRound("ARENA", metric, rowResults(row.results));
  return members.map((member) => {
    const rank = score.ranks.get(member.playerId) ?? null;
    return {
      member,
      rank,
      stagePoints: score.points.get(member.playerId) ?? 0,
      metricValue: row.results.find((entry) => entry.playerId === member.playerId)?.metricValue ?? null,
      winner: rank === 1,
    };
  });
}

function bplStage(row: RoundResultRow, metric: Metric) {
  return scoreRound("BPL", metric, rowResults(row.results));
}

// The stage points of the member up to and including roundIndex: 1 for each stage won or drawn.
export function bplRunningTotal(rows: readonly RoundResultRow[], roundIndex: number, playerId: string, metric: WinMetric): number {
  return rows
    .filter((row) => row.roundIndex <= roundIndex)
    .reduce((sum, row) => sum + (bplStage(row, metric).points.get(playerId) ?? 0), 0);
}

export function bplResultSides(
  row: RoundResultRow,
  slots: readonly [BplSlot, BplSlot],
  rows: readonly RoundResultRow[],
  metric: WinMetric,
): [BplResultSide, BplResultSide] {
  const stage = bplStage(row, metric);
  const side = (slot: BplSlot): BplResultSide => {
    const playerId = slot.member?.playerId ?? null;
    const result = playerId === null ? undefined : row.results.find((entry) => entry.playerId === playerId);
    const points = playerId === null ? 0 : (stage.points.get(playerId) ?? 0);
    const won = playerId !== null && stage.winners.includes(playerId);
    return {
      slot,
      outcome: won ? "WINNER" : points > 0 ? "DRAW" : "LOSER",
      stagePoints: points,
      metricValue: result?.metricValue ?? null,
      runningTotal: playerId === null ? 0 : bplRunningTotal(rows, row.roundIndex, playerId, metric),
    };
  };
  return [side(slots[0]), side(slots[1])];
}
