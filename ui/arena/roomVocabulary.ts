// Limits, vocabularies and display labels of rooms as the UI shows and edits them, and the join
// code rules shared by every join code field.
import type { LobbyRoomSummary } from "./apiClient";
import type { LevelFilter, RoomMode, RoomSettings, WinMetric } from "./protocol";

export { PLAY_STYLES } from "./protocol";

export type Visibility = RoomSettings["visibility"];

export const JOIN_CODE_LENGTH = 8;
// A to Z without I and O, digits 2 to 9: no pair of characters that read alike.
export const JOIN_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const ROOM_COMMENT_MAX_LENGTH = 80;

export const PLAYER_COUNTS: readonly number[] = [2, 3, 4];
export const VISIBILITIES: readonly Visibility[] = ["PUBLIC", "PRIVATE"];
export const ROOM_MODES: readonly RoomMode[] = ["ARENA", "BPL"];
export const WIN_METRICS: readonly WinMetric[] = ["SCORE", "MISSCOUNT"];
export const LEVEL_FILTERS: readonly LevelFilter[] = ["ANY", "LV8_10", "LV10", "LV11", "LV12"];

export const MODE_LABELS: Readonly<Record<RoomMode, string>> = {
  ARENA: "ARENA",
  BPL: "BPL (3 STAGE)",
};

export const WIN_METRIC_LABELS: Readonly<Record<WinMetric, string>> = {
  SCORE: "SCORE (EX SCORE)",
  MISSCOUNT: "MISSCOUNT (BP)",
};

export const LEVEL_FILTER_LABELS: Readonly<Record<LevelFilter, string>> = {
  ANY: "制限なし",
  LV8_10: "Lv8～10",
  LV10: "Lv10",
  LV11: "Lv11",
  LV12: "Lv12",
};

export const JOIN_CODE_LENGTH_ERROR = `${JOIN_CODE_LENGTH} 文字で入力してください`;
export const JOIN_CODE_CHARACTER_ERROR = "A-Z / 2-9 を使用してください（I/O/0/1 を除く）";

// Labels of values that may come from a server newer than this client fall back to the value.
export function modeLabel(mode: string): string {
  return MODE_LABELS[mode as RoomMode] ?? mode;
}

export function winMetricLabel(metric: string): string {
  return WIN_METRIC_LABELS[metric as WinMetric] ?? metric;
}

export function levelFilterLabel(filter: string): string {
  return LEVEL_FILTER_LABELS[filter as LevelFilter] ?? filter;
}

// The room's name when it has one, otherwise its mode label and play style ("BPL (3 STAGE) DP").
export function roomDisplayName(room: Pick<LobbyRoomSummary, "roomName" | "mode" | "playStyle">): string {
  const name = typeof room.roomName === "string" ? room.roomName.trim() : "";
  return name !== "" ? name : `${modeLabel(room.mode)} ${room.playStyle}`;
}

// Applied to every keystroke of a join code field: codes are read out and pasted with blanks and
// in any letter case, and only the upper-case form without blanks is ever sent.
export function normalizeJoinCode(text: string): string {
  return text.replace(/\s+/gu, "").toUpperCase();
}

// Null when the code may be used (an empty code means "no code"), else the text to show.
export function joinCodeError(code: string): string | null {
  if (code === "") return null;
  const characters = [...code];
  if (characters.length !== JOIN_CODE_LENGTH) return JOIN_CODE_LENGTH_ERROR;
  if (characters.some((character) => !JOIN_CODE_ALPHABET.includes(character))) return JOIN_CODE_CHARACTER_ERROR;
  return null;
}
