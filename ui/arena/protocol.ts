import type { SourceType } from "../base/sourceTypes";

// Records and message vocabulary of the arena server's room protocol (its JSON is snake case,
// except the lobby list of the HTTP API).

export type PlayStyle = "SP" | "DP";
export type Difficulty = "BEGINNER" | "NORMAL" | "HYPER" | "ANOTHER" | "LEGGENDARIA";
export type LevelFilter = "ANY" | "LV8_10" | "LV10" | "LV11" | "LV12";
export type RoomMode = "ARENA" | "BPL";
export type WinMetric = "SCORE" | "MISSCOUNT";
export type RoomState = "LOBBY" | "PICKING" | "PLAYING" | "RESULT" | "CLOSED";

export const PLAY_STYLES: readonly PlayStyle[] = ["SP", "DP"];
export const DIFFICULTIES: readonly Difficulty[] = ["BEGINNER", "NORMAL", "HYPER", "ANOTHER", "LEGGENDARIA"];

export interface ExpectedKey {
  play_style: PlayStyle;
  difficulty: Difficulty;
  title_search_key: string;
}

export interface ChartRecord {
  chart_key: string;
  play_style: PlayStyle;
  difficulty: Difficulty;
  level: number;
  title: string;
  title_qualifier: string;
  artist: string;
  genre: string | null;
  title_search_key: string;
}

// A value of one of the server's vocabularies read as text: a newer server may send one that this
// client does not know, and the lobby shows such a value as it is.
export type OpenVocabulary<T extends string> = T | (string & {});

export interface LobbyRoomSummary {
  roomId: string;
  roomName: string;
  mode: OpenVocabulary<RoomMode>;
  playStyle: OpenVocabulary<PlayStyle>;
  levelFilter: OpenVocabulary<LevelFilter>;
  winMetric: OpenVocabulary<WinMetric>;
  ownerDisplayName: string;
  hasJoinCode: boolean;
  currentPlayers: number;
  maxPlayers: number;
}

export interface LobbyResponse {
  rooms: LobbyRoomSummary[];
  serverTime: string;
}

// The server answers with the room's whole settings; the client reads only these two of them.
export interface CreateRoomResponse {
  room_id: string;
  settings: Pick<RoomSettings, "visibility" | "join_code">;
}

export interface ChartPage {
  charts: ChartRecord[];
  next_cursor: string | null;
}

export interface RoomSettings {
  visibility: "PUBLIC" | "PRIVATE";
  join_code: string | null;
  mode: RoomMode;
  win_metric: WinMetric;
  play_style: PlayStyle;
  level_filter: LevelFilter;
  room_comment: string;
  max_players: number;
}

export interface RoomPlayer {
  player_id: string;
  display_name: string;
  source: SourceType;
  connected: boolean;
  ready: boolean;
  role: "HOST" | "GUEST";
  joined_at: string;
  left_at: string | null;
  rejoin_until: string | null;
}

export interface RoomPick {
  player_id: string;
  pick_chart_key: string;
  accepted_at: string;
}

export interface FrozenRound {
  round_index: number;
  expected_key: ExpectedKey;
  display: { title: string; level: number | null };
  started_at: string | null;
  soft_ttl_seconds: number;
}

export type ConfirmationStatus = "PLAYED" | "SKIPPED" | "TIMEOUT";
export type ConfirmationReason = "UNOWNED" | "TECH" | "OTHER" | "UNMAPPED_TIMEOUT";
export type SkipReason = "UNOWNED" | "TECH" | "OTHER";

export interface RoundConfirmation {
  round_index?: number;
  player_id: string;
  status: ConfirmationStatus;
  metric_value: number | null;
  reason: ConfirmationReason | null;
  submitted_at: string;
  submitted_by: "SELF" | "HOST" | "SYSTEM";
  source_meta: Record<string, unknown> | null;
}

export interface CurrentRound {
  round_index: number;
  expected_key: ExpectedKey;
  round_started_at: string;
  soft_ttl_seconds: number;
  confirmed: RoundConfirmation[];
}

