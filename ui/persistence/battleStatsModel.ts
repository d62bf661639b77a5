// The records of the local match history and how a stored history document is read back.

export const STATS_KEY = "corvana.client.stats.v1";
export const STATS_SCHEMA_VERSION = 1;

export type PlayMode = "SP" | "DP";
export type GameResult = "WIN" | "LOSE" | "DRAW";
export type StatsWinMetric = "SCORE" | "MISSCOUNT";

export interface PlayResultRecord {
  play_result_id: string;
  played_at: string;
  battle_type: string;
  play_mode: PlayMode;
  chart_id: string;
  chart_title: string;
  chart_difficulty: string;
  chart_level: number | null;
  my_ex_score: number | null;
  my_bp: number | null;
  source_match_id: string;
}

export interface MatchGameRecord {
  match_game_id: string;
  match_id: string;
  played_at: string;
  game_index: number;
  chart_id: string;
  chart_title: string;
  chart_difficulty: string;
  chart_level: number | null;
  battle_type: string;
  play_mode: PlayMode;
  game_result: GameResult;
  round_point: number;
  my_ex_score: number | null;
  my_bp: number | null;
  opponent_ex_score: number | null;
  opponent_bp: number | null;
  result_confirmed_at: string;
}

export interface MatchRecord {
  match_id: string;
  started_at: string;
  ended_at: string;
  battle_type: string;
  play_mode: PlayMode;
  opponent_count: number;
  opponent_id: string | null;
  opponent_name: string | null;
  is_rated: boolean;
  is_complete: boolean;
  match_result: GameResult;
  match_point_total: number;
  rating_score: number | null;
  rating_before: number | null;
  rating_after: number | null;
  rating_delta: number | null;
  invalid_reason: string | null;
  final_rank: number | null;
  display_rank: number | null;
  participant_count: number;
  win_metric: StatsWinMetric;
}

export interface PersonalBestRecord {
  chart_id: string;
  play_mode: PlayMode;
  chart_title: string;
  chart_difficulty: string;
  chart_level: number | null;
  best_ex_score: number | null;
  best_bp: number | null;
  best_played_at: string;
  source_play_result_id: string;
}

export interface StatsArchive {
  schema_version: number;
  updated_at: string | null;
  matches: MatchRecord[];
  match_games: MatchGameRecord[];
  play_results: PlayResultRecord[];
  personal_bests: PersonalBestRecord[];
  rating_series_state: Record<string, number>;
}

export function emptyArchive(): StatsArchive {
  return {
    schema_version: STATS_SCHEMA_VERSION,
    updated_at: null,
    matches: [],
    match_games: [],
    play_results: [],
    personal_bests: [],
    rating_series_state: {},
  };
}

// Newest first: by end (or play) time as plain ISO text, ties by id, both descending.
function orderTime(record: { ended_at?: string; played_at?: string }): string {
  return record.ended_at ?? record.played_at ?? "";
}

