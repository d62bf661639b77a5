// What the watcher bridge decides for one parsed play: submit it to the current round, hold it
// for the player's approval (a notebook play of another chart), or only report it (a notebook
// play whose score could not be pinned to one recent entry). A play that is right for the round
// while the room connection is down is handed back to be kept until the room is back. The
// decisions are plain functions of the room session's state; the bridge owns the dialog queue,
// the held results and the event log lines.

import type { CurrentRound, Difficulty, ExpectedKey, RoomStateSnapshot, WinMetric } from "../arena/protocol";
import type { ResultSubmission, RoomSessionState } from "../arena/roomSessionStore";
import type { SourceType } from "../base/sourceTypes";
import type { HeldResult } from "./heldResults";
import type { Observation, ParserOutput, PlayStyle, UnresolvedCase } from "./records";

export type MetricLabel = "EXSCORE" | "MISSCOUNT";

// What a dialog shows of one chart.
export interface ResultCard {
  title: string;
  titleSearchKey: string | null;
  playStyle: PlayStyle;
  difficulty: string;
  metricLabel: MetricLabel;
  metricValue: number | null;
}

export interface ForceSubmitSourceMeta {
  timestamp: string;
  difficulty: string;
  title: string;
  titleSearchKey: string;
  score: number;
  misscount: number;
  filePath: string;
}

// Everything needed to register a held notebook play against the round it was held for.
export interface ForceSubmitPayload {
  roundIndex: number;
  expectedKey: ExpectedKey;
  expectedTarget: ResultCard;
  parsedResult: ResultCard;
  mismatchReason: string;
  source: SourceType;
  sourceMeta: ForceSubmitSourceMeta;
}

interface DialogRecordBase {
  id: string;
  source: SourceType;
  originLabel: string;
}

export interface UnresolvedAliasRecord extends DialogRecordBase {
  kind: "unresolved_alias";
  expectedTarget: ResultCard;
  parsedResult: ResultCard;
  mismatchReason: string;
  forcePayload: ForceSubmitPayload;
}

export interface ResolvedPartialRecord extends DialogRecordBase {
  kind: "resolved_partial";
  chart: ResultCard;
}

export const AMBIGUOUS_RECENT_CODE = "NB-AMBIGUOUS-RECENT";

export interface AmbiguousRecentRecord extends DialogRecordBase {
  kind: "ambiguous_recent";
  chart: ResultCard;
  candidateCount: number;
  errorCode: typeof AMBIGUOUS_RECENT_CODE;
}

export type UnresolvedDialogRecord = UnresolvedAliasRecord | ResolvedPartialRecord | AmbiguousRecentRecord;

export type PendingUnresolvedAlias = Omit<UnresolvedAliasRecord, "id" | "source" | "originLabel">;

export interface SubmitOutcome {
  ok: boolean;
  message: string;
  pendingUnresolvedAlias?: PendingUnresolvedAlias;
  // The submission, kept for later: the round is being played but the connection is down.
  held?: HeldResult;
}

// The session store as the decisions use it.
export interface SubmitContext {
  session: { getState(): RoomSessionState; submitResult(result: ResultSubmission): boolean };
  playerId: string;
  // Epoch milliseconds.
  now: () => number;
}

export const ROOM_REQUIRED_TEXT = "A connected PLAYING room is required before injecting source data.";
export const ALREADY_CONFIRMED_TEXT = "This player has already been confirmed for the current round.";
export const NO_MATCH_TEXT = "No observation matched the current round expected key.";
export const ALIAS_PENDING_TEXT =
  "inf-notebook observation is pending because the parsed chart does not match the current round.";
export const ROUND_CHANGED_TEXT = "The current round changed before confirmation. Registration was cancelled.";
export const SEND_FAILED_TEXT = "Failed to send RESULT_SUBMIT for the injected payload.";
export const FORCED_SEND_FAILED_TEXT = "Failed to send RESULT_SUBMIT for the unresolved_alias confirmation.";
export const HELD_TEXT = "The room connection is down; the result is held until it is back.";

export function metricLabelOf(winMetric: WinMetric): MetricLabel {
  return winMetric === "SCORE" ? "EXSCORE" : "MISSCOUNT";
}

function isNonNegativeInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function isBlank(value: string | null | undefined): boolean {
  return value == null || value.trim() === "";
}

function timestampSuffix(timestamp: string): string {
  return isBlank(timestamp) ? "" : ` (${timestamp})`;
}

interface PlayingRoom {
  snapshot: RoomStateSnapshot;
  round: CurrentRound;
}

function playingRoom(snapshot: RoomStateSnapshot | null): PlayingRoom | null {
  if (snapshot === null || snapshot.room_state !== "PLAYING" || snapshot.current_round == null) return null;
  return { snapshot, round: snapshot.current_round };
}

function alreadyConfirmed(round: CurrentRound, playerId: string): boolean {
  return (round.confirmed ?? []).some((entry) => entry.player_id === playerId);
}

