// The room session's observable state and the pure transitions that server messages make on it.
// Side effects (the socket, reconnection, request ids) stay in RoomSessionStore; the event log and
// the dialog live in RoomLogStore.
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation } from "./protocol";
import { closeReasonText } from "./roomSessionTexts";
import type { ServerMessage } from "./schemas";

export type ConnectionStatus = "DISCONNECTED" | "CONNECTING" | "JOINING" | "CONNECTED" | "ERROR" | "CLOSED";

export interface RoomAudioEvent {
  kind: string;
  eventId: string;
  scheduledAt: string;
  closeReason?: string;
}

export interface RoomSessionState {
  roomId: string | null;
  joinCode: string | null;
  connectionPlayerId: string | null;
  connectionStatus: ConnectionStatus;
  connectionDetail: string;
  snapshot: RoomStateSnapshot | null;
  resultReady: ResultSummary | null;
  roundConfirmations: Record<number, RoundConfirmation[]>;
  endedRoundIndices: number[];
  audioEvents: RoomAudioEvent[];
}

export const AUDIO_EVENT_LIMIT = 24;
export const ROOM_STATE_LOST_LOG = "Room state lost. Showing the latest local snapshot.";

export function initialRoomSessionState(): RoomSessionState {
  return {
    roomId: null,
    joinCode: null,
    connectionPlayerId: null,
    connectionStatus: "DISCONNECTED",
    connectionDetail: "No active room.",
    snapshot: null,
    resultReady: null,
    roundConfirmations: {},
    endedRoundIndices: [],
    audioEvents: [],
  };
}

function pushCapped<T>(list: T[], item: T, limit: number): T[] {
  return [item, ...list].slice(0, limit);
}

function isFreshLobby(snapshot: RoomStateSnapshot): boolean {
  return (
    snapshot.room_state === "LOBBY" &&
    snapshot.current_round == null &&
    snapshot.picks.length === 0 &&
    snapshot.frozen_rounds.length === 0 &&
    snapshot.result_ready !== true
  );
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const aKeys = Object.keys(a);
  const bKeys = Object.keys(b);
  if (aKeys.length !== bKeys.length) return false;
  return aKeys.every(
    (key) => Object.hasOwn(b, key) && sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

// A message that tells the session only what it already holds. A member coming back into a match
// is sent the rounds it may have missed (and the announced result) again; what it already had is
// neither applied again nor logged again.
export function isRepeat(state: RoomSessionState, message: ServerMessage): boolean {
  switch (message.type) {
    case "PLAYER_ROUND_CONFIRMED": {
      const held = state.roundConfirmations[message.payload.round_index] ?? [];
      return held.some((entry) => sameValue(entry, message.payload));
    }
    case "ROUND_ENDED":
      return state.endedRoundIndices.includes(message.payload.round_index);
    case "RESULT_READY":
      return sameValue(state.resultReady, message.payload);
    default:
      return false;
  }
}

export function withAudioEvent(state: RoomSessionState, event: RoomAudioEvent): RoomSessionState {
  return { ...state, audioEvents: pushCapped(state.audioEvents, event, AUDIO_EVENT_LIMIT) };
}

// The line a snapshot leaves in the log when it closes the held room, or null.
export function closedBySnapshot(state: RoomSessionState, snapshot: RoomStateSnapshot): string | null {
  const closedNow = snapshot.room_state === "CLOSED" && state.snapshot?.room_state !== "CLOSED";
  return closedNow ? `Room closed: ${snapshot.close_reason ?? "CLOSED"}.` : null;
}

// A new snapshot replaces the held one; a fresh lobby also forgets the last match's rounds.
export function withSnapshot(state: RoomSessionState, snapshot: RoomStateSnapshot): RoomSessionState {
  const fresh = isFreshLobby(snapshot);
  return {
    ...state,
    snapshot,
    resultReady: snapshot.result_ready === true ? state.resultReady : null,
    roundConfirmations: fresh ? {} : state.roundConfirmations,
    endedRoundIndices: fresh ? [] : state.endedRoundIndices,
    roomId: snapshot.room_id,
    connectionStatus: "CONNECTED",
    connectionDetail: `Connected to ${snapshot.room_state}.`,
  };
}

// Closes the held room on this side after the server lost its state (logged as ROOM_STATE_LOST_LOG).
export function closedLocally(state: RoomSessionState, serverTime: string | null): RoomSessionState {
  if (state.snapshot === null) return state;
  return {
    ...state,
    snapshot: {
      ...state.snapshot,
      room_state: "CLOSED",
      close_reason: "FORCE_CLOSED",
      closed_at: serverTime,
      result_ready: state.resultReady !== null,
    },
  };
}

// At most one confirmation per player and round: a later one replaces the earlier.
export function withConfirmation(state: RoomSessionState, confirmation: RoundConfirmation): RoomSessionState {
  const roundIndex = confirmation.round_index;
  if (typeof roundIndex !== "number") return state;
  const list = state.roundConfirmations[roundIndex] ?? [];
  const at = list.findIndex((entry) => entry.player_id === confirmation.player_id);
  const next = at >= 0 ? list.map((entry, i) => (i === at ? confirmation : entry)) : [...list, confirmation];
  return { ...state, roundConfirmations: { ...state.roundConfirmations, [roundIndex]: next } };
}

export function withRoundEnded(state: RoomSessionState, roundIndex: number): RoomSessionState {
  if (state.endedRoundIndices.includes(roundIndex)) return state;
  return { ...state, endedRoundIndices: [...state.endedRoundIndices, roundIndex].sort((a, b) => a - b) };
}

export interface RoomClosedPayload {
  close_reason: string | null;
  closed_at: string | null;
  result_ready: boolean;
  event_id: string;
}

export function withRoomClosed(state: RoomSessionState, payload: RoomClosedPayload): RoomSessionState {
  const { close_reason: closeReason, closed_at: closedAt } = payload;
  const next = withAudioEvent(state, {
    kind: "cancel",
    eventId: payload.event_id,
    scheduledAt: closedAt ?? "",
    ...(closeReason !== null ? { closeReason } : {}),
  });
  return {
    ...next,
    snapshot:
      state.snapshot === null
        ? null
        : {
            ...state.snapshot,
            room_state: "CLOSED",
            closed_at: closedAt,
            close_reason: closeReason,
            result_ready: payload.result_ready,
          },
    connectionStatus: "CLOSED",
    connectionDetail: closeReasonText(closeReason).description,
  };
}
