// What the statistics screen shows, derived from the stored history for one battle type and play
// style, and how its figures are written.
import type {
  GameResult,
  MatchGameRecord,
  MatchRecord,
  PlayMode,
  StatsArchive,
  StatsWinMetric,
} from "../../persistence/battleStatsModel";

export type StatsBattleType = "ARENA" | "BPL";

export interface StatsSelection {
  battleType: StatsBattleType;
  playStyle: PlayMode;
}

export const HISTORY_ROWS = 10;
export const TREND_POINTS = 20;
export const STABILITY_PLAYS = 20;
export const RANKING_MIN_GAMES = 3;
export const RANKING_ROWS = 5;

export interface HistoryGame {
  match_game_id: string;
  game_index: number;
  chart_title: string;
  round_point: number;
  game_result: GameResult;
  my_ex_score: number | null;
  my_bp: number | null;
}

export interface HistoryEntry {
  match_id: string;
  ended_at: string;
  match_result: GameResult;
  rating_delta: number | null;
  rating_after: number | null;
  final_rank: number | null;
  display_rank: number | null;
  match_point_total: number;
  opponent_points: number | null;
  displayed_own_points: number;
  displayed_opponent_points: number | null;
  total_ex_score: number | null;
  total_bp: number | null;
  win_metric: StatsWinMetric;
  games: HistoryGame[];
}

export interface ChartRankingEntry {
  chart_id: string;
  chart_title: string;
  chart_difficulty: string;
  chart_level: number | null;
  win_rate: number;
  wins: number;
  losses: number;
  draws: number;
  matches: number;
  average_ex_diff: number | null;
}

export interface StabilitySummary {
  recentCount: number;
  comparedCount: number;
  scoreStability: number | null;
  missStability: number | null;
}

export interface StatisticsView {
  rating: number | null;
  ratingDelta: number | null;
  history: HistoryEntry[];
  trend: HistoryEntry[];
  best: ChartRankingEntry[];
  worst: ChartRankingEntry[];
  stability: StabilitySummary;
}

function selected(record: { battle_type: string; play_mode: PlayMode }, selection: StatsSelection): boolean {
  return record.battle_type === selection.battleType && record.play_mode === selection.playStyle;
}

function sumIfAll(values: ReadonlyArray<number | null>): number | null {
  let sum = 0;
  for (const value of values) {
    if (value === null) return null;
    sum += value;
  }
  return sum;
}

function historyEntry(match: MatchRecord, games: MatchGameRecord[], battleType: StatsBattleType): HistoryEntry {
  const ordered = [...games].sort((a, b) => a.game_index - b.game_index);
  const bpl = battleType === "BPL";
  return {
    match_id: match.match_id,
    ended_at: match.ended_at,
    match_result: match.match_result,
    rating_delta: match.rating_delta,
    rating_after: match.rating_after,
    final_rank: match.final_rank,
    display_rank: match.display_rank ?? match.final_rank,
    match_point_total: match.match_point_total,
    opponent_points: bpl ? Math.max(0, ordered.length - match.match_point_total) : null,
    displayed_own_points: bpl ? ordered.filter((g) => g.game_result !== "LOSE").length : match.match_point_total,
    displayed_opponent_points: bpl ? ordered.filter((g) => g.game_result !== "WIN").length : null,
    total_ex_score: ordered.length === 0 ? null : sumIfAll(ordered.map((g) => g.my_ex_score)),
    total_bp: ordered.length === 0 ? null : sumIfAll(ordered.map((g) => g.my_bp)),
    win_metric: match.win_metric ?? "SCORE",
    games: ordered.map((g) => ({
      match_game_id: g.match_game_id,
      game_index: g.game_index,
      chart_title: g.chart_title,
      round_point: g.round_point,
      game_result: g.game_result,
      my_ex_score: g.my_ex_score,
      my_bp: g.my_bp,
    })),
  };
}

