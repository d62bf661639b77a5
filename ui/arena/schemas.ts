// The checks every answer of the arena server passes before a store or screen uses it: one small
// schema per HTTP answer and per room message. Keys this client does not know pass untouched (a
// newer server may add some); every field the records declare must have its declared type, and
// numbers that index, count or time something are held to what the views can handle. The result
// summary is read leniently, as the room view reads it: its per-player and per-round entries are
// only kept when they are objects, and its rating figures read as null unless they are finite.
// A checked record is rebuilt key by key in the order its schema lists them, which is the order
// the server writes them, so that records compared as text read the same as the server's.
import * as v from "valibot";
import type { CreateRoomResponse, LobbyResponse, LobbyRoomSummary } from "./protocol";
import { SOURCE_TYPES } from "../base/sourceTypes";
import {
  DIFFICULTIES,
  PLAY_STYLES,
  type ChartPage,
  type ChartRecord,
  type CurrentRound,
  type ExpectedKey,
  type FrozenRound,
  type ResultSummary,
  type RoomPick,
  type RoomPlayer,
  type RoomSettings,
  type RoomStateSnapshot,
  type RoomTimers,
  type RoundConfirmation,
  type ServerEnvelope,
  type ServerMessageType,
} from "./protocol";

// Ties a schema to the record it produces, so that the two cannot drift apart.
function producing<T>() {
  return <S extends v.GenericSchema<unknown, T>>(schema: S): S => schema;
}

// A match has a handful of rounds; an index beyond this is a corrupt message, and views that lay
// out one slot per round must never be asked for millions of them.
export const MAX_ROUND_INDEX = 255;
// Longer than any round window a room uses; keeps deadline arithmetic inside the date range.
export const MAX_SOFT_TTL_SECONDS = 86_400;

const text = v.string();
const textOrNull = v.nullable(v.string());
const flag = v.boolean();
const count = v.pipe(v.number(), v.safeInteger(), v.minValue(0));
const roundIndex = v.pipe(v.number(), v.integer(), v.minValue(0), v.maxValue(MAX_ROUND_INDEX));
const chartLevel = v.pipe(v.number(), v.integer(), v.minValue(1), v.maxValue(12));
const record = v.record(v.string(), v.unknown());

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const playStyle = v.picklist(PLAY_STYLES);
const difficulty = v.picklist(DIFFICULTIES);
const roomMode = v.picklist(["ARENA", "BPL"] as const);
const winMetric = v.picklist(["SCORE", "MISSCOUNT"] as const);
const levelFilter = v.picklist(["ANY", "LV8_10", "LV10", "LV11", "LV12"] as const);

// ---- HTTP answers ----------------------------------------------------------------------------

// Any JSON value: for answers that are not read.
export const anyJson = v.unknown();

// The lobby shows a mode, play style or level it does not know as the value itself, so these are
// only required to be text.
const lobbyRoom = producing<LobbyRoomSummary>()(
  v.looseObject({
    roomId: text,
    roomName: text,
    mode: text,
    playStyle: text,
    levelFilter: text,
    winMetric: text,
    ownerDisplayName: text,
    hasJoinCode: flag,
    currentPlayers: count,
    maxPlayers: count,
  }),
);

export const lobbyResponseSchema = producing<LobbyResponse>()(
  v.looseObject({ rooms: v.array(lobbyRoom), serverTime: text }),
);

// The lobby reads only the room id and, for its own join, the visibility and join code.
export const createRoomResponseSchema = producing<CreateRoomResponse>()(
  v.looseObject({
    room_id: v.pipe(v.string(), v.minLength(1)),
    settings: v.looseObject({ visibility: v.picklist(["PUBLIC", "PRIVATE"] as const), join_code: textOrNull }),
  }),
);

const chartRecord = producing<ChartRecord>()(
  v.looseObject({
    chart_key: text,
    play_style: playStyle,
    difficulty,
    level: chartLevel,
    title: text,
    title_qualifier: text,
    artist: text,
    genre: textOrNull,
    title_search_key: text,
  }),
);

export const chartPageSchema = producing<ChartPage>()(
  v.looseObject({ charts: v.array(chartRecord), next_cursor: textOrNull }),
);

// ---- room records ----------------------------------------------------------------------------

