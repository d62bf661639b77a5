// How a match is judged, exactly as the arena server judges it: which member sits in which slot,
// a round's points, ranks and winners, a match's totals, final places and winners. The room view
// and the match history both take their outcomes from here, so that neither can show a result
// the server did not decide. tests/cases/match_rules.json holds the cases the server's own tests
// run too.
import type { WinMetric } from "./protocol";

export type Mode = "ARENA" | "BPL" | (string & {});
export type Metric = WinMetric | (string & {});

// Negative when a is the better value, positive when b is, 0 when equal. MISSCOUNT: fewer is
// better; any other metric (SCORE): more is better.
export function compareMetric(metric: Metric, a: number, b: number): number {
  if (a === b) return 0;
  const aBetter = metric === "MISSCOUNT" ? a < b : a > b;
  return aBetter ? -1 : 1;
}

// ---- names and slots ----------------------------------------------------------------------------

// The fixed collation of DJ NAMEs, the same on every machine whatever its locale: punctuation in
// this order, digits, then letters without regard to case. Anything else sorts after, by code.
const COLLATION = "-!?.*&#$0123456789abcdefghijklmnopqrstuvwxyz";
const WEIGHTS = new Map([...COLLATION].map((char, index) => [char.codePointAt(0)!, index]));

function weight(codePoint: number): number {
  const lower = codePoint >= 0x41 && codePoint <= 0x5a ? codePoint + 0x20 : codePoint;
  return WEIGHTS.get(lower) ?? 100 + codePoint;
}

function codePoints(text: string): number[] {
  const out: number[] = [];
  for (const char of text) out.push(char.codePointAt(0)!);
  return out;
}

// Negative when a sorts first. Characters by weight; a prefix before its extension; names equal
// but for case put lower case first at the first difference.
export function compareDisplayNames(a: string, b: string): number {
  if (a === b) return 0;
  const ca = codePoints(a);
  const cb = codePoints(b);
  const shorter = Math.min(ca.length, cb.length);
  for (let i = 0; i < shorter; i++) {
    const wa = weight(ca[i]!);
    const wb = weight(cb[i]!);
    if (wa !== wb) return wa - wb;
  }
  if (ca.length !== cb.length) return ca.length - cb.length;
  for (let i = 0; i < ca.length; i++) if (ca[i] !== cb[i]) return cb[i]! - ca[i]!;
  return 0;
}

// Members in slot order: the host first, then by name; equal names keep the given (join) order.
export function slotOrder<T>(members: readonly T[], isHost: (member: T) => boolean, nameOf: (member: T) => string): T[] {
  return members
    .map((member, index) => ({ member, index, host: isHost(member) }))
    .sort((a, b) => {
      if (a.host !== b.host) return a.host ? -1 : 1;
      return compareDisplayNames(nameOf(a.member), nameOf(b.member)) || a.index - b.index;
    })
    .map((entry) => entry.member);
}

// ---- rounds -------------------------------------------------------------------------------------

// One confirmed player of a round. `metric` is null for a skip or a time-out; `sourceScore` is
// the score tool's own EX SCORE (source_meta.score), when the result carried one.
export interface RoundResult {
  playerId: string;
  metric: number | null;
  sourceScore?: number | null;
}

export interface RoundScore {
  points: Map<string, number>; // every confirmed player; 0 without a metric
  ranks: Map<string, number>; // ARENA only: players with a metric, 1, 1, 3 on a tie
  winners: string[]; // ARENA: rank 1; BPL: the single best, none on a draw
}

export const ARENA_RANK_POINTS: Readonly<Record<number, number>> = { 1: 2, 2: 1 };

export function arenaPointsForRank(rank: number | null | undefined): number {
  return rank == null ? 0 : (ARENA_RANK_POINTS[rank] ?? 0);
}

