import { describe, expect, it } from "vitest";
import type { ServerEnvelope, ServerMessageType } from "./protocol";
import { check, checkServerMessage, resultSummarySchema, snapshotSchema } from "./schemas";
import { confirmation, lobbySnapshot, playingSnapshot, resultSummary } from "./testSnapshots";

function message(type: ServerMessageType, payload: unknown): ServerEnvelope {
  return { type, payload: payload as Record<string, unknown> };
}

const withExtras = { ...playingSnapshot(2, 2), next_feature: { any: "thing" } };

describe("room message schemas", () => {
  it.each([
    ["ROOM_JOIN_ACCEPTED", { room_state_snapshot: lobbySnapshot() }],
    ["ROOM_UPDATED", { room_state_snapshot: withExtras }],
    ["STATE_SNAPSHOT", { room_state_snapshot: playingSnapshot(4, 4) }],
    ["ROOM_JOIN_REJECTED", { reason: "ROOM_FULL" }],
    ["ROOM_CLOSED", { close_reason: null, closed_at: null, result_ready: false, event_id: "e1" }],
    ["ROOM_NOTIFICATION", { kind: "round_intro", event_id: "n1", scheduled_at: "2026-12-15T10:00:00.000Z" }],
    ["READY_STATUS_CHANGED", { player_id: "p2", ready: true }],
    ["START_MATCH_REJECTED", { reason: "NOT_ALL_PLAYERS_READY" }],
    ["PICK_ACCEPTED", { player_id: "p2", pick_chart_key: "SP::HYPER::x" }],
    ["PICK_REJECTED", { reason: "LEVEL_OUT_OF_RANGE" }],
    ["PICK_FROZEN", { frozen_rounds: [{}, {}] }],
    ["ROUND_BEGIN", { round_index: 0 }],
    ["PLAYER_ROUND_CONFIRMED", { ...confirmation(1, "p2", 0), source_meta: null, reason: "TECH", status: "SKIPPED" }],
    ["ROUND_ENDED", { round_index: 255 }],
    ["FORCE_ADVANCE_APPLIED", { timed_out_players: [] }],
    ["RESULT_READY", resultSummary()],
    ["ERROR", { code: "NOT_HOST", message: "Only the host can start." }],
  ] as const)("passes a good %s and keeps keys it does not know", (type, payload) => {
    const checked = checkServerMessage(message(type, { ...payload, added_later: 1 }));
    expect(checked.ok).toBe(true);
    if (checked.ok) expect(checked.value.payload).toEqual({ ...payload, added_later: 1 });
  });

  const snapshot = lobbySnapshot();
  it.each([
    ["a snapshot that is null", "ROOM_UPDATED", { room_state_snapshot: null }, "room_state_snapshot: Invalid type: Expected Object but received null"],
    ["a snapshot that is missing", "STATE_SNAPSHOT", {}, 'room_state_snapshot: Invalid key: Expected "room_state_snapshot" but received undefined'],
    [
      "a room state outside the vocabulary",
      "ROOM_UPDATED",
      { room_state_snapshot: { ...snapshot, room_state: "PAUSED" } },
      'room_state_snapshot.room_state: Invalid type: Expected ("LOBBY" | "PICKING" | "PLAYING" | "RESULT" | "CLOSED") but received "PAUSED"',
    ],
    [
      "a ready flag given as text",
      "ROOM_JOIN_ACCEPTED",
      { room_state_snapshot: { ...snapshot, players: [{ ...snapshot.players[0], ready: "true" }] } },
      'room_state_snapshot.players.0.ready: Invalid type: Expected boolean but received "true"',
    ],
    [
      "players that are not a list",
      "ROOM_UPDATED",
      { room_state_snapshot: { ...snapshot, players: { p1: {} } } },
      "room_state_snapshot.players: Invalid type: Expected Array but received Object",
    ],
    [
      "a capacity of a million",
      "ROOM_UPDATED",
      { room_state_snapshot: { ...snapshot, settings: { ...snapshot.settings, max_players: 1e6 } } },
      "room_state_snapshot.settings.max_players: Invalid value: Expected <=4 but received 1000000",
    ],
    [
      "a round window beyond the date range",
      "ROOM_UPDATED",
      {
        room_state_snapshot: {
          ...playingSnapshot(2, 1),
          current_round: { ...playingSnapshot(2, 1).current_round, soft_ttl_seconds: 1e300 },
        },
      },
      "room_state_snapshot.current_round.soft_ttl_seconds: Invalid value: Expected <=86400 but received 1e+300",
    ],
    ["a negative round", "ROUND_ENDED", { round_index: -1 }, "round_index: Invalid value: Expected >=0 but received -1"],
    ["a huge round", "ROUND_BEGIN", { round_index: 1e9 }, "round_index: Invalid value: Expected <=255 but received 1000000000"],
    ["a fractional round", "ROUND_ENDED", { round_index: 0.5 }, "round_index: Invalid integer: Received 0.5"],
    [
      "a metric given as text",
      "PLAYER_ROUND_CONFIRMED",
      { ...confirmation(0, "p1", 1), metric_value: "1800" },
      'metric_value: Invalid type: Expected number but received "1800"',
    ],
    [
      "a negative metric",
      "PLAYER_ROUND_CONFIRMED",
      { ...confirmation(0, "p1", 1), metric_value: -3 },
      "metric_value: Invalid value: Expected >=0 but received -3",
    ],
    [
      "a confirmation without its round",
      "PLAYER_ROUND_CONFIRMED",
      { ...confirmation(0, "p1", 1), round_index: undefined },
      "round_index: Invalid type: Expected number but received undefined",
    ],
    ["a reason that is not text", "ROOM_JOIN_REJECTED", { reason: 7 }, "reason: Invalid type: Expected string but received 7"],
    [
      "a close without its event id",
      "ROOM_CLOSED",
      { close_reason: "HOST_ABORTED", closed_at: null, result_ready: false },
      'event_id: Invalid key: Expected "event_id" but received undefined',
    ],
    ["an error without its message", "ERROR", { code: "NOT_HOST" }, 'message: Invalid key: Expected "message" but received undefined'],
    ["a summary that is null", "RESULT_READY", { summary: null }, "summary: Invalid type: Expected Object but received null"],
    [
      "a summary without its round count",
      "RESULT_READY",
      { ...resultSummary(), summary: { ...resultSummary().summary, total_rounds: undefined } },
      "summary.total_rounds: Invalid type: Expected number but received undefined",
    ],
    ["a frozen list that is not a list", "PICK_FROZEN", { frozen_rounds: 3 }, "frozen_rounds: Invalid type: Expected Array but received 3"],
  ] as const)("refuses %s with the place and kind of the fault", (_case, type, payload, issue) => {
    expect(checkServerMessage(message(type, payload))).toEqual({ ok: false, issue });
  });
});

