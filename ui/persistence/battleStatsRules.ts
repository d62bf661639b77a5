// The rules that turn what the room session shows into history records: the digest of a room,
// the local player's plays and rounds, the match, personal bests and the rating pass. All pure.
import { compareMetric, decideMatch, scoreRound, type RoundResult } from "../arena/matchRules";
import type { ResultSummary, RoomPlayer, RoomSettings, RoomStateSnapshot } from "../arena/protocol";
import {
  compareNewestFirst,
  sortNewestFirst,
  type GameResult,
  type MatchGameRecord,
  type MatchRecord,
  type PersonalBestRecord,
  type PlayMode,
  type PlayResultRecord,
  type StatsArchive,
  type StatsWinMetric,
} from "./battleStatsModel";

export const INITIAL_RATING = 1500;
export const REFERENCE_RATING = 1500;
export const RATING_K = 24;
export const RATING_SCALE = 400;
export const BPL_MATCH_ROUNDS = 3;

export const PRIVATE_NOT_RATED = "PRIVATE_NOT_RATED";
export const INCOMPLETE_MATCH = "INCOMPLETE_MATCH";
export const MISSING_EX_TIEBREAK = "MISSING_EX_TIEBREAK";

export interface DigestResult {
  player_id: string;
  display_name: string;
  status: "PLAYED" | "SKIPPED" | "TIMEOUT" | null;
  metric_value: number | null;
  reason: "UNOWNED" | "TECH" | "OTHER" | "UNMAPPED_TIMEOUT" | null;
  submitted_at: string | null;
  submitted_by: "SELF" | "HOST" | "SYSTEM" | null;
  source_meta: Record<string, unknown> | null;
}

export interface DigestRound {
  round_index: number;
  expected_key: { play_style: PlayMode; difficulty: string; title_search_key: string };
  display: { title: string; level: number | null };
  round_started_at: string | null;
  results: DigestResult[];
}

export interface RoomSessionDigest {
  room_id: string;
  // The start of the match's first round, once known: with the room id it names the match, the
  // same after a restart or a rejoin, and apart from the other matches of a remade room.
  match_started_at: string | null;
  // "{room id}@{match_started_at}"; the room id alone for a match closed before any round began.
  // (Matches recorded earlier keep the ids they were stored under: the room id, "{room id}#{n}".)
  match_id: string;
  settings: RoomSettings;
  players: RoomPlayer[];
  rounds: DigestRound[];
}

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const finiteOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const stringOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
function oneOf<T extends string>(value: unknown, allowed: readonly T[]): T | null {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}
const byPlayerId = (a: { player_id: string }, b: { player_id: string }) =>
  a.player_id < b.player_id ? -1 : a.player_id > b.player_id ? 1 : 0;
const laterOf = (a: string | null, b: string | null) => (a === null ? b : b === null ? a : a > b ? a : b);

export function battleType(settings: RoomSettings): string {
  return settings.visibility === "PRIVATE" ? "PRIVATE" : settings.mode;
}

export function chartId(key: DigestRound["expected_key"]): string {
  return `${key.play_style}::${key.difficulty}::${key.title_search_key}`;
}

// ---- the digest -------------------------------------------------------------------------------

