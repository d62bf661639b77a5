import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";

export const ROOM_RESULTS_SCHEMA_VERSION = 1;
export const ROOM_RESULTS_KEY = "corvana.client.room-results.v1";

// One recorded state of the room. Keys are declared in the order they are written.
export interface RoomResultsEntry {
  saved_at: string;
  room_state_snapshot: RoomStateSnapshot;
  result_ready: ResultSummary | null;
}

// Everything the client saw of one room, oldest entry first. Written as it stands (keys in this
// order, two-space indentation) to the result file and to the storage fallback.
export interface RoomResultsDocument {
  schema_version: number;
  room_id: string;
  created_at: string | null;
  updated_at: string;
  latest_snapshot: RoomStateSnapshot;
  result_ready: ResultSummary | null;
  entries: RoomResultsEntry[];
}

// The fallback key of a room as the player sees it; storage adds the instance suffix itself.
export function roomResultsKey(roomId: string): string {
  return `${ROOM_RESULTS_KEY}:${roomId}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A stored document worth appending to: it must belong to the room and carry an entry list and a
// readable creation time. Anything else (an older layout, a hand-edited value) is ignored rather
// than carried into the new document.
export function readStoredDocument(value: unknown, roomId: string): RoomResultsDocument | null {
  if (!isRecord(value)) return null;
  if (value.room_id !== roomId || !Array.isArray(value.entries)) return null;
  if (value.created_at !== null && typeof value.created_at !== "string") return null;
  if (!value.entries.every((entry) => isRecord(entry) && typeof entry.saved_at === "string")) return null;
  return value as unknown as RoomResultsDocument;
}

// The next document of a room: the previous one (if any) plus one entry for this state.
export function nextDocument(
  previous: RoomResultsDocument | null,
  snapshot: RoomStateSnapshot,
  resultReady: ResultSummary | null,
  savedAt: string,
): RoomResultsDocument {
  const ownCreatedAt = typeof snapshot.created_at === "string" && snapshot.created_at.trim() !== "" ? snapshot.created_at : null;
  return {
    schema_version: ROOM_RESULTS_SCHEMA_VERSION,
    room_id: snapshot.room_id,
    created_at: ownCreatedAt ?? previous?.created_at ?? null,
    updated_at: savedAt,
    latest_snapshot: snapshot,
    result_ready: resultReady,
    entries: [...(previous?.entries ?? []), { saved_at: savedAt, room_state_snapshot: snapshot, result_ready: resultReady }],
  };
}

export function documentText(document: RoomResultsDocument): string {
  return JSON.stringify(document, null, 2);
}
