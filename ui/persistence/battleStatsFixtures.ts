// Rooms and histories for the statistics tests and benchmarks, shaped as the session shows them.
import type { ResultSummary, RoomStateSnapshot, RoomState } from "../arena/protocol";
import { lobbySnapshot, player } from "../arena/testSnapshots";
import { emptyArchive, sortNewestFirst, type MatchGameRecord, type MatchRecord, type PlayResultRecord, type StatsArchive } from "./battleStatsModel";
import { personalBests, ratingPass } from "./battleStatsRules";

export interface RoundSpec {
  title?: string;
  // Metric value per player; a player left out has not submitted.
  metrics: Record<string, number | null>;
  // EX score per player carried in the result's source data.
  ex?: Record<string, number>;
  bp?: Record<string, number>;
  // A player's outcome without a metric (their metric is given as null).
  outcome?: Record<string, "SKIPPED" | "TIMEOUT">;
}

export interface RoomSpec {
  roomId?: string;
  players: string[];
  rounds: RoundSpec[];
  mode?: "ARENA" | "BPL";
  visibility?: "PUBLIC" | "PRIVATE";
  winMetric?: "SCORE" | "MISSCOUNT";
  // Minutes after 10:00 on 2026-12-15 at which the room's first round starts.
  startMinute?: number;
  frozenRounds?: number;
}

function at(minute: number, second = 0): string {
  const date = new Date(Date.UTC(2026, 11, 15, 10, 0, 0) + minute * 60_000 + second * 1000);
  return date.toISOString();
}

export function roomSnapshot(spec: RoomSpec, state: RoomState, extra: Partial<RoomStateSnapshot> = {}): RoomStateSnapshot {
  const start = spec.startMinute ?? 0;
  const base = lobbySnapshot();
  return lobbySnapshot({
    room_id: spec.roomId ?? "room-1",
    room_state: state,
    settings: {
      ...base.settings,
      mode: spec.mode ?? "ARENA",
      visibility: spec.visibility ?? "PUBLIC",
      win_metric: spec.winMetric ?? "SCORE",
    },
    players: spec.players.map((id, i) => player(id, i === 0 ? "HOST" : "GUEST")),
    frozen_rounds: Array.from({ length: spec.frozenRounds ?? spec.rounds.length }, (_, i) => ({
      round_index: i,
      expected_key: { play_style: "SP" as const, difficulty: "ANOTHER" as const, title_search_key: `song ${i}` },
      display: { title: spec.rounds[i]?.title ?? `Song ${i}`, level: 12 },
      started_at: at(start + i),
      soft_ttl_seconds: 180,
    })),
    created_at: at(start - 1),
    result_ready: state === "RESULT" || state === "CLOSED",
    ...extra,
  });
}

// The id of a match the recorder stored from this room: the room id and its first round's start.
export function matchIdOfSpec(spec: RoomSpec): string {
  return `${spec.roomId ?? "room-1"}@${at(spec.startMinute ?? 0)}`;
}

// A recorded id with its match's start left out, so that tests can name records by room:
// "room-1@2026-12-15T10:00:00.000Z:0:me" reads "room-1:0:me".
export function withoutMatchStart(id: string): string {
  return id.replace(/@\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z/, "");
}

// The summary's round list, as RESULT_READY carries it.
export function summaryRounds(spec: RoomSpec): Array<Record<string, unknown>> {
  const start = spec.startMinute ?? 0;
  return spec.rounds.map((round, i) => ({
    round_index: i,
    expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: (round.title ?? `Song ${i}`).toLowerCase() },
    display: { title: round.title ?? `Song ${i}`, level: 12 },
    round_started_at: at(start + i),
    results: Object.entries(round.metrics).map(([id, metric], order) => ({
      player_id: id,
      display_name: id.toUpperCase(),
      metric_value: metric,
      status: round.outcome?.[id] ?? (metric === null ? null : "PLAYED"),
      reason: null,
      submitted_at: at(start + i, 30 + order),
      submitted_by: "SELF",
      source_meta:
        round.ex?.[id] !== undefined || round.bp?.[id] !== undefined
          ? { score: round.ex?.[id], misscount: round.bp?.[id] }
          : null,
    })),
  }));
}

export function summaryOf(spec: RoomSpec, verdict: Record<string, unknown> = {}): ResultSummary {
  return {
    summary: {
      mode: spec.mode ?? "ARENA",
      win_metric: spec.winMetric ?? "SCORE",
      total_rounds: spec.rounds.length,
      completed_rounds: spec.rounds.length,
      winner_player_ids: [],
      is_draw: false,
      rating_before: null,
      rating_after: null,
      rating_delta: null,
      ...verdict,
    } as unknown as ResultSummary["summary"],
    per_player: { players: [] },
    per_round: { rounds: summaryRounds(spec) },
  };
}