const expectedKey = producing<ExpectedKey>()(
  v.looseObject({ play_style: playStyle, difficulty, title_search_key: text }),
);

const roomSettings = producing<RoomSettings>()(
  v.looseObject({
    visibility: v.picklist(["PUBLIC", "PRIVATE"] as const),
    join_code: textOrNull,
    mode: roomMode,
    win_metric: winMetric,
    play_style: playStyle,
    level_filter: levelFilter,
    room_comment: text,
    max_players: v.pipe(v.number(), v.integer(), v.minValue(2), v.maxValue(4)),
  }),
);

const roomPlayer = producing<RoomPlayer>()(
  v.looseObject({
    player_id: text,
    display_name: text,
    source: v.picklist(SOURCE_TYPES),
    connected: flag,
    ready: flag,
    role: v.picklist(["HOST", "GUEST"] as const),
    joined_at: text,
    left_at: textOrNull,
    rejoin_until: textOrNull,
  }),
);

const roomPick = producing<RoomPick>()(
  v.looseObject({ player_id: text, pick_chart_key: text, accepted_at: text }),
);

const frozenRound = producing<FrozenRound>()(
  v.looseObject({
    round_index: roundIndex,
    expected_key: expectedKey,
    display: v.looseObject({ title: text, level: v.nullable(count) }),
    started_at: textOrNull,
    soft_ttl_seconds: v.pipe(v.number(), v.integer(), v.minValue(0), v.maxValue(MAX_SOFT_TTL_SECONDS)),
  }),
);

const confirmationEntries = {
  player_id: text,
  status: v.picklist(["PLAYED", "SKIPPED", "TIMEOUT"] as const),
  metric_value: v.nullable(count),
  reason: v.nullable(v.picklist(["UNOWNED", "TECH", "OTHER", "UNMAPPED_TIMEOUT"] as const)),
  submitted_at: text,
  submitted_by: v.picklist(["SELF", "HOST", "SYSTEM"] as const),
  source_meta: v.nullable(record),
};

// Inside a snapshot's current round the round index may be left out.
const roundConfirmation = producing<RoundConfirmation>()(
  v.looseObject({ round_index: v.optional(roundIndex), ...confirmationEntries }),
);

const currentRound = producing<CurrentRound>()(
  v.looseObject({
    round_index: roundIndex,
    expected_key: expectedKey,
    round_started_at: text,
    soft_ttl_seconds: v.pipe(v.number(), v.integer(), v.minValue(0), v.maxValue(MAX_SOFT_TTL_SECONDS)),
    confirmed: v.array(roundConfirmation),
  }),
);

const roomTimers = producing<RoomTimers>()(
  v.looseObject({
    ready_check_deadline: textOrNull,
    picking_deadline: textOrNull,
    match_deadline: textOrNull,
    result_deadline: textOrNull,
  }),
);

export const snapshotSchema = producing<RoomStateSnapshot>()(
  v.looseObject({
    room_id: text,
    room_state: v.picklist(["LOBBY", "PICKING", "PLAYING", "RESULT", "CLOSED"] as const),
    settings: roomSettings,
    host_player_id: text,
    players: v.array(roomPlayer),
    picks: v.array(roomPick),
    frozen_rounds: v.array(frozenRound),
    current_round: v.nullable(currentRound),
    timers: roomTimers,
    result_ready: flag,
    created_at: text,
    closed_at: textOrNull,
    close_reason: textOrNull,
  }),
);

const lenientNumber = v.pipe(
  v.unknown(),
  v.transform((value): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null)),
);

// A missing or malformed list reads as empty; entries that are not objects are dropped.
function lenientEntries<K extends string>(listKey: K) {
  return v.pipe(
    v.unknown(),
    v.transform((value) => {
      const holder = isRecord(value) ? value : {};
      const list = holder[listKey];
      const entries = Array.isArray(list) ? list.filter(isRecord) : [];
      // A computed key loses its name in the type; the object does have it.
      return { ...holder, [listKey]: entries } as Record<string, unknown> & Record<K, Array<Record<string, unknown>>>;
    }),
  );
}

