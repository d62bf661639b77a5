// Plays captured while the room connection is down. The round is still open on the server while
// the client reconnects, so such a play is kept (in memory and as a stored document, so that a
// restart of the app keeps it too; the line saying it is held comes once it is stored) and sent
// once the room is back — unless by then its round is
// over or the player is already confirmed in it, in which case it is dropped with a line saying why.

import type { ExpectedKey, RoomStateSnapshot } from "../arena/protocol";
import type { ResultSubmission } from "../arena/roomSessionStore";
import { durableDocument, type ClientStateBackend, type DurableDocument } from "../persistence/clientState";
import type { DocumentStorage } from "../persistence/documentStorage";

export const HELD_RESULTS_KEY = "corvana.client.held-results.v1";
// The backend's file for them inside the desktop app.
export const HELD_RESULTS_NAME = "held-results";

export interface HeldResult {
  roomId: string;
  playerId: string;
  roundIndex: number;
  expectedKey: ExpectedKey;
  submission: ResultSubmission;
  // What was played, as the log lines name it: "SCORE from inf-notebook (20261215-100530)".
  description: string;
  // The line logged once it has been sent.
  successMessage: string;
  // ISO 8601.
  heldAt: string;
}

export type HeldVerdict = { action: "submit" } | { action: "drop"; reason: string };

function roundNumber(roundIndex: number): number {
  return roundIndex + 1;
}

export function heldLine(held: HeldResult, connectionStatus: string): string {
  return (
    `Source auto-submit held: the room connection is ${connectionStatus}; ` +
    `${held.description} is sent once it is back.`
  );
}

// Said instead of the held line when the play could not be stored: it is still sent once the room
// is back, unless the app ends first.
export function heldNotStoredLine(held: HeldResult, connectionStatus: string, reason: string): string {
  return (
    `Source auto-submit held in memory only (${reason}): the room connection is ${connectionStatus}; ` +
    `${held.description} is sent once it is back unless the app is closed first.`
  );
}

export function alreadyHeldMessage(held: HeldResult): string {
  return `a result for round ${roundNumber(held.roundIndex)} is already held.`;
}

export function droppedLine(held: HeldResult, reason: string): string {
  return `Held result dropped (${held.description}): ${reason}`;
}

function sameKey(a: ExpectedKey, b: ExpectedKey): boolean {
  return a.play_style === b.play_style && a.difficulty === b.difficulty && a.title_search_key === b.title_search_key;
}

// What to do with a held result once the room has sent a fresh snapshot over a live connection.
export function heldVerdict(held: HeldResult, snapshot: RoomStateSnapshot, playerId: string): HeldVerdict {
  const round = roundNumber(held.roundIndex);
  if (snapshot.room_id !== held.roomId) return { action: "drop", reason: "it was held for another room." };
  if (playerId !== held.playerId) return { action: "drop", reason: "it was held for another player." };
  const current = snapshot.room_state === "PLAYING" ? snapshot.current_round : null;
  if (current == null || current.round_index !== held.roundIndex || !sameKey(current.expected_key, held.expectedKey)) {
    return { action: "drop", reason: `round ${round} is no longer being played.` };
  }
  if ((current.confirmed ?? []).some((entry) => entry.player_id === held.playerId)) {
    return { action: "drop", reason: `the player is already confirmed for round ${round}.` };
  }
  return { action: "submit" };
}

// A second play of a round already held is not kept: the first one counts, as it would have
// over a live connection.
export function heldForSameRound(list: readonly HeldResult[], held: HeldResult): HeldResult | undefined {
  return list.find(
    (other) => other.roomId === held.roomId && other.playerId === held.playerId && other.roundIndex === held.roundIndex,
  );
}

// ---- stored document ---------------------------------------------------------------------------

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

function isIndex(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function isKey(value: unknown): value is ExpectedKey {
  return (
    isObject(value) && isText(value.play_style) && isText(value.difficulty) && isText(value.title_search_key)
  );
}

function isSubmission(value: unknown): value is ResultSubmission {
  return (
    isObject(value) &&
    isIndex(value.round_index) &&
    isKey(value.observed_key) &&
    isIndex(value.metric_value) &&
    (value.source_meta === undefined || value.source_meta === null || isObject(value.source_meta))
  );
}

function isHeldResult(value: unknown): value is HeldResult {
  return (
    isObject(value) &&
    isText(value.roomId) &&
    isText(value.playerId) &&
    isIndex(value.roundIndex) &&
    isKey(value.expectedKey) &&
    isSubmission(value.submission) &&
    value.submission.round_index === value.roundIndex &&
    isText(value.description) &&
    isText(value.successMessage) &&
    isText(value.heldAt)
  );
}

// The stored held results; entries this build cannot use are left out rather than sent.
export function heldResultsFrom(stored: unknown): HeldResult[] {
  return Array.isArray(stored) ? stored.filter(isHeldResult) : [];
}

export function readHeldResults(storage: DocumentStorage): HeldResult[] {
  return heldResultsFrom(storage.read(HELD_RESULTS_KEY, []));
}

export function heldResultsDocument(storage: DocumentStorage, backend?: ClientStateBackend): DurableDocument {
  return durableDocument(HELD_RESULTS_NAME, HELD_RESULTS_KEY, storage, backend);
}