function readSummaryRound(raw: unknown): DigestRound | null {
  if (!isRecord(raw) || typeof raw.round_index !== "number" || !Number.isFinite(raw.round_index)) return null;
  const key = raw.expected_key;
  if (!isRecord(key) || (key.play_style !== "SP" && key.play_style !== "DP")) return null;
  if (typeof key.difficulty !== "string" || typeof key.title_search_key !== "string") return null;
  const display = raw.display;
  if (!isRecord(display) || typeof display.title !== "string" || !Array.isArray(raw.results)) return null;
  const results: DigestResult[] = [];
  for (const entry of raw.results) {
    if (!isRecord(entry) || typeof entry.player_id !== "string" || typeof entry.display_name !== "string") continue;
    results.push({
      player_id: entry.player_id,
      display_name: entry.display_name,
      status: oneOf(entry.status, ["PLAYED", "SKIPPED", "TIMEOUT"] as const),
      metric_value: finiteOrNull(entry.metric_value),
      reason: oneOf(entry.reason, ["UNOWNED", "TECH", "OTHER", "UNMAPPED_TIMEOUT"] as const),
      submitted_at: stringOrNull(entry.submitted_at),
      submitted_by: oneOf(entry.submitted_by, ["SELF", "HOST", "SYSTEM"] as const),
      source_meta: isRecord(entry.source_meta) ? entry.source_meta : null,
    });
  }
  return {
    round_index: raw.round_index,
    expected_key: { play_style: key.play_style, difficulty: key.difficulty, title_search_key: key.title_search_key },
    display: { title: display.title, level: finiteOrNull(display.level) },
    round_started_at: stringOrNull(raw.round_started_at),
    results,
  };
}

// The start of round 0 as the room or the summary names it.
function firstRoundStart(snapshot: RoomStateSnapshot, resultReady: ResultSummary | null): string | null {
  const frozen = snapshot.frozen_rounds.find((round) => round.round_index === 0)?.started_at;
  if (typeof frozen === "string") return frozen;
  if (snapshot.current_round?.round_index === 0) return snapshot.current_round.round_started_at;
  const rounds = resultReady && isRecord(resultReady.per_round) ? resultReady.per_round.rounds : null;
  const first = Array.isArray(rounds) ? rounds.find((round) => isRecord(round) && round.round_index === 0) : undefined;
  return isRecord(first) ? stringOrNull(first.round_started_at) : null;
}

export function matchIdOf(roomId: string, startedAt: string | null): string {
  return startedAt === null ? roomId : `${roomId}@${startedAt}`;
}

export function updateDigest(
  previous: RoomSessionDigest | null,
  snapshot: RoomStateSnapshot,
  resultReady: ResultSummary | null,
): RoomSessionDigest {
  const rounds = new Map<number, DigestRound>();
  const sameRoom = previous !== null && previous.room_id === snapshot.room_id;
  // A remade room is back in a lobby without a round: the next match starts from nothing.
  const remade =
    sameRoom &&
    previous.rounds.length > 0 &&
    snapshot.room_state === "LOBBY" &&
    snapshot.current_round == null &&
    snapshot.frozen_rounds.length === 0 &&
    snapshot.picks.length === 0;
  const start = firstRoundStart(snapshot, resultReady);
  // Another first round than the one followed so far is another match (a remake this digest missed).
  const sameMatch =
    sameRoom && !remade && (start === null || previous.match_started_at === null || start === previous.match_started_at);
  const matchStartedAt = sameMatch ? (start ?? previous.match_started_at) : start;
  if (sameMatch) {
    for (const round of previous.rounds) rounds.set(round.round_index, round);
  }
  const current = snapshot.current_round;
  if (current) {
    const existing = rounds.get(current.round_index);
    const results = new Map((existing?.results ?? []).map((result) => [result.player_id, result]));
    for (const confirmation of current.confirmed) {
      const member = snapshot.players.find((p) => p.player_id === confirmation.player_id);
      if (!member) continue;
      results.set(member.player_id, {
        player_id: member.player_id,
        display_name: member.display_name,
        status: confirmation.status,
        metric_value: finiteOrNull(confirmation.metric_value),
        reason: confirmation.reason,
        submitted_at: confirmation.submitted_at,
        submitted_by: confirmation.submitted_by,
        source_meta: confirmation.source_meta,
      });
    }
    const frozen = snapshot.frozen_rounds.find((round) => round.round_index === current.round_index);
    rounds.set(current.round_index, {
      round_index: current.round_index,
      expected_key: { ...current.expected_key },
      display: {
        title: frozen?.display.title ?? current.expected_key.title_search_key,
        level: finiteOrNull(frozen?.display.level),
      },
      round_started_at: current.round_started_at,
      results: [...results.values()].sort(byPlayerId),
    });
  }
  const summaryRounds = resultReady && isRecord(resultReady.per_round) ? resultReady.per_round.rounds : null;
  if (Array.isArray(summaryRounds)) {
    for (const raw of summaryRounds) {
      const round = readSummaryRound(raw);
      if (!round) continue;
      // A summary round without its start time keeps the one the session showed.
      const started = round.round_started_at ?? rounds.get(round.round_index)?.round_started_at ?? null;
      rounds.set(round.round_index, { ...round, round_started_at: started });
    }
  }
  return {
    room_id: snapshot.room_id,
    match_started_at: matchStartedAt,
    match_id: matchIdOf(snapshot.room_id, matchStartedAt),
    settings: snapshot.settings,
    players: snapshot.players,
    rounds: [...rounds.values()].sort((a, b) => a.round_index - b.round_index),
  };
}