// ARENA: ranked best first (ties ordered by player id), an equal metric sharing the rank before
// it; rank 1 → 2 points, rank 2 → 1. BPL: the best metric wins 1 point, a lone metric too; an
// equal best gives both 1 point and no winner; nobody with a metric scores nothing.
export function scoreRound(mode: Mode, metric: Metric, results: readonly RoundResult[]): RoundScore {
  const score: RoundScore = { points: new Map(), ranks: new Map(), winners: [] };
  const ranked: Array<{ playerId: string; metric: number }> = [];
  for (const result of results) {
    score.points.set(result.playerId, 0);
    if (result.metric !== null) ranked.push({ playerId: result.playerId, metric: result.metric });
  }
  ranked.sort((a, b) => compareMetric(metric, a.metric, b.metric) || (a.playerId < b.playerId ? -1 : a.playerId > b.playerId ? 1 : 0));
  if (mode === "BPL") {
    const [best, next] = ranked;
    if (best === undefined) return score;
    score.points.set(best.playerId, 1);
    if (next !== undefined && next.metric === best.metric) {
      score.points.set(next.playerId, 1);
      return score;
    }
    score.winners.push(best.playerId);
    return score;
  }
  ranked.forEach((entry, index) => {
    const before = ranked[index - 1];
    const rank = before !== undefined && before.metric === entry.metric ? score.ranks.get(before.playerId)! : index + 1;
    score.ranks.set(entry.playerId, rank);
    score.points.set(entry.playerId, arenaPointsForRank(rank));
    if (rank === 1) score.winners.push(entry.playerId);
  });
  return score;
}

// The EX a result adds to its player's total: the metric under SCORE, else the tool's own score
// when it is a whole number of 0 or more; 0 for a skip or a time-out.
export function exOfResult(metric: Metric, result: RoundResult): number {
  if (metric === "SCORE" && result.metric !== null) return result.metric;
  const own = result.sourceScore;
  return typeof own === "number" && Number.isInteger(own) && own >= 0 ? own : 0;
}

// ---- the match ----------------------------------------------------------------------------------

export interface Standing {
  points: number;
  ex: number;
}

export interface PlayerTotals extends Standing {
  wins: number; // rounds among whose winners the player is
}

// Negative when a stands ahead: more points, then (ARENA only) more EX; 0 when level.
export function compareStanding(mode: Mode, a: Standing, b: Standing): number {
  if (a.points !== b.points) return a.points > b.points ? -1 : 1;
  if (mode !== "BPL" && a.ex !== b.ex) return a.ex > b.ex ? -1 : 1;
  return 0;
}

export interface FinalStanding {
  places: Map<string, number>; // 1 + the number of players strictly ahead
  winners: string[]; // the one player at the top; none on a draw
  isDraw: boolean;
}

export function finalStanding(mode: Mode, standings: ReadonlyMap<string, Standing>): FinalStanding {
  const places = new Map<string, number>();
  const entries = [...standings];
  for (const [id, own] of entries) {
    places.set(id, 1 + entries.filter(([, other]) => compareStanding(mode, other, own) < 0).length);
  }
  const top = entries.filter(([id]) => places.get(id) === 1).map(([id]) => id);
  const isDraw = top.length !== 1;
  return { places, winners: isDraw ? [] : top, isDraw };
}

export interface MatchDecision extends FinalStanding {
  rounds: RoundScore[];
  totals: Map<string, PlayerTotals>; // every player given, in the order given
}

// Every ended round scored and summed for `players` (results of anybody else are scored with
// their round but counted for nobody), then the final standing.
export function decideMatch(
  mode: Mode,
  metric: Metric,
  players: readonly string[],
  rounds: ReadonlyArray<readonly RoundResult[]>,
): MatchDecision {
  const totals = new Map<string, PlayerTotals>(players.map((id) => [id, { points: 0, ex: 0, wins: 0 }]));
  const scores = rounds.map((results) => {
    const score = scoreRound(mode, metric, results);
    for (const result of results) {
      const total = totals.get(result.playerId);
      if (total === undefined) continue;
      total.points += score.points.get(result.playerId) ?? 0;
      total.ex += exOfResult(metric, result);
      if (score.winners.includes(result.playerId)) total.wins += 1;
    }
    return score;
  });
  return { rounds: scores, totals, ...finalStanding(mode, totals) };
}