// A synthetic history of `count` finished matches (half ARENA, half BPL, SP and DP) with their
// rounds and plays, rated as the recorder would rate them. For benchmarks and previews.
export function syntheticArchive(count: number, seed = 7): StatsArchive {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const titles = Array.from({ length: 40 }, (_, i) => `Chart ${String.fromCharCode(65 + (i % 26))}${i} ～ Extended Mix`);
  const matches: MatchRecord[] = [];
  const games: MatchGameRecord[] = [];
  const plays: PlayResultRecord[] = [];
  for (let m = 0; m < count; m += 1) {
    const bpl = m % 2 === 1;
    const mode = m % 5 === 4 ? "DP" : "SP";
    const type = bpl ? "BPL" : "ARENA";
    const matchId = `room-${String(m).padStart(6, "0")}`;
    const start = Date.UTC(2026, 0, 1) + m * 20 * 60_000;
    const rounds = bpl ? 3 : 2 + (m % 3);
    let points = 0;
    for (let r = 0; r < rounds; r += 1) {
      const chart = Math.floor(random() * titles.length);
      const title = titles[chart]!;
      const chartId = `${mode}::ANOTHER::${title.toLowerCase()}`;
      const mine = 1500 + Math.floor(random() * 1200);
      const theirs = 1500 + Math.floor(random() * 1200);
      const bp = Math.floor(random() * 60);
      const result = mine > theirs ? "WIN" : mine < theirs ? "LOSE" : "DRAW";
      const point = bpl ? (result === "WIN" ? 1 : result === "DRAW" ? 0.5 : 0) : result === "WIN" ? 2 : random() < 0.5 ? 1 : 0;
      points += point;
      const playedAt = new Date(start + r * 4 * 60_000).toISOString();
      const confirmed = new Date(start + r * 4 * 60_000 + 150_000).toISOString();
      games.push({
        match_game_id: `${matchId}:${r}`,
        match_id: matchId,
        played_at: playedAt,
        game_index: r,
        chart_id: chartId,
        chart_title: title,
        chart_difficulty: "ANOTHER",
        chart_level: 10 + (chart % 3),
        battle_type: type,
        play_mode: mode,
        game_result: bpl ? result : point === 2 ? "WIN" : point === 1 ? "DRAW" : "LOSE",
        round_point: point,
        my_ex_score: mine,
        my_bp: bp,
        opponent_ex_score: theirs,
        opponent_bp: Math.floor(random() * 60),
        result_confirmed_at: confirmed,
      });
      plays.push({
        play_result_id: `${matchId}:${r}:me`,
        played_at: confirmed,
        battle_type: type,
        play_mode: mode,
        chart_id: chartId,
        chart_title: title,
        chart_difficulty: "ANOTHER",
        chart_level: 10 + (chart % 3),
        my_ex_score: mine,
        my_bp: bp,
        source_match_id: matchId,
      });
    }
    const players = bpl ? 2 : 2 + (m % 3);
    const rank = bpl ? (points > rounds - points ? 1 : points < rounds - points ? 2 : 1) : 1 + Math.floor(random() * players);
    const score = bpl ? (points > rounds - points ? 1 : points < rounds - points ? 0 : 0.5) : (players - rank) / (players - 1);
    matches.push({
      match_id: matchId,
      started_at: new Date(start).toISOString(),
      ended_at: new Date(start + rounds * 4 * 60_000).toISOString(),
      battle_type: type,
      play_mode: mode,
      opponent_count: players - 1,
      opponent_id: bpl ? "rival" : null,
      opponent_name: bpl ? "RIVAL" : null,
      is_rated: true,
      is_complete: true,
      match_result: score > 0.5 ? "WIN" : score < 0.5 ? "LOSE" : "DRAW",
      match_point_total: points,
      rating_score: score,
      rating_before: null,
      rating_after: null,
      rating_delta: null,
      invalid_reason: null,
      final_rank: rank,
      display_rank: rank,
      participant_count: players,
      win_metric: m % 7 === 3 ? "MISSCOUNT" : "SCORE",
    });
  }
  const { matches: rated, series } = ratingPass(sortNewestFirst(matches));
  const playList = sortNewestFirst(plays);
  return {
    ...emptyArchive(),
    updated_at: rated[0]?.ended_at ?? null,
    matches: rated,
    match_games: sortNewestFirst(games),
    play_results: playList,
    personal_bests: personalBests(playList),
    rating_series_state: series,
  };
}