describe("result summary", () => {
  it("reads the entries leniently, as the room view does", () => {
    const sent = {
      summary: {
        ...resultSummary().summary,
        winner_player_ids: ["p1", 7, null, "p2"],
        rated_block_reason: 5,
        rating_before: "1500",
        rating_after: null,
        rating_delta: 12,
      },
      per_player: { players: [{ player_id: "p1" }, "p2", null, [1], { player_id: "p3" }], note: "kept" },
      per_round: "unreadable",
    };
    const checked = check(resultSummarySchema, sent);
    expect(checked).toEqual({
      ok: true,
      value: {
        summary: {
          ...resultSummary().summary,
          winner_player_ids: ["p1", "p2"],
          rated_block_reason: null,
          rating_before: null,
          rating_after: null,
          rating_delta: 12,
        },
        per_player: { players: [{ player_id: "p1" }, { player_id: "p3" }], note: "kept" },
        per_round: { rounds: [] },
      },
    });
  });
});

describe("check", () => {
  it.each([undefined, null, 0, "text", [], () => 1, Symbol("s"), { room_id: 1 }])(
    "answers a fault for %s instead of throwing",
    (value) => {
      const checked = check(snapshotSchema, value);
      expect(checked.ok).toBe(false);
      if (!checked.ok) expect(checked.issue).not.toBe("");
    },
  );
});
