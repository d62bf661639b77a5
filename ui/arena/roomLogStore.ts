// The room's event log and the one dialog it shows. The session writes its lines and dialogs here,
// and so do the services working beside it (the watcher bridge, the results archive); the frame
// shows the dialog and the debug panel the newest line.
import { ObservableStore } from "../base/store/observableStore";
import type { RoomStateSnapshot } from "./protocol";
import { sourceUnavailableDialog } from "./roomDialogs";
import type { ErrorDialogRecord } from "./roomSessionTexts";
import type { ServerMessage } from "./schemas";

export type { ErrorDialogRecord } from "./roomSessionTexts";

export interface RoomLogState {
  eventLog: string[]; // newest first, at most EVENT_LOG_LIMIT
  errorDialog: ErrorDialogRecord | null;
}

export const EVENT_LOG_LIMIT = 12;

export function initialRoomLogState(): RoomLogState {
  return { eventLog: [], errorDialog: null };
}

// The line a server message leaves in the log, or null. Payloads have passed their schemas.
export function logLine(message: ServerMessage): string | null {
  switch (message.type) {
    case "READY_STATUS_CHANGED":
      return `${message.payload.player_id} ready=${message.payload.ready ? "true" : "false"}.`;
    case "PICK_ACCEPTED":
      return `${message.payload.player_id} picked ${message.payload.pick_chart_key}.`;
    case "PICK_FROZEN":
      return `Frozen ${message.payload.frozen_rounds.length} rounds.`;
    case "ROUND_BEGIN":
      return `Round ${message.payload.round_index + 1} started.`;
    case "PLAYER_ROUND_CONFIRMED":
      return `${message.payload.player_id} confirmed ${message.payload.status}.`;
    case "ROUND_ENDED":
      return `Round ${message.payload.round_index + 1} ended.`;
    case "FORCE_ADVANCE_APPLIED":
      return `Force advance applied to ${message.payload.timed_out_players.length} player(s).`;
    case "RESULT_READY":
      return "Result summary ready.";
    case "ROOM_CLOSED":
      return `Room closed: ${message.payload.close_reason ?? "null"}.`;
    case "ROOM_NOTIFICATION":
      return `Notification: ${message.payload.kind}.`;
    default:
      return null;
  }
}

export class RoomLogStore extends ObservableStore<RoomLogState> {
  // room: the room held by the session, or null; the log takes the services' lines only then.
  constructor(private readonly room: () => RoomStateSnapshot | null = () => null) {
    super(initialRoomLogState());
  }

  // A line of the session's own.
  note(line: string): void {
    this.setState((state) => ({ ...state, eventLog: [line, ...state.eventLog].slice(0, EVENT_LOG_LIMIT) }));
  }

  // A line from a service working beside the room; nothing is logged while no room is held.
  noteLocalEvent(line: string): void {
    if (this.room() !== null) this.note(line);
  }

  // Only one dialog exists at a time; a new one replaces the old.
  show(dialog: ErrorDialogRecord): void {
    this.setState((state) => ({ ...state, errorDialog: dialog }));
  }

  clearError(): void {
    if (this.getState().errorDialog !== null) this.setState((state) => ({ ...state, errorDialog: null }));
  }

  // The score tool's files cannot be read. Reported again with the same words, it changes nothing.
  reportSourceUnavailable(detail: string): void {
    const room = this.room();
    if (room === null || room.room_state === "CLOSED") return;
    const dialog = sourceUnavailableDialog(detail, room);
    const shown = this.getState().errorDialog;
    if (shown !== null && shown.code === dialog.code && shown.description === dialog.description) return;
    this.setState((state) => ({
      eventLog: [`Source unavailable: ${detail}`, ...state.eventLog].slice(0, EVENT_LOG_LIMIT),
      errorDialog: dialog,
    }));
  }

  // A new session, or none: an empty log and no dialog, unless given.
  reset(values: Partial<RoomLogState> = {}): void {
    this.setState({ ...initialRoomLogState(), ...values });
  }
}
