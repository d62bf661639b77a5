// The seats the client holds in rooms, kept as durably as the held plays: each room's server
// gives a member a secret on joining, and a member coming back after the app was killed gets its
// seat only with it. The secret is never logged or shown; a seat given up or a room ended is
// forgotten. The last seat taken is the room the app was in.

import { durableDocument, type ClientStateBackend, type DurableDocument } from "./clientState";
import type { DocumentStorage } from "./documentStorage";

export const ROOM_SEATS_KEY = "corvana.client.room-seats.v1";
export const ROOM_SEATS_NAME = "room-seats";

export interface RoomSeat {
  apiBaseUrl: string;
  roomId: string;
  playerId: string;
  joinCode: string | null;
  memberToken: string;
}

function isSeat(value: unknown): value is RoomSeat {
  if (typeof value !== "object" || value === null) return false;
  const seat = value as Record<string, unknown>;
  return (
    typeof seat.apiBaseUrl === "string" &&
    typeof seat.roomId === "string" &&
    typeof seat.playerId === "string" &&
    (seat.joinCode === null || typeof seat.joinCode === "string") &&
    typeof seat.memberToken === "string" &&
    seat.memberToken !== ""
  );
}

// Oldest first; entries this build cannot use are left out.
export function seatsFrom(stored: unknown): RoomSeat[] {
  return Array.isArray(stored) ? stored.filter(isSeat) : [];
}

export function roomSeatsDocument(storage: DocumentStorage, backend?: ClientStateBackend): DurableDocument {
  return durableDocument(ROOM_SEATS_NAME, ROOM_SEATS_KEY, storage, backend);
}
