// The results of finished rounds: the server's summary when it has per-round rows, otherwise
// rebuilt on this side from the frozen rounds and the confirmations received so far, scored by the
// server's rules.
import { scoreRound, type RoundResult } from "../matchRules";
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation } from "../protocol";
import { expectedChart } from "./chartResolution";
import { sortMembers } from "./players";
import { summaryRounds } from "./summaryReader";
import type { RoundResultEntry, RoundResultRow } from "./roundResultRow";
import type { ChartLookupMap } from "./viewModel";

export type { RoundResultEntry, RoundResultRow } from "./roundResultRow";

// A row's entries as the rules take them.
export function rowResults(results: readonly RoundResultEntry[]): RoundResult[] {
  return results.map((entry) => ({ playerId: entry.playerId, metric: entry.metricValue, sourceScore: entry.sourceScore }));
}

export interface RoundResultSources {
  room: RoomStateSnapshot;
  resultReady: ResultSummary | null;
  roundConfirmations: Readonly<Record<number, readonly RoundConfirmation[]>>;
  endedRoundIndices: readonly number[];
  expectedCharts: ChartLookupMap;
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function confirmedResult(confirmation: RoundConfirmation): RoundResult {
  return {
    playerId: confirmation.player_id,
    metric: finiteOrNull(confirmation.metric_value),
    sourceScore: finiteOrNull(confirmation.source_meta?.score),
  };
}

// One row per member in slot order, scored over every confirmation of the round (as the server
// scores it, a player who is no longer a member included); the winners are members only.
function rebuiltRow(sources: RoundResultSources, roundIndex: number): RoundResultRow | null {
  const { room } = sources;
  const bpl = room.settings.mode === "BPL";
  const frozen = room.frozen_rounds.find((round) => round.round_index === roundIndex);
  const confirmations = sources.roundConfirmations[roundIndex] ?? [];
  const members = bpl ? sortMembers(room).slice(0, 2) : sortMembers(room);
  if (!frozen || confirmations.length === 0) return null;
  const byPlayer = new Map(confirmations.map((entry) => [entry.player_id, confirmedResult(entry)]));
  // A stage is scored once both players' outcomes are here: one alone would win it.
  if (bpl && (members.length < 2 || members.some((member) => !byPlayer.has(member.player_id)))) return null;
  const score = scoreRound(room.settings.mode, room.settings.win_metric, [...byPlayer.values()]);
  const results = members.map((member): RoundResultEntry => {
    const result = byPlayer.get(member.player_id);
    return {
      playerId: member.player_id,
      displayName: member.display_name,
      metricValue: result?.metric ?? null,
      arenaPoints: bpl ? null : (score.points.get(member.player_id) ?? null),
      sourceScore: result?.sourceScore ?? null,
    };
  });
  return {
    roundIndex,
    title: frozen.display.title,
    level: frozen.display.level,
    artist: bpl ? (expectedChart(sources.expectedCharts, frozen.expected_key)?.artist ?? null) : null,
    expectedKey: frozen.expected_key,
    winnerPlayerIds: results.filter((entry) => score.winners.includes(entry.playerId)).map((entry) => entry.playerId),
    results,
  };
}

export function roundResults(sources: RoundResultSources): RoundResultRow[] {
  const fromSummary = summaryRounds(sources.resultReady);
  if (fromSummary.length > 0) return fromSummary;
  return [...sources.endedRoundIndices]
    .sort((a, b) => a - b)
    .flatMap((roundIndex) => rebuiltRow(sources, roundIndex) ?? []);
}