// ---- figures, places, rounds ------------------------------------------------------------------

export function exFigure(result: DigestResult, metric: StatsWinMetric): number | null {
  const meta = finiteOrNull(result.source_meta?.score);
  if (meta !== null) return meta;
  return metric === "SCORE" ? result.metric_value : null;
}

export function bpFigure(result: DigestResult, metric: StatsWinMetric): number | null {
  const meta = finiteOrNull(result.source_meta?.misscount);
  if (meta !== null) return meta;
  return metric === "MISSCOUNT" ? result.metric_value : null;
}

// A round is over for the history once every player has an outcome. A skip or a time-out has no
// metric and takes no place; counting such a round as unfinished would rank a player from the
// rounds they happened to play, and show a third place as a first.
export function isRoundComplete(round: DigestRound, playerCount: number): boolean {
  return (
    round.results.length === playerCount &&
    round.results.every(
      (r) =>
        r.status !== null &&
        r.submitted_at !== null &&
        (r.metric_value !== null || r.status === "SKIPPED" || r.status === "TIMEOUT"),
    )
  );
}

function ruleResult(result: DigestResult): RoundResult {
  return { playerId: result.player_id, metric: result.metric_value, sourceScore: finiteOrNull(result.source_meta?.score) };
}

// ARENA places (1, 1, 3) of the results that have a metric value, as the server ranks them.
export function roundPlaces(results: readonly DigestResult[], metric: StatsWinMetric): Map<string, number> {
  return scoreRound("ARENA", metric, results.map(ruleResult)).ranks;
}

// The local player's outcome of a round, from the server's scoring of it. ARENA: the points (2 a
// WIN, 1 a DRAW, 0 a LOSE). BPL: the stage won (1, WIN), an equal best (0.5, DRAW), else LOSE (0),
// also when nobody had a metric.
function roundOutcome(settings: RoomSettings, results: readonly DigestResult[], localPlayerId: string): { point: number; outcome: GameResult } {
  const score = scoreRound(settings.mode, settings.win_metric, results.map(ruleResult));
  const points = score.points.get(localPlayerId) ?? 0;
  if (settings.mode !== "BPL") return { point: points, outcome: points === 2 ? "WIN" : points === 1 ? "DRAW" : "LOSE" };
  if (score.winners.includes(localPlayerId)) return { point: 1, outcome: "WIN" };
  return points > 0 ? { point: 0.5, outcome: "DRAW" } : { point: 0, outcome: "LOSE" };
}

function outcomeOfScore(score: number): GameResult {
  return score > 0.5 ? "WIN" : score < 0.5 ? "LOSE" : "DRAW";
}

function latestSubmission(results: readonly DigestResult[]): string | null {
  return results.reduce<string | null>((latest, r) => laterOf(latest, r.submitted_at), null);
}

export interface PlaysAndGames {
  plays: PlayResultRecord[];
  games: MatchGameRecord[];
}

