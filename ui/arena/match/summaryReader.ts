// Reads the final ResultSummary leniently: entries that lack what the room view needs are skipped
// and odd values read as missing, so one malformed row never hides the rest of the results.
import type { Difficulty, ExpectedKey, PlayStyle, ResultSummary } from "../protocol";
import type { RoundResultEntry, RoundResultRow } from "./roundResultRow";

export interface PlayerTotal {
  playerId: string;
  displayName: string;
  totalPoints: number | null;
  totalExScore: number | null;
  roundWins: number | null;
  lastConfirmedAt: string | null;
}

type JsonObject = Record<string, unknown>;

function asObject(value: unknown): JsonObject | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : null;
}

function listOf(value: unknown, member: string): unknown[] {
  const list = asObject(value)?.[member];
  return Array.isArray(list) ? list : [];
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function readExpectedKey(value: unknown): ExpectedKey | null {
  const key = asObject(value);
  if (!key) return null;
  const { play_style, difficulty, title_search_key } = key;
  if (typeof play_style !== "string" || typeof difficulty !== "string" || typeof title_search_key !== "string") return null;
  return { play_style: play_style as PlayStyle, difficulty: difficulty as Difficulty, title_search_key };
}

export function textIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

function readResult(value: unknown): RoundResultEntry | null {
  const entry = asObject(value);
  if (!entry || typeof entry.player_id !== "string" || typeof entry.display_name !== "string") return null;
  return {
    playerId: entry.player_id,
    displayName: entry.display_name,
    metricValue: finiteOrNull(entry.metric_value),
    arenaPoints: finiteOrNull(entry.arena_points),
    sourceScore: finiteOrNull(asObject(entry.source_meta)?.score),
  };
}

function readRound(value: unknown): RoundResultRow | null {
  const round = asObject(value);
  const display = asObject(round?.display);
  if (!round || !display) return null;
  const roundIndex = finiteOrNull(round.round_index);
  if (roundIndex === null || typeof display.title !== "string") return null;
  return {
    roundIndex,
    title: display.title,
    level: finiteOrNull(display.level),
    artist: textOrNull(display.artist) ?? textOrNull(round.artist),
    expectedKey: readExpectedKey(round.expected_key),
    winnerPlayerIds: textIds(round.winner_player_ids),
    results: listOf(round, "results").flatMap((entry) => readResult(entry) ?? []),
  };
}

// The summary's per-round rows in round order; empty when there is no summary or no usable row.
export function summaryRounds(summary: ResultSummary | null): RoundResultRow[] {
  if (summary === null) return [];
  return listOf(asObject(summary)?.per_round, "rounds")
    .flatMap((round) => readRound(round) ?? [])
    .sort((a, b) => a.roundIndex - b.roundIndex);
}

export function summaryPlayers(summary: ResultSummary | null): PlayerTotal[] {
  if (summary === null) return [];
  return listOf(asObject(summary)?.per_player, "players").flatMap((value) => {
    const entry = asObject(value);
    if (!entry || typeof entry.player_id !== "string" || typeof entry.display_name !== "string") return [];
    return [
      {
        playerId: entry.player_id,
        displayName: entry.display_name,
        totalPoints: finiteOrNull(entry.total_points),
        totalExScore: finiteOrNull(entry.total_ex_score),
        roundWins: finiteOrNull(entry.round_wins),
        lastConfirmedAt: textOrNull(entry.last_confirmed_at),
      },
    ];
  });
}

export function summaryWinnerIds(summary: ResultSummary | null): string[] {
  if (summary === null) return [];
  return textIds(asObject(asObject(summary)?.summary)?.winner_player_ids);
}
