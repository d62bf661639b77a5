// Small history records for the statistics screen's tests.
import type { MatchGameRecord, MatchRecord } from "../../persistence/battleStatsModel";

export function game(overrides: Partial<MatchGameRecord> & { match_game_id: string }): MatchGameRecord {
  return {
    match_id: overrides.match_game_id.split(":")[0]!,
    played_at: "2026-12-15T10:00:00.000Z",
    game_index: Number(overrides.match_game_id.split(":")[1] ?? 0),
    chart_id: "SP::ANOTHER::a",
    chart_title: "A",
    chart_difficulty: "ANOTHER",
    chart_level: 12,
    battle_type: "ARENA",
    play_mode: "SP",
    game_result: "WIN",
    round_point: 2,
    my_ex_score: 1800,
    my_bp: 5,
    opponent_ex_score: 1700,
    opponent_bp: 8,
    result_confirmed_at: "2026-12-15T10:03:00.000Z",
    ...overrides,
  };
}

export function matchRecord(overrides: Partial<MatchRecord> & { match_id: string }): MatchRecord {
  return {
    started_at: "2026-12-15T10:00:00.000Z",
    ended_at: "2026-12-15T10:10:00.000Z",
    battle_type: "ARENA",
    play_mode: "SP",
    opponent_count: 1,
    opponent_id: null,
    opponent_name: null,
    is_rated: true,
    is_complete: true,
    match_result: "WIN",
    match_point_total: 2,
    rating_score: 1,
    rating_before: 1500,
    rating_after: 1512,
    rating_delta: 12,
    invalid_reason: null,
    final_rank: 1,
    display_rank: 1,
    participant_count: 2,
    win_metric: "SCORE",
    ...overrides,
  };
}