export function playsAndGames(digest: RoomSessionDigest, localPlayerId: string): PlaysAndGames {
  const metric = digest.settings.win_metric;
  const type = battleType(digest.settings);
  const mode = digest.settings.play_style;
  const plays: PlayResultRecord[] = [];
  const games: MatchGameRecord[] = [];
  for (const round of digest.rounds) {
    const mine = round.results.find((r) => r.player_id === localPlayerId);
    if (!mine) continue;
    const chart = {
      chart_id: chartId(round.expected_key),
      chart_title: round.display.title,
      chart_difficulty: round.expected_key.difficulty,
      chart_level: round.display.level,
    };
    const myEx = exFigure(mine, metric);
    const myBp = bpFigure(mine, metric);
    if (mine.submitted_at !== null && (myEx !== null || myBp !== null)) {
      plays.push({
        play_result_id: `${digest.match_id}:${round.round_index}:${localPlayerId}`,
        played_at: mine.submitted_at,
        battle_type: type,
        play_mode: mode,
        ...chart,
        my_ex_score: myEx,
        my_bp: myBp,
        source_match_id: digest.match_id,
      });
    }
    if (!isRoundComplete(round, digest.players.length)) continue;
    const others = round.results.filter((r) => r.player_id !== localPlayerId);
    const { point, outcome } = roundOutcome(digest.settings, round.results, localPlayerId);
    const best = [...others].sort((a, b) => {
      if (a.metric_value === null || b.metric_value === null) {
        if (a.metric_value !== b.metric_value) return a.metric_value === null ? 1 : -1;
        return byPlayerId(a, b);
      }
      return compareMetric(metric, a.metric_value, b.metric_value) || byPlayerId(a, b);
    })[0];
    const confirmedAt = latestSubmission(round.results) ?? "";
    games.push({
      match_game_id: `${digest.match_id}:${round.round_index}`,
      match_id: digest.match_id,
      played_at: round.round_started_at ?? confirmedAt,
      game_index: round.round_index,
      ...chart,
      battle_type: type,
      play_mode: mode,
      game_result: outcome,
      round_point: point,
      my_ex_score: myEx,
      my_bp: myBp,
      opponent_ex_score: best ? exFigure(best, metric) : null,
      opponent_bp: best ? bpFigure(best, metric) : null,
      result_confirmed_at: confirmedAt,
    });
  }
  return { plays, games };
}

function knownFigures(play: PlayResultRecord): number {
  return (play.my_ex_score !== null ? 1 : 0) + (play.my_bp !== null ? 1 : 0);
}

// Merges new plays and games into the archive; returns the same archive when nothing changed.
export function mergePlaysAndGames(archive: StatsArchive, found: PlaysAndGames, now: string): StatsArchive {
  // Runs on every change of the room session: most changes bring nothing to merge, and the
  // history can hold thousands of records.
  if (found.plays.length === 0 && found.games.length === 0) return archive;
  let playsChanged = false;
  const plays = new Map(archive.play_results.map((p) => [p.play_result_id, p]));
  for (const play of found.plays) {
    const old = plays.get(play.play_result_id);
    if (old === undefined || knownFigures(play) > knownFigures(old)) {
      plays.set(play.play_result_id, play);
      playsChanged = true;
    }
  }
  let gamesChanged = false;
  const games = new Map(archive.match_games.map((g) => [g.match_game_id, g]));
  for (const game of found.games) {
    const old = games.get(game.match_game_id);
    if (old === undefined || game.result_confirmed_at > old.result_confirmed_at) {
      games.set(game.match_game_id, game);
      gamesChanged = true;
    }
  }
  if (!playsChanged && !gamesChanged) return archive;
  const playList = playsChanged ? sortNewestFirst([...plays.values()]) : archive.play_results;
  return {
    ...archive,
    updated_at: now,
    play_results: playList,
    match_games: gamesChanged ? sortNewestFirst([...games.values()]) : archive.match_games,
    personal_bests: personalBests(playList),
  };
}