export const resultSummarySchema = producing<ResultSummary>()(
  v.looseObject({
    summary: v.looseObject({
      mode: roomMode,
      win_metric: winMetric,
      total_rounds: count,
      completed_rounds: count,
      winner_player_ids: v.pipe(
        v.unknown(),
        v.transform((value): string[] =>
          Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [],
        ),
      ),
      is_draw: flag,
      is_rated: flag,
      rated_block_reason: v.fallback(textOrNull, null),
      rating_before: lenientNumber,
      rating_after: lenientNumber,
      rating_delta: lenientNumber,
    }),
    per_player: lenientEntries("players"),
    per_round: lenientEntries("rounds"),
  }),
);

// ---- room messages ---------------------------------------------------------------------------

const snapshotPayload = v.looseObject({ room_state_snapshot: snapshotSchema });
const reasonPayload = v.looseObject({ reason: text });
const roundPayload = v.looseObject({ round_index: roundIndex });

// The seat's secret comes with the accepted join only; the session keeps it for its rejoins.
const joinAcceptedPayload = v.looseObject({
  room_state_snapshot: snapshotSchema,
  member_token: v.optional(v.pipe(v.string(), v.minLength(1), v.maxLength(256))),
});

const payloadSchemas = {
  ROOM_JOIN_ACCEPTED: joinAcceptedPayload,
  ROOM_JOIN_REJECTED: reasonPayload,
  ROOM_UPDATED: snapshotPayload,
  ROOM_CLOSED: v.looseObject({ close_reason: textOrNull, closed_at: textOrNull, result_ready: flag, event_id: text }),
  ROOM_NOTIFICATION: v.looseObject({ kind: text, event_id: text, scheduled_at: text }),
  READY_STATUS_CHANGED: v.looseObject({ player_id: text, ready: flag }),
  START_MATCH_REJECTED: reasonPayload,
  PICK_ACCEPTED: v.looseObject({ player_id: text, pick_chart_key: text }),
  PICK_REJECTED: reasonPayload,
  PICK_FROZEN: v.looseObject({ frozen_rounds: v.array(v.unknown()) }),
  ROUND_BEGIN: roundPayload,
  PLAYER_ROUND_CONFIRMED: v.looseObject({ round_index: roundIndex, ...confirmationEntries }),
  ROUND_ENDED: roundPayload,
  FORCE_ADVANCE_APPLIED: v.looseObject({ timed_out_players: v.array(v.unknown()) }),
  RESULT_READY: resultSummarySchema,
  STATE_SNAPSHOT: snapshotPayload,
  ERROR: v.looseObject({ code: text, message: text }),
} satisfies Record<Exclude<ServerMessageType, "PONG" | "JOIN_CHALLENGE">, v.GenericSchema<unknown, unknown>>;

type PayloadSchemas = typeof payloadSchemas;

// A room message whose payload passed its schema, typed by its message type.
export type ServerMessage = {
  [K in keyof PayloadSchemas]: { type: K; payload: v.InferOutput<PayloadSchemas[K]>; server_time?: string };
}[keyof PayloadSchemas];

export type Checked<T> = { ok: true; value: T } | { ok: false; issue: string };

// The first fault found, as "where: what" ("rooms.0.maxPlayers: Invalid type: ...").
function describeIssue(issues: readonly v.BaseIssue<unknown>[]): string {
  const issue = issues[0];
  if (issue === undefined) return "unreadable value";
  const path = v.getDotPath(issue);
  return path ? `${path}: ${issue.message}` : issue.message;
}

// Never throws: a value that fails its schema comes back as the text of its first fault.
export function check<S extends v.GenericSchema<unknown, unknown>>(schema: S, value: unknown): Checked<v.InferOutput<S>> {
  const result = v.safeParse(schema, value, { abortEarly: true });
  return result.success ? { ok: true, value: result.output } : { ok: false, issue: describeIssue(result.issues) };
}

export function checkServerMessage(message: ServerEnvelope): Checked<ServerMessage> {
  // Both are the connection's own business (roomSocket), not the room's.
  if (message.type === "PONG" || message.type === "JOIN_CHALLENGE") return { ok: false, issue: `${message.type} carries no room message` };
  const payload = check(payloadSchemas[message.type] as v.GenericSchema<unknown, unknown>, message.payload);
  if (!payload.ok) return payload;
  return {
    ok: true,
    value: {
      type: message.type,
      payload: payload.value,
      ...(message.server_time !== undefined ? { server_time: message.server_time } : {}),
    } as ServerMessage,
  };
}