function observedPlayStyle(observation: Observation, expected: ExpectedKey): PlayStyle {
  return observation.playStyle ?? expected.play_style;
}

function matchesExpected(observation: Observation, expected: ExpectedKey): boolean {
  return (
    observedPlayStyle(observation, expected) === expected.play_style &&
    observation.difficulty === expected.difficulty &&
    observation.titleSearchKey === expected.title_search_key
  );
}

function observationMetric(observation: Observation, winMetric: WinMetric): number {
  return winMetric === "SCORE" ? observation.score : observation.misscount;
}

function sourceMetaOf(source: SourceType, meta: ForceSubmitSourceMeta): Record<string, unknown> {
  return {
    source,
    timestamp: meta.timestamp,
    difficulty: meta.difficulty,
    title: meta.title,
    title_search_key: meta.titleSearchKey,
    score: meta.score,
    misscount: meta.misscount,
    file_path: meta.filePath,
  };
}

function observationMeta(observation: Observation, filePath: string): ForceSubmitSourceMeta {
  return {
    timestamp: observation.timestamp,
    difficulty: observation.difficulty,
    title: observation.title,
    titleSearchKey: observation.titleSearchKey,
    score: observation.score,
    misscount: observation.misscount,
    filePath,
  };
}

// Sends the submission over a live connection. While the connection is down (reconnecting, or in
// error) the room held is still in play on the server, so the submission is handed back to be kept.
function sendOrHold(
  context: SubmitContext,
  state: RoomSessionState,
  room: PlayingRoom,
  submission: ResultSubmission,
  description: string,
  sendFailedText: string,
): SubmitOutcome {
  const successMessage = `Auto-submitted ${description}.`;
  if (state.connectionStatus !== "CONNECTED") {
    const held: HeldResult = {
      roomId: room.snapshot.room_id,
      playerId: context.playerId,
      roundIndex: room.round.round_index,
      expectedKey: { ...room.round.expected_key },
      submission,
      description,
      successMessage,
      heldAt: new Date(context.now()).toISOString(),
    };
    return { ok: false, message: HELD_TEXT, held };
  }
  if (!context.session.submitResult(submission)) return { ok: false, message: sendFailedText };
  return { ok: true, message: successMessage };
}

// Submits the first observation of the output that is the current round's chart.
export function attemptSubmit(output: ParserOutput, label: string, context: SubmitContext): SubmitOutcome {
  if (output.observations.length === 0) {
    return { ok: false, message: `${label} does not contain any observations to submit.` };
  }
  const state = context.session.getState();
  const room = playingRoom(state.snapshot);
  if (room === null) return { ok: false, message: ROOM_REQUIRED_TEXT };
  const { snapshot, round } = room;
  if (alreadyConfirmed(round, context.playerId)) return { ok: false, message: ALREADY_CONFIRMED_TEXT };

  const expected = round.expected_key;
  const observation = output.observations.find((candidate) => matchesExpected(candidate, expected));
  if (observation === undefined) {
    const pending = pendingUnresolvedAlias(output, room);
    return pending === null
      ? { ok: false, message: NO_MATCH_TEXT }
      : { ok: false, message: ALIAS_PENDING_TEXT, pendingUnresolvedAlias: pending };
  }

  const winMetric = snapshot.settings.win_metric;
  const metricValue = observationMetric(observation, winMetric);
  if (!isNonNegativeInteger(metricValue))
    return { ok: false, message: "Derived metric must be a non-negative integer." };

  const submission: ResultSubmission = {
    round_index: round.round_index,
    observed_key: {
      play_style: observedPlayStyle(observation, expected),
      // Equal to the expected difficulty, so it is one of the room's difficulties.
      difficulty: observation.difficulty as Difficulty,
      title_search_key: observation.titleSearchKey,
    },
    metric_value: metricValue,
    source_meta: sourceMetaOf(output.source, observationMeta(observation, output.filePath)),
  };
  const description = `${winMetric} from ${label}${timestampSuffix(observation.timestamp)}`;
  return sendOrHold(context, state, room, submission, description, SEND_FAILED_TEXT);
}