// ---- personal bests ---------------------------------------------------------------------------

export function personalBests(playsNewestFirst: readonly PlayResultRecord[]): PersonalBestRecord[] {
  const bests = new Map<string, PersonalBestRecord>();
  for (const play of [...playsNewestFirst].reverse()) {
    const key = `${play.play_mode}:${play.chart_id}`;
    const best = bests.get(key);
    const fromPlay = {
      chart_title: play.chart_title,
      chart_difficulty: play.chart_difficulty,
      chart_level: play.chart_level,
      best_played_at: play.played_at,
      source_play_result_id: play.play_result_id,
    };
    if (best === undefined) {
      bests.set(key, {
        chart_id: play.chart_id,
        play_mode: play.play_mode,
        ...fromPlay,
        best_ex_score: play.my_ex_score,
        best_bp: play.my_bp,
      });
      continue;
    }
    const raisesEx = play.my_ex_score !== null && (best.best_ex_score === null || play.my_ex_score > best.best_ex_score);
    const lowersBp = play.my_bp !== null && (best.best_bp === null || play.my_bp < best.best_bp);
    if (!raisesEx && !lowersBp) continue;
    bests.set(key, {
      ...best,
      ...fromPlay,
      best_ex_score: raisesEx ? play.my_ex_score : best.best_ex_score,
      best_bp: lowersBp ? play.my_bp : best.best_bp,
    });
  }
  return [...bests.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, best]) => best);
}

// ---- the match --------------------------------------------------------------------------------

export interface FinishedRoom {
  snapshot: RoomStateSnapshot;
  closeReason: string | null;
  closedAt: string | null;
  summary: ResultSummary | null;
}

interface Verdict {
  isRated: boolean;
  reason: string | null;
}

// The server's verdict, when the summary carries one, wins over the local completeness rules.
function ratedOrNot(summary: ResultSummary | null, canRate: boolean, fallback: string | null): Verdict {
  const server = summary && isRecord(summary.summary) ? summary.summary : null;
  if (server && typeof server.is_rated === "boolean") {
    const isRated = server.is_rated && canRate;
    const block = typeof server.rated_block_reason === "string" ? server.rated_block_reason : null;
    return { isRated, reason: isRated ? null : (block ?? fallback) };
  }
  const isRated = canRate && fallback === null;
  return { isRated, reason: fallback };
}

interface Standing {
  player_id: string;
  points: number;
  ex: number;
  finalRank: number;
  displayRank: number;
}

// Every player's standing over the complete rounds, as the server decides the match: points, then
// EX (a skip or a time-out adds none); level players share the final place. The place shown counts
// points only. Results of players no longer in the room are scored with their round only.
export function arenaStandings(digest: RoomSessionDigest, completeRounds: readonly DigestRound[]): Standing[] {
  const ids = digest.players.map((p) => p.player_id);
  const decision = decideMatch("ARENA", digest.settings.win_metric, ids, completeRounds.map((round) => round.results.map(ruleResult)));
  const totals = ids.map((id) => ({ id, ...decision.totals.get(id)! }));
  return totals.map((own) => ({
    player_id: own.id,
    points: own.points,
    ex: own.ex,
    finalRank: decision.places.get(own.id)!,
    displayRank: 1 + totals.filter((other) => other.points > own.points).length,
  }));
}

// A result that was played but whose EX the history cannot tell (a MISSCOUNT play without the
// tool's score): the server counts it as 0 EX, which this side cannot check.
function exUnknown(digest: RoomSessionDigest, rounds: readonly DigestRound[]): boolean {
  const members = new Set(digest.players.map((p) => p.player_id));
  return rounds.some((round) =>
    round.results.some(
      (r) =>
        members.has(r.player_id) &&
        (r.status === "PLAYED" || r.metric_value !== null) &&
        exFigure(r, digest.settings.win_metric) === null,
    ),
  );
}