function orderId(record: { match_id?: string; match_game_id?: string; play_result_id?: string }): string {
  if ("match_game_id" in record && record.match_game_id !== undefined) return record.match_game_id;
  if ("play_result_id" in record && record.play_result_id !== undefined) return record.play_result_id;
  return record.match_id ?? "";
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareNewestFirst<T extends object>(a: T, b: T): number {
  const ra = a as { ended_at?: string; played_at?: string; match_id?: string };
  const rb = b as { ended_at?: string; played_at?: string; match_id?: string };
  return compareText(orderTime(rb), orderTime(ra)) || compareText(orderId(rb), orderId(ra));
}

export function sortNewestFirst<T extends object>(records: readonly T[]): T[] {
  // A stored list is already in order: checking that is far cheaper than sorting it again.
  for (let i = 1; i < records.length; i += 1) {
    if (compareNewestFirst(records[i - 1]!, records[i]!) > 0) return [...records].sort(compareNewestFirst);
  }
  return [...records];
}

// ---- reading a stored document ----------------------------------------------------------------

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
const isString = (v: unknown): v is string => typeof v === "string";
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNullableNumber = (v: unknown) => v === null || isFiniteNumber(v);
const isNullableString = (v: unknown) => v === null || isString(v);
const isPlayMode = (v: unknown) => v === "SP" || v === "DP";
const isGameResult = (v: unknown) => v === "WIN" || v === "LOSE" || v === "DRAW";

type Check = (value: unknown) => boolean;

// A record's fields checked and copied in one pass (a history holds tens of thousands of them),
// or null when a field does not conform.
function conformingCopy(value: unknown, fields: ReadonlyArray<readonly [string, Check]>): Rec | null {
  if (!isRecord(value)) return null;
  const copy: Rec = {};
  for (const [field, check] of fields) {
    const fieldValue = value[field];
    if (!check(fieldValue)) return null;
    copy[field] = fieldValue;
  }
  return copy;
}

// The same for a record stored as its values: each field's value at its column (-1: missing).
function conformingRow(row: readonly unknown[], columns: ReadonlyArray<readonly [string, Check, number]>): Rec | null {
  const copy: Rec = {};
  for (const [field, check, column] of columns) {
    if (column < 0) return null;
    const fieldValue = row[column];
    if (!check(fieldValue)) return null;
    copy[field] = fieldValue;
  }
  return copy;
}

// The records of a slice written by field, each checked and copied, or null where a field does not
// conform. Checked a column at a time: one check over a column of values of one kind, and a column
// of texts checked once per distinct text (most of a history's texts repeat).
function conformingColumns(
  slice: { fields: readonly string[]; count: number; columns: readonly StoredColumn[] },
  fields: ReadonlyArray<readonly [string, Check]>,
): Array<Rec | null> {
  const { count } = slice;
  const failed = new Uint8Array(count);
  const values: Array<readonly unknown[]> = [];
  for (const [field, check] of fields) {
    const index = slice.fields.indexOf(field);
    // A field the slice lacks fails every record, as a record without it would.
    if (index < 0) return new Array<null>(count).fill(null);
    const column = slice.columns[index]!;
    if ("values" in column) {
      const list = column.values;
      for (let r = 0; r < count; r += 1) if (!check(list[r])) failed[r] = 1;
      values.push(list);
    } else {
      const { texts, at } = column;
      const conforms = texts.map((text) => check(text));
      const list: unknown[] = new Array(count);
      for (let r = 0; r < count; r += 1) {
        const i = at[r];
        // An index that is no whole number within the texts names no value, which no check takes.
        if (typeof i === "number" && conforms[i] === true) list[r] = texts[i];
        else failed[r] = 1;
      }
      values.push(list);
    }
  }
  const names = fields.map(([field]) => field);
  const copies: Array<Rec | null> = new Array(count);
  for (let r = 0; r < count; r += 1) {
    if (failed[r] === 1) {
      copies[r] = null;
      continue;
    }
    const copy: Rec = {};
    for (let c = 0; c < names.length; c += 1) copy[names[c]!] = values[c]![r];
    copies[r] = copy;
  }
  return copies;
}

const CHART_FIELDS: Record<string, Check> = {
  chart_id: isString,
  chart_title: isString,
  chart_difficulty: isString,
  chart_level: isNullableNumber,
};

const PLAY_SHAPE: Record<string, Check> = {
  play_result_id: isString,
  played_at: isString,
  battle_type: isString,
  play_mode: isPlayMode,
  ...CHART_FIELDS,
  my_ex_score: isNullableNumber,
  my_bp: isNullableNumber,
  source_match_id: isString,
};

const GAME_SHAPE: Record<string, Check> = {
  match_game_id: isString,
  match_id: isString,
  played_at: isString,
  game_index: isFiniteNumber,
  ...CHART_FIELDS,
  battle_type: isString,
  play_mode: isPlayMode,
  game_result: isGameResult,
  round_point: isFiniteNumber,
  my_ex_score: isNullableNumber,
  my_bp: isNullableNumber,
  opponent_ex_score: isNullableNumber,
  opponent_bp: isNullableNumber,
  result_confirmed_at: isString,
};

const MATCH_SHAPE: Record<string, Check> = {
  match_id: isString,
  started_at: isString,
  ended_at: isString,
  battle_type: isString,
  play_mode: isPlayMode,
  opponent_count: isFiniteNumber,
  opponent_id: isNullableString,
  opponent_name: isNullableString,
  is_rated: (v) => typeof v === "boolean",
  is_complete: (v) => typeof v === "boolean",
  match_result: isGameResult,
  match_point_total: isFiniteNumber,
  rating_score: isNullableNumber,
  rating_before: isNullableNumber,
  rating_after: isNullableNumber,
  rating_delta: isNullableNumber,
  invalid_reason: isNullableString,
  final_rank: isNullableNumber,
  display_rank: isNullableNumber,
  participant_count: isFiniteNumber,
  win_metric: (v) => v === "SCORE" || v === "MISSCOUNT",
};

const BEST_SHAPE: Record<string, Check> = {
  chart_id: isString,
  play_mode: isPlayMode,
  chart_title: isString,
  chart_difficulty: isString,
  chart_level: isNullableNumber,
  best_ex_score: isNullableNumber,
  best_bp: isNullableNumber,
  best_played_at: isString,
  source_play_result_id: isString,
};

// What could not be kept of a stored document, by list; `document` when nothing of it was usable.
export interface ArchiveReadLoss {
  document: boolean;
  matches: number;
  match_games: number;
  play_results: number;
  personal_bests: number;
  rating_series: number;
}

export interface ArchiveRead {
  archive: StatsArchive;
  loss: ArchiveReadLoss | null;
}

// A column of a slice written by field: its values, or its distinct texts and each record's index
// among them. Its length is the slice's count.
export type StoredColumn = { values: readonly unknown[] } | { texts: readonly unknown[]; at: readonly unknown[] };

// A list as the history's database stores it: slices of records, each written as records, as value
// arrays under one list of field names, or by field (one column per name); null for a slice that
// could not be read.
export type StoredSlice =
  | { records: unknown[] }
  | { fields: string[]; rows: unknown[] }
  | { fields: string[]; count: number; columns: readonly StoredColumn[] };

export class StoredSlices {
  constructor(readonly slices: ReadonlyArray<StoredSlice | null>) {}
}

// Keeps the well-formed records of a list and counts the rest (a list that is not a list at all
// counts as one loss, since how many records it held is unknown; so does a slice that could not
// be read).
function readList<T>(value: unknown, shape: Record<string, Check>): { kept: T[]; dropped: number } {
  const slices = value instanceof StoredSlices ? value.slices : Array.isArray(value) ? [{ records: value }] : null;
  if (slices === null) return { kept: [], dropped: value === undefined ? 0 : 1 };
  const kept: T[] = [];
  let dropped = 0;
  const seen = new Set<string>();
  const fields = Object.entries(shape);
  const idField = fields[0]?.[0] ?? "";
  const keep = (copy: Rec | null) => {
    if (copy === null) {
      dropped += 1;
      return;
    }
    const id = String(copy[idField]) + (shape === BEST_SHAPE ? `|${String(copy.play_mode)}` : "");
    if (seen.has(id)) {
      dropped += 1;
      return;
    }
    seen.add(id);
    kept.push(copy as T);
  };
  for (const slice of slices) {
    if (slice === null) {
      dropped += 1;
    } else if ("records" in slice) {
      for (const entry of slice.records) keep(conformingCopy(entry, fields));
    } else if ("columns" in slice) {
      for (const copy of conformingColumns(slice, fields)) keep(copy);
    } else {
      // Each field of the shape at its column; a field the slice lacks fails every row, as a record
      // without it would.
      const columns = fields.map(([field, check]) => [field, check, slice.fields.indexOf(field)] as const);
      const width = slice.fields.length;
      for (const row of slice.rows) keep(Array.isArray(row) && row.length === width ? conformingRow(row, columns) : null);
    }
  }
  return { kept, dropped };
}

// Reads a stored history document. Every readable record is kept, whatever else in the document
// is damaged, so that one bad entry never costs the player their whole history; what was left out
// is reported. Nothing stored at all is an empty history without loss.
export function readStoredArchive(stored: unknown): ArchiveRead {
  if (stored === null || stored === undefined) return { archive: emptyArchive(), loss: null };
  const none: ArchiveReadLoss = { document: false, matches: 0, match_games: 0, play_results: 0, personal_bests: 0, rating_series: 0 };
  if (!isRecord(stored)) return { archive: emptyArchive(), loss: { ...none, document: true } };
  const matches = readList<MatchRecord>(stored.matches, MATCH_SHAPE);
  const games = readList<MatchGameRecord>(stored.match_games, GAME_SHAPE);
  const plays = readList<PlayResultRecord>(stored.play_results, PLAY_SHAPE);
  const bests = readList<PersonalBestRecord>(stored.personal_bests, BEST_SHAPE);
  const series: Record<string, number> = {};
  let seriesDropped = 0;
  if (isRecord(stored.rating_series_state)) {
    for (const [key, value] of Object.entries(stored.rating_series_state)) {
      if (isFiniteNumber(value)) series[key] = value;
      else seriesDropped += 1;
    }
  } else if (stored.rating_series_state !== undefined) {
    seriesDropped = 1;
  }
  const loss: ArchiveReadLoss = {
    document: stored.schema_version !== STATS_SCHEMA_VERSION && matches.kept.length + games.kept.length + plays.kept.length === 0,
    matches: matches.dropped,
    match_games: games.dropped,
    play_results: plays.dropped,
    personal_bests: bests.dropped,
    rating_series: seriesDropped,
  };
  const lossy = loss.document || loss.matches + loss.match_games + loss.play_results + loss.personal_bests + loss.rating_series > 0;
  return {
    archive: {
      schema_version: STATS_SCHEMA_VERSION,
      updated_at: isString(stored.updated_at) ? stored.updated_at : null,
      matches: sortNewestFirst(matches.kept),
      match_games: sortNewestFirst(games.kept),
      play_results: sortNewestFirst(plays.kept),
      personal_bests: bests.kept,
      rating_series_state: series,
    },
    loss: lossy ? loss : null,
  };
}

function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

// The line the statistics screen shows after a damaged history was loaded.
export function describeReadLoss(loss: ArchiveReadLoss | null): string | null {
  if (loss === null) return null;
  if (loss.document) return "The stored match history could not be read; a new history was started.";
  const parts = [
    loss.matches > 0 ? plural(loss.matches, "match", "matches") : null,
    loss.match_games > 0 ? plural(loss.match_games, "round", "rounds") : null,
    loss.play_results > 0 ? plural(loss.play_results, "play", "plays") : null,
    loss.personal_bests > 0 ? plural(loss.personal_bests, "personal best", "personal bests") : null,
    loss.rating_series > 0 ? plural(loss.rating_series, "rating", "ratings") : null,
  ].filter((part): part is string => part !== null);
  return `Part of the stored match history could not be read and was left out: ${parts.join(", ")}.`;
}