export interface RoomTimers {
  ready_check_deadline: string | null;
  picking_deadline: string | null;
  match_deadline: string | null;
  result_deadline: string | null;
}

export interface RoomStateSnapshot {
  room_id: string;
  room_state: RoomState;
  settings: RoomSettings;
  host_player_id: string;
  players: RoomPlayer[];
  picks: RoomPick[];
  frozen_rounds: FrozenRound[];
  current_round: CurrentRound | null;
  timers: RoomTimers;
  result_ready: boolean;
  created_at: string;
  closed_at: string | null;
  close_reason: string | null;
}

// The final results as the server sends them. The room view reads them leniently, so the entries
// are typed loosely here.
export interface ResultSummary {
  summary: {
    mode: RoomMode;
    win_metric: WinMetric;
    total_rounds: number;
    completed_rounds: number;
    winner_player_ids: string[];
    is_draw: boolean;
    is_rated: boolean;
    rated_block_reason: string | null;
    rating_before: number | null;
    rating_after: number | null;
    rating_delta: number | null;
  };
  per_player: { players: Array<Record<string, unknown>> };
  per_round: { rounds: Array<Record<string, unknown>> };
}

export const CLIENT_MESSAGE_TYPES = [
  "ROOM_JOIN",
  "ROOM_LEAVE",
  "READY_SET",
  "START_MATCH",
  "RETURN_TO_LOBBY",
  "PICK_SUBMIT",
  "RESULT_SUBMIT",
  "SKIP_SELF",
  "SKIP_HOST_ASSIGN",
  "FORCE_ADVANCE",
  "STATE_GET",
  "PING",
] as const;
export type ClientMessageType = (typeof CLIENT_MESSAGE_TYPES)[number];

export const SERVER_MESSAGE_TYPES = [
  "JOIN_CHALLENGE",
  "ROOM_JOIN_ACCEPTED",
  "ROOM_JOIN_REJECTED",
  "ROOM_UPDATED",
  "ROOM_CLOSED",
  "ROOM_NOTIFICATION",
  "READY_STATUS_CHANGED",
  "START_MATCH_REJECTED",
  "PICK_ACCEPTED",
  "PICK_REJECTED",
  "PICK_FROZEN",
  "ROUND_BEGIN",
  "PLAYER_ROUND_CONFIRMED",
  "ROUND_ENDED",
  "FORCE_ADVANCE_APPLIED",
  "RESULT_READY",
  "STATE_SNAPSHOT",
  "ERROR",
  "PONG",
] as const;
export type ServerMessageType = (typeof SERVER_MESSAGE_TYPES)[number];

const SERVER_TYPE_SET: ReadonlySet<string> = new Set(SERVER_MESSAGE_TYPES);

export function isServerMessageType(value: unknown): value is ServerMessageType {
  return typeof value === "string" && SERVER_TYPE_SET.has(value);
}

export interface ClientEnvelope {
  type: ClientMessageType;
  client_msg_id: string;
  room_id: string;
  player_id: string;
  payload: Record<string, unknown>;
}

// A server message as the socket passes it on: its `type` is known and its payload an object.
// The payload's fields are checked by the message's schema (./schemas) before the session store
// uses them.
export interface ServerEnvelope {
  type: ServerMessageType;
  payload: Record<string, unknown>;
  server_time?: string;
}

export function chartKeyText(key: ExpectedKey): string {
  return `${key.play_style}::${key.difficulty}::${key.title_search_key}`;
}

// Splits "{play_style}::{difficulty}::{title_search_key}"; the title may itself contain "::".
// Null when the key is unreadable.
export function parseChartKey(text: string): ExpectedKey | null {
  const [style, difficulty, ...rest] = text.split("::");
  const title = rest.join("::").trim();
  if (!PLAY_STYLES.includes(style as PlayStyle)) return null;
  if (!DIFFICULTIES.includes(difficulty as Difficulty)) return null;
  if (title === "") return null;
  return { play_style: style as PlayStyle, difficulty: difficulty as Difficulty, title_search_key: title };
}