function earliest(values: ReadonlyArray<string | null>): string | null {
  return values.reduce<string | null>((min, v) => (v === null ? min : min === null || v < min ? v : min), null);
}

function arenaMatch(digest: RoomSessionDigest, room: FinishedRoom, localPlayerId: string, now: string): MatchRecord {
  const { snapshot } = room;
  const type = battleType(digest.settings);
  const complete = digest.rounds.filter((round) => isRoundComplete(round, digest.players.length));
  const standings = arenaStandings(digest, complete);
  const mine = standings.find((s) => s.player_id === localPlayerId) ?? null;
  const isComplete =
    room.closeReason === "ALL_ROUNDS_COMPLETED" &&
    snapshot.frozen_rounds.length > 0 &&
    complete.length === snapshot.frozen_rounds.length;
  const opponents = standings.length - 1;
  let score: number | null = null;
  if (opponents >= 1 && mine !== null) {
    const others = standings.filter((s) => s !== mine);
    const worse = others.filter((s) => s.finalRank > mine.finalRank).length;
    const equal = others.filter((s) => s.finalRank === mine.finalRank).length;
    score = (worse + equal / 2) / opponents;
  }
  const fallback =
    type === "PRIVATE"
      ? PRIVATE_NOT_RATED
      : !isComplete
        ? INCOMPLETE_MATCH
        : exUnknown(digest, complete)
          ? MISSING_EX_TIEBREAK
          : null;
  const verdict = ratedOrNot(room.summary, score !== null, fallback);
  const startedAt = earliest(complete.map((r) => r.round_started_at)) ?? snapshot.created_at ?? now;
  const endedAt = room.closedAt ?? latestSubmission(complete.flatMap((r) => r.results)) ?? startedAt;
  return {
    match_id: digest.match_id,
    started_at: startedAt,
    ended_at: endedAt,
    battle_type: type,
    play_mode: digest.settings.play_style,
    opponent_count: Math.max(0, digest.players.length - 1),
    opponent_id: null,
    opponent_name: null,
    is_rated: verdict.isRated,
    is_complete: isComplete,
    match_result: score === null ? "DRAW" : outcomeOfScore(score),
    match_point_total: mine?.points ?? 0,
    rating_score: verdict.isRated ? score : null,
    rating_before: null,
    rating_after: null,
    rating_delta: null,
    invalid_reason: verdict.reason,
    final_rank: mine?.finalRank ?? null,
    display_rank: mine?.displayRank ?? null,
    participant_count: digest.players.length,
    win_metric: digest.settings.win_metric,
  };
}

function bplMatch(
  digest: RoomSessionDigest,
  room: FinishedRoom,
  archive: StatsArchive,
  localPlayerId: string,
  now: string,
): MatchRecord {
  const { snapshot } = room;
  const type = battleType(digest.settings);
  const games = archive.match_games
    .filter((g) => g.match_id === digest.match_id)
    .sort((a, b) => a.game_index - b.game_index);
  const own = games.reduce((sum, g) => sum + g.round_point, 0);
  // The match as the server decides it over the complete stages.
  const complete = digest.rounds.filter((round) => isRoundComplete(round, digest.players.length));
  const decision = decideMatch(
    "BPL",
    digest.settings.win_metric,
    digest.players.map((p) => p.player_id),
    complete.map((round) => round.results.map(ruleResult)),
  );
  const result: GameResult = decision.winners.includes(localPlayerId) ? "WIN" : decision.isDraw ? "DRAW" : "LOSE";
  const isComplete =
    room.closeReason === "ALL_ROUNDS_COMPLETED" &&
    snapshot.frozen_rounds.length === BPL_MATCH_ROUNDS &&
    games.length === BPL_MATCH_ROUNDS;
  const fallback = type === "PRIVATE" ? PRIVATE_NOT_RATED : isComplete ? null : INCOMPLETE_MATCH;
  const verdict = ratedOrNot(room.summary, true, fallback);
  const startedAt = games[0]?.played_at ?? snapshot.created_at ?? now;
  const latestGame = [...games].sort(compareNewestFirst)[0];
  const endedAt = room.closedAt ?? latestGame?.result_confirmed_at ?? startedAt;
  const opponent = digest.players.find((p) => p.player_id !== localPlayerId) ?? null;
  const rank = result === "LOSE" ? 2 : 1;
  return {
    match_id: digest.match_id,
    started_at: startedAt,
    ended_at: endedAt,
    battle_type: type,
    play_mode: digest.settings.play_style,
    opponent_count: opponent ? 1 : 0,
    opponent_id: opponent?.player_id ?? null,
    opponent_name: opponent?.display_name ?? null,
    is_rated: verdict.isRated,
    is_complete: isComplete,
    match_result: result,
    match_point_total: own,
    rating_score: verdict.isRated ? (result === "WIN" ? 1 : result === "DRAW" ? 0.5 : 0) : null,
    rating_before: null,
    rating_after: null,
    rating_delta: null,
    invalid_reason: verdict.reason,
    final_rank: rank,
    display_rank: rank,
    participant_count: digest.players.length,
    win_metric: digest.settings.win_metric,
  };
}

