// Texts the room screens show for charts, settings and figures.
import type { ExpectedKey, LevelFilter, RoomSettings, WinMetric } from "../protocol";
import type { DifficultyLetter } from "./viewModel";

// Shown wherever a chart's artist is missing or blank.
export const FALLBACK_ARTIST = "beatmania IIDX";

const LETTERS: Readonly<Record<string, Exclude<DifficultyLetter, "-">>> = {
  BEGINNER: "B",
  NORMAL: "N",
  HYPER: "H",
  ANOTHER: "A",
  LEGGENDARIA: "L",
};

const NAMES: Readonly<Record<string, string>> = {
  B: "BEGINNER",
  N: "NORMAL",
  H: "HYPER",
  A: "ANOTHER",
  L: "LEGGENDARIA",
};

export function difficultyLetter(difficulty: string | null | undefined): DifficultyLetter {
  return (difficulty != null && LETTERS[difficulty]) || "-";
}

// A letter back to its full name; an unrecognised value stays as it is, nothing reads "-".
export function difficultyName(value: string | null | undefined): string {
  if (value == null || value === "" || value === "-") return "-";
  return NAMES[value] ?? value;
}

// "{title_search_key}({play_style}{letter})", e.g. stargaze(SPA); SP when the style is missing.
export function displayKey(key: Pick<ExpectedKey, "title_search_key" | "difficulty"> & { play_style?: string | null }): string {
  return `${key.title_search_key}(${key.play_style || "SP"}${difficultyLetter(key.difficulty)})`;
}

export function artistOrFallback(artist: string | null | undefined): string {
  return typeof artist === "string" && artist.trim() !== "" ? artist : FALLBACK_ARTIST;
}

export function metricLabel(metric: WinMetric | string): "EX SCORE" | "MISS COUNT" {
  return metric === "MISSCOUNT" ? "MISS COUNT" : "EX SCORE";
}

const LEVEL_LABELS: Readonly<Record<string, string>> = {
  LV8_10: "Lv8-10",
  LV10: "Lv10",
  LV11: "Lv11",
  LV12: "Lv12",
};

export function levelLabel(filter: LevelFilter | string): string {
  return LEVEL_LABELS[filter] ?? "NO LIMIT";
}

export function battleModeLabel(settings: Pick<RoomSettings, "play_style" | "level_filter">): string {
  return `${settings.play_style} / ${levelLabel(settings.level_filter)}`;
}

export function modeLabel(mode: string): string {
  return mode === "BPL" ? "BPL (3 STAGE)" : "ARENA";
}

// The room's display name: its comment, or the mode and play style when the comment is blank.
export function roomName(settings: Pick<RoomSettings, "room_comment" | "mode" | "play_style">): string {
  const comment = typeof settings.room_comment === "string" ? settings.room_comment.trim() : "";
  return comment !== "" ? comment : `${modeLabel(settings.mode)} ${settings.play_style}`;
}

// English ordinal of a rank: 1st 2nd 3rd 4th … 11th 12th 13th … 21st 22nd 23rd.
export function ordinal(rank: number | null): string {
  if (rank === null || !Number.isInteger(rank)) return "-";
  const lastTwo = Math.abs(rank) % 100;
  const last = Math.abs(rank) % 10;
  if (lastTwo >= 11 && lastTwo <= 13) return `${rank}th`;
  if (last === 1) return `${rank}st`;
  if (last === 2) return `${rank}nd`;
  if (last === 3) return `${rank}rd`;
  return `${rank}th`;
}

// The BPL playing view's stage heading: 1st, 2nd and "rd" for every later stage.
export function stageOrdinal(roundNumber: number): string {
  const suffix = roundNumber === 1 ? "st" : roundNumber === 2 ? "nd" : "rd";
  return `${roundNumber}${suffix} STAGE`;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

// "{h}H {mm}M {ss}S" from one hour on, "{m}M {ss}S" below, "-" without a value.
export function durationText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return "-";
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}H ${twoDigits(m)}M ${twoDigits(s)}S` : `${m}M ${twoDigits(s)}S`;
}

export function closeReasonLabel(closeReason: string | null): string {
  return closeReason ?? "ALL_ROUNDS_COMPLETED";
}