function compareId(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function chartRankings(games: readonly MatchGameRecord[]): { best: ChartRankingEntry[]; worst: ChartRankingEntry[] } {
  // The archive lists games newest first, so the first game of a group is its newest.
  const groups = new Map<string, MatchGameRecord[]>();
  for (const game of games) {
    const group = groups.get(game.chart_id);
    if (group) group.push(game);
    else groups.set(game.chart_id, [game]);
  }
  const entries: ChartRankingEntry[] = [];
  for (const [chartId, group] of groups) {
    if (group.length < RANKING_MIN_GAMES) continue;
    const newest = group[0]!;
    const wins = group.filter((g) => g.game_result === "WIN").length;
    const losses = group.filter((g) => g.game_result === "LOSE").length;
    const draws = group.length - wins - losses;
    const diffs = group
      .filter((g) => g.my_ex_score !== null && g.opponent_ex_score !== null)
      .map((g) => g.my_ex_score! - g.opponent_ex_score!);
    entries.push({
      chart_id: chartId,
      chart_title: newest.chart_title,
      chart_difficulty: newest.chart_difficulty,
      chart_level: newest.chart_level,
      win_rate: ((wins + draws / 2) / group.length) * 100,
      wins,
      losses,
      draws,
      matches: group.length,
      average_ex_diff: diffs.length === 0 ? null : diffs.reduce((a, b) => a + b, 0) / diffs.length,
    });
  }
  const best = [...entries].sort(
    (a, b) =>
      b.win_rate - a.win_rate ||
      b.matches - a.matches ||
      (b.average_ex_diff ?? -Infinity) - (a.average_ex_diff ?? -Infinity) ||
      compareId(a.chart_id, b.chart_id),
  );
  const worst = [...entries].sort(
    (a, b) =>
      a.win_rate - b.win_rate ||
      b.matches - a.matches ||
      (a.average_ex_diff ?? Infinity) - (b.average_ex_diff ?? Infinity) ||
      compareId(a.chart_id, b.chart_id),
  );
  // Infinity − Infinity is NaN, which sorts as a tie: both missing averages fall through to the id.
  return { best: best.slice(0, RANKING_ROWS), worst: worst.slice(0, RANKING_ROWS) };
}

export function stability(archive: StatsArchive, playStyle: PlayMode): StabilitySummary {
  const recent = archive.play_results.filter((p) => p.play_mode === playStyle).slice(0, STABILITY_PLAYS);
  const bests = new Map(archive.personal_bests.map((b) => [`${b.play_mode}:${b.chart_id}`, b]));
  let compared = 0;
  let scoreSum = 0;
  let missSum = 0;
  for (const play of recent) {
    const best = bests.get(`${play.play_mode}:${play.chart_id}`);
    if (!best || best.best_ex_score === null || best.best_bp === null) continue;
    if (play.my_ex_score === null || play.my_bp === null) continue;
    compared += 1;
    scoreSum += best.best_ex_score > 0 ? (play.my_ex_score / best.best_ex_score) * 100 : 0;
    missSum += play.my_bp - best.best_bp;
  }
  return {
    recentCount: recent.length,
    comparedCount: compared,
    scoreStability: compared === 0 ? null : scoreSum / compared,
    missStability: compared === 0 ? null : missSum / compared,
  };
}

export function deriveStatistics(archive: StatsArchive, selection: StatsSelection): StatisticsView {
  const games = archive.match_games.filter((g) => selected(g, selection));
  const gamesByMatch = new Map<string, MatchGameRecord[]>();
  for (const game of games) {
    const list = gamesByMatch.get(game.match_id);
    if (list) list.push(game);
    else gamesByMatch.set(game.match_id, [game]);
  }
  const history = archive.matches
    .filter((m) => selected(m, selection))
    .map((m) => historyEntry(m, gamesByMatch.get(m.match_id) ?? [], selection.battleType));
  const trend = history
    .filter((entry) => entry.rating_after !== null)
    .slice(0, TREND_POINTS)
    .reverse();
  const rating = archive.rating_series_state[`${selection.battleType}_${selection.playStyle}`];
  return {
    rating: rating ?? null,
    ratingDelta: history[0]?.rating_delta ?? null,
    history,
    trend,
    ...chartRankings(games),
    stability: stability(archive, selection.playStyle),
  };
}

// ---- the rating trend's geometry, in its 800 by 150 drawing units -----------------------------

export const TREND_WIDTH = 800;
export const TREND_HEIGHT = 150;

export interface TrendGeometry {
  points: Array<{ x: number; y: number; value: number }>;
  grid: Array<{ y: number; label: number }>;
}

export function trendGeometry(values: readonly number[]): TrendGeometry | null {
  if (values.length < 2) return null;
  const low = Math.min(...values);
  const high = Math.max(...values);
  const span = high - low === 0 ? 100 : high - low;
  const bottom = low - 0.2 * span;
  const top = high + 0.2 * span;
  const n = values.length;
  return {
    points: values.map((value, i) => ({
      x: 40 + (i * 720) / (n - 1),
      y: 120 - ((value - bottom) * 90) / (top - bottom),
      value,
    })),
    grid: [0, 0.5, 1].map((f) => ({ y: 30 + f * 90, label: Math.round(top - f * (top - bottom)) })),
  };
}

// Where the hover box of a point goes, in drawing units: centred above the point, kept inside.
export function hoverBox(point: { x: number; y: number }): { x: number; y: number } {
  return { x: Math.min(710, Math.max(10, point.x - 45)), y: point.y - 55 };
}

// ---- formats ----------------------------------------------------------------------------------

const NONE = "--";

export function formatRating(value: number | null): string {
  return value === null ? NONE : String(Math.round(value));
}

export function formatDelta(value: number | null): string {
  if (value === null) return NONE;
  const rounded = Math.round(value);
  if (rounded === 0) return "±0";
  return rounded > 0 ? `+${rounded}` : String(rounded);
}

export function formatPoints(value: number): string {
  if (Number.isInteger(value)) return String(value);
  const fixed = value.toFixed(1);
  return fixed.endsWith(".0") ? fixed.slice(0, -2) : fixed;
}

export function formatPointPair(own: number, opponent: number | null): string {
  return opponent === null ? formatPoints(own) : `${formatPoints(own)} - ${formatPoints(opponent)}`;
}

export function formatLarge(value: number | null): string {
  return value === null ? NONE : value.toLocaleString();
}

export function formatOrdinal(place: number | null): string {
  if (place === null) return NONE;
  const suffix = place === 1 ? "ST" : place === 2 ? "ND" : place === 3 ? "RD" : "TH";
  return `${place}${suffix}`;
}

export function formatChip(game: { round_point: number; game_result: GameResult }, battleType: StatsBattleType): string {
  if (battleType === "BPL" && game.game_result === "DRAW") return "1";
  return formatPoints(game.round_point);
}

export function formatMissStability(value: number | null): string {
  if (value === null) return NONE;
  const rounded = Math.round(value * 10) / 10;
  const text = formatPoints(rounded === 0 ? 0 : rounded);
  return rounded > 0 ? `+${text}` : text;
}

export function formatPercent(value: number | null): string {
  return value === null ? NONE : `${value.toFixed(1)}%`;
}

export function formatDifficultyLine(difficulty: string, level: number | null): string {
  return level === null ? difficulty : `${difficulty} / Lv${level}`;
}

export type Tone = "up" | "down" | "flat" | "draw";

export function deltaTone(value: number | null): Tone {
  if (value === null || Math.round(value) === 0) return "flat";
  return value > 0 ? "up" : "down";
}

export function missTone(value: number | null): Tone {
  return value !== null && value > 0 ? "down" : "up";
}

export function resultTone(result: GameResult): Tone {
  return result === "WIN" ? "up" : result === "LOSE" ? "down" : "draw";
}