export function buildMatch(
  digest: RoomSessionDigest,
  room: FinishedRoom,
  archive: StatsArchive,
  localPlayerId: string,
  now: string,
): MatchRecord {
  return digest.settings.mode === "BPL"
    ? bplMatch(digest, room, archive, localPlayerId, now)
    : arenaMatch(digest, room, localPlayerId, now);
}

// ---- upsert and rating ------------------------------------------------------------------------

const RATING_FIELDS = ["rating_before", "rating_after", "rating_delta"] as const;

function sameApartFromRating(a: MatchRecord, b: MatchRecord): boolean {
  const strip = (m: MatchRecord) => {
    const copy: Record<string, unknown> = { ...m };
    for (const field of RATING_FIELDS) delete copy[field];
    return JSON.stringify(Object.entries(copy).sort(([x], [y]) => (x < y ? -1 : 1)));
  };
  return strip(a) === strip(b);
}

export function expectedScore(before: number): number {
  return 1 / (1 + 10 ** ((REFERENCE_RATING - before) / RATING_SCALE));
}

// Recomputes every rating from the whole match list, oldest first, so that a match that arrives
// late changes the ratings of those after it.
export function ratingPass(matchesNewestFirst: readonly MatchRecord[]): {
  matches: MatchRecord[];
  series: Record<string, number>;
} {
  const series: Record<string, number> = {};
  const rated: MatchRecord[] = [];
  for (const match of [...matchesNewestFirst].reverse()) {
    if (!match.is_rated || match.battle_type === "PRIVATE" || match.rating_score === null) {
      rated.push({ ...match, rating_before: null, rating_after: null, rating_delta: null });
      continue;
    }
    const key = `${match.battle_type}_${match.play_mode}`;
    const before = series[key] ?? INITIAL_RATING;
    // Halves round up, as Math.round does for positive and negative values alike.
    const after = Math.round(before + RATING_K * (match.rating_score - expectedScore(before)));
    series[key] = after;
    rated.push({ ...match, rating_before: before, rating_after: after, rating_delta: after - before });
  }
  return { matches: rated.reverse(), series };
}

// Adds or replaces the match and reruns the rating pass; the same archive when nothing changed.
export function upsertMatch(archive: StatsArchive, match: MatchRecord, now: string): StatsArchive {
  const existing = archive.matches.find((m) => m.match_id === match.match_id);
  if (existing && sameApartFromRating(existing, match)) return archive;
  const others = archive.matches.filter((m) => m.match_id !== match.match_id);
  const { matches, series } = ratingPass(sortNewestFirst([...others, match]));
  return { ...archive, matches, rating_series_state: series, updated_at: now };
}
