// Room snapshots for tests and benchmarks, shaped as the arena server sends them.
import type { ResultSummary, RoomPlayer, RoomStateSnapshot, RoundConfirmation } from "./protocol";

export function player(id: string, role: "HOST" | "GUEST" = "GUEST"): RoomPlayer {
  return {
    player_id: id,
    display_name: id.toUpperCase().slice(0, 6),
    source: "inf_daken_counter",
    connected: true,
    ready: role === "HOST",
    role,
    joined_at: "2026-12-15T10:00:00.000Z",
    left_at: null,
    rejoin_until: null,
  };
}

export function lobbySnapshot(overrides: Partial<RoomStateSnapshot> = {}): RoomStateSnapshot {
  return {
    room_id: "room-1",
    room_state: "LOBBY",
    settings: {
      visibility: "PUBLIC",
      join_code: null,
      mode: "ARENA",
      win_metric: "SCORE",
      play_style: "SP",
      level_filter: "ANY",
      room_comment: "test room",
      max_players: 4,
    },
    host_player_id: "p1",
    players: [player("p1", "HOST"), player("p2")],
    picks: [],
    frozen_rounds: [],
    current_round: null,
    timers: { ready_check_deadline: null, picking_deadline: null, match_deadline: null, result_deadline: null },
    result_ready: false,
    created_at: "2026-12-15T10:00:00.000Z",
    closed_at: null,
    close_reason: null,
    ...overrides,
  };
}

export function confirmation(roundIndex: number, playerId: string, metric: number): RoundConfirmation {
  return {
    round_index: roundIndex,
    player_id: playerId,
    status: "PLAYED",
    metric_value: metric,
    reason: null,
    submitted_at: "2026-12-15T10:05:00.000Z",
    submitted_by: "SELF",
    source_meta: { source: "inf_daken_counter" },
  };
}

// A match in play: `players` members, `rounds` frozen rounds, the last one current with every
// earlier round confirmed by everybody.
export function playingSnapshot(players = 4, rounds = 4): RoomStateSnapshot {
  const ids = Array.from({ length: players }, (_, i) => `p${i + 1}`);
  const key = (i: number) => ({ play_style: "SP" as const, difficulty: "ANOTHER" as const, title_search_key: `song ${i}` });
  return lobbySnapshot({
    room_state: "PLAYING",
    players: ids.map((id, i) => player(id, i === 0 ? "HOST" : "GUEST")),
    picks: ids.map((id, i) => ({
      player_id: id,
      pick_chart_key: `SP::ANOTHER::song ${i}`,
      accepted_at: "2026-12-15T10:01:00.000Z",
    })),
    frozen_rounds: Array.from({ length: rounds }, (_, i) => ({
      round_index: i,
      expected_key: key(i),
      display: { title: `Song ${i}`, level: 12 },
      started_at: `2026-12-15T10:0${2 + i}:00.000Z`,
      soft_ttl_seconds: 180,
    })),
    current_round: {
      round_index: rounds - 1,
      expected_key: key(rounds - 1),
      round_started_at: "2026-12-15T10:05:00.000Z",
      soft_ttl_seconds: 180,
      confirmed: ids.slice(0, 2).map((id, i) => confirmation(rounds - 1, id, 1800 + i)),
    },
    timers: {
      ready_check_deadline: null,
      picking_deadline: null,
      match_deadline: "2026-12-15T11:00:00.000Z",
      result_deadline: null,
    },
  });
}

// The final results of a two-player ARENA match as RESULT_READY carries them.
export function resultSummary(overrides: Partial<ResultSummary["summary"]> = {}): ResultSummary {
  return {
    summary: {
      mode: "ARENA",
      win_metric: "SCORE",
      total_rounds: 2,
      completed_rounds: 2,
      winner_player_ids: ["p1"],
      is_draw: false,
      is_rated: true,
      rated_block_reason: null,
      rating_before: 1500,
      rating_after: 1512,
      rating_delta: 12,
      ...overrides,
    },
    per_player: {
      players: [
        { player_id: "p1", display_name: "P1", total_points: 4, total_ex_score: 3600, round_wins: 2, last_confirmed_at: null },
        { player_id: "p2", display_name: "P2", total_points: 2, total_ex_score: 3400, round_wins: 0, last_confirmed_at: null },
      ],
    },
    per_round: { rounds: [] },
  };
}