// A single notebook play of another chart than the round's may still be the round's chart under
// another name; it is held until the player decides.
function pendingUnresolvedAlias(output: ParserOutput, room: PlayingRoom): PendingUnresolvedAlias | null {
  if (output.source !== "inf-notebook" || output.observations.length !== 1) return null;
  const observation = output.observations[0]!;
  const { snapshot, round } = room;
  const expected = round.expected_key;
  const playStyle = observedPlayStyle(observation, expected);

  const mismatches: string[] = [];
  if (observation.titleSearchKey.trim() !== expected.title_search_key) mismatches.push("曲名");
  if (playStyle !== expected.play_style) mismatches.push("プレイスタイル");
  if (observation.difficulty !== expected.difficulty) mismatches.push("難易度");
  if (mismatches.length === 0) return null;
  const mismatchReason = `不一致: ${mismatches.join(" / ")}`;

  const metricLabel = metricLabelOf(snapshot.settings.win_metric);
  const metricValue = observationMetric(observation, snapshot.settings.win_metric);
  // A frozen round without a usable title shows the key, like a round that is not frozen.
  const frozenTitle = snapshot.frozen_rounds.find((frozen) => frozen.round_index === round.round_index)?.display?.title;
  const expectedTarget: ResultCard = {
    title: typeof frozenTitle === "string" && !isBlank(frozenTitle) ? frozenTitle : expected.title_search_key,
    titleSearchKey: expected.title_search_key,
    playStyle: expected.play_style,
    difficulty: expected.difficulty,
    metricLabel,
    metricValue,
  };
  const parsedResult: ResultCard = {
    title: isBlank(observation.title) ? observation.titleSearchKey : observation.title,
    titleSearchKey: observation.titleSearchKey,
    playStyle,
    difficulty: observation.difficulty,
    metricLabel,
    metricValue,
  };
  return {
    kind: "unresolved_alias",
    expectedTarget,
    parsedResult,
    mismatchReason,
    forcePayload: {
      roundIndex: round.round_index,
      expectedKey: { ...expected },
      expectedTarget,
      parsedResult,
      mismatchReason,
      source: output.source,
      sourceMeta: observationMeta(observation, output.filePath),
    },
  };
}

export function aliasRecord(pending: PendingUnresolvedAlias, output: ParserOutput, id: string): UnresolvedAliasRecord {
  return { ...pending, id, source: output.source, originLabel: output.source };
}

function caseCard(unresolved: UnresolvedCase, winMetric: WinMetric): ResultCard {
  const title = !isBlank(unresolved.title)
    ? unresolved.title
    : !isBlank(unresolved.titleSearchKey)
      ? unresolved.titleSearchKey!
      : "(unknown)";
  return {
    title,
    titleSearchKey: unresolved.titleSearchKey,
    playStyle: unresolved.playStyle === "DP" ? "DP" : "SP",
    difficulty: unresolved.difficulty,
    metricLabel: metricLabelOf(winMetric),
    metricValue: (winMetric === "SCORE" ? unresolved.score : unresolved.misscount) ?? null,
  };
}

// The notebook plays that need the player's attention; only while a round is being played.
export function dialogRecordsFromCases(
  output: ParserOutput,
  snapshot: RoomStateSnapshot | null,
  newId: () => string,
): UnresolvedDialogRecord[] {
  if (playingRoom(snapshot) === null) return [];
  const winMetric = snapshot!.settings.win_metric;
  const records: UnresolvedDialogRecord[] = [];
  for (const unresolved of output.unresolvedCases ?? []) {
    const base = { source: output.source, originLabel: output.source };
    if (unresolved.kind === "resolved_partial") {
      records.push({ id: newId(), kind: "resolved_partial", ...base, chart: caseCard(unresolved, winMetric) });
    } else if (unresolved.kind === "ambiguous_recent") {
      records.push({
        id: newId(),
        kind: "ambiguous_recent",
        ...base,
        chart: caseCard(unresolved, winMetric),
        candidateCount: Math.max(2, unresolved.recentCandidateCount ?? 2),
        errorCode: AMBIGUOUS_RECENT_CODE,
      });
    }
  }
  return records;
}

// Registers a held notebook play against the round it was held for, once the player agreed.
export function forcedSubmit(payload: ForceSubmitPayload, label: string, context: SubmitContext): SubmitOutcome {
  const state = context.session.getState();
  const room = playingRoom(state.snapshot);
  if (room === null) return { ok: false, message: ROOM_REQUIRED_TEXT };
  const { round } = room;
  const expected = round.expected_key;
  const held = payload.expectedKey;
  if (
    round.round_index !== payload.roundIndex ||
    expected.play_style !== held.play_style ||
    expected.difficulty !== held.difficulty ||
    expected.title_search_key !== held.title_search_key
  ) {
    return { ok: false, message: ROUND_CHANGED_TEXT };
  }
  if (alreadyConfirmed(round, context.playerId)) return { ok: false, message: ALREADY_CONFIRMED_TEXT };
  const metricValue = payload.expectedTarget.metricValue;
  if (!isNonNegativeInteger(metricValue))
    return { ok: false, message: "Forced metric must be a non-negative integer." };

  const submission: ResultSubmission = {
    round_index: payload.roundIndex,
    observed_key: { ...held },
    metric_value: metricValue,
    source_meta: sourceMetaOf(payload.source, payload.sourceMeta),
  };
  const suffix = timestampSuffix(payload.sourceMeta.timestamp);
  const description = `${payload.expectedTarget.metricLabel} from ${label}${suffix}`;
  return sendOrHold(context, state, room, submission, description, FORCED_SEND_FAILED_TEXT);
}
