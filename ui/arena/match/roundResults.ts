// The results of finished rounds: the server's summary when it has per-round rows, otherwise
// rebuilt on this side from the frozen rounds and the confirmations received so far.
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation, WinMetric } from "../protocol";
import { expectedChart } from "./chartResolution";
import { sortMembers } from "./players";
import { summaryRounds } from "./summaryReader";
import type { RoundResultEntry, RoundResultRow } from "./roundResultRow";
import type { ChartLookupMap } from "./viewModel";

export type { RoundResultEntry, RoundResultRow } from "./roundResultRow";

// Negative when a is the better metric: higher EX SCORE, or lower miss count.
export function compareMetric(metric: WinMetric | string, a: number, b: number): number {
  return metric === "MISSCOUNT" ? a - b : b - a;
}

// Ranks of the entries that carry a metric: better first, ties ordered by player id; an entry with
// the same metric as the one ranked just before shares its rank, so equal values give 1, 1, 3.
export function rankByMetric(
  entries: ReadonlyArray<{ playerId: string; metricValue: number | null }>,
  metric: WinMetric | string,
): Map<string, number> {
  const ranked = entries
    .filter((entry): entry is { playerId: string; metricValue: number } => entry.metricValue !== null)
    .sort(
      (a, b) =>
        compareMetric(metric, a.metricValue, b.metricValue) || (a.playerId < b.playerId ? -1 : a.playerId > b.playerId ? 1 : 0),
    );
  const ranks = new Map<string, number>();
  let previousRank = 0;
  ranked.forEach((entry, index) => {
    const sharesRank = index > 0 && entry.metricValue === ranked[index - 1]!.metricValue;
    previousRank = sharesRank ? previousRank : index + 1;
    ranks.set(entry.playerId, previousRank);
  });
  return ranks;
}

export function pointsForRank(rank: number | null): number {
  return rank === 1 ? 2 : rank === 2 ? 1 : 0;
}

// The player ids of the better of two metrics, both on a draw, none when either is missing.
export function pairOutcome(
  metric: WinMetric | string,
  a: RoundResultEntry | undefined,
  b: RoundResultEntry | undefined,
): { decided: boolean; winners: string[] } {
  if (!a || !b || a.metricValue === null || b.metricValue === null) return { decided: false, winners: [] };
  const order = compareMetric(metric, a.metricValue, b.metricValue);
  if (order === 0) return { decided: true, winners: [a.playerId, b.playerId] };
  return { decided: true, winners: [order < 0 ? a.playerId : b.playerId] };
}

export interface RoundResultSources {
  room: RoomStateSnapshot;
  resultReady: ResultSummary | null;
  roundConfirmations: Readonly<Record<number, readonly RoundConfirmation[]>>;
  endedRoundIndices: readonly number[];
  expectedCharts: ChartLookupMap;
}

function metricOf(confirmation: RoundConfirmation | undefined): number | null {
  const value = confirmation?.metric_value;
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function rebuiltArenaRow(sources: RoundResultSources, roundIndex: number): RoundResultRow | null {
  const { room } = sources;
  const frozen = room.frozen_rounds.find((round) => round.round_index === roundIndex);
  const confirmations = sources.roundConfirmations[roundIndex] ?? [];
  if (!frozen || confirmations.length === 0) return null;
  const byPlayer = new Map(confirmations.map((entry) => [entry.player_id, entry]));
  const entries = sortMembers(room).map((member) => ({
    playerId: member.player_id,
    displayName: member.display_name,
    metricValue: metricOf(byPlayer.get(member.player_id)),
  }));
  const ranks = rankByMetric(entries, room.settings.win_metric);
  const results = entries.map((entry) => {
    const rank = ranks.get(entry.playerId) ?? null;
    return { ...entry, arenaPoints: rank === null ? null : pointsForRank(rank) };
  });
  return {
    roundIndex,
    title: frozen.display.title,
    level: frozen.display.level,
    artist: null,
    expectedKey: frozen.expected_key,
    winnerPlayerIds: results.filter((entry) => entry.arenaPoints === 2).map((entry) => entry.playerId),
    results,
  };
}

function rebuiltBplRow(sources: RoundResultSources, roundIndex: number): RoundResultRow | null {
  const { room } = sources;
  const frozen = room.frozen_rounds.find((round) => round.round_index === roundIndex);
  const confirmations = sources.roundConfirmations[roundIndex] ?? [];
  const [first, second] = sortMembers(room);
  if (!frozen || confirmations.length < 2 || !first || !second) return null;
  const results = [first, second].map((member) => ({
    playerId: member.player_id,
    displayName: member.display_name,
    metricValue: metricOf(confirmations.find((entry) => entry.player_id === member.player_id)),
    arenaPoints: null,
  }));
  // A stage with one metric missing waits for the server's summary.
  if (results.some((entry) => entry.metricValue === null)) return null;
  const outcome = pairOutcome(room.settings.win_metric, results[0], results[1]);
  return {
    roundIndex,
    title: frozen.display.title,
    level: frozen.display.level,
    artist: expectedChart(sources.expectedCharts, frozen.expected_key)?.artist ?? null,
    expectedKey: frozen.expected_key,
    winnerPlayerIds: outcome.winners.length === 1 ? outcome.winners : [],
    results,
  };
}

export function roundResults(sources: RoundResultSources): RoundResultRow[] {
  const fromSummary = summaryRounds(sources.resultReady);
  if (fromSummary.length > 0) return fromSummary;
  const rebuild = sources.room.settings.mode === "BPL" ? rebuiltBplRow : rebuiltArenaRow;
  return [...sources.endedRoundIndices]
    .sort((a, b) => a - b)
    .flatMap((roundIndex) => rebuild(sources, roundIndex) ?? []);
}
