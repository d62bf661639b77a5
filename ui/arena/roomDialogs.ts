// Which dialog the room shows for what happened: the server's refusals, errors and closes, and the
// client's own failures. Pure; RoomLogStore holds the one dialog shown.
import type { RoomStateSnapshot } from "./protocol";
import {
  closeReasonText,
  CONNECTION_FAILED_TITLE,
  errorTitle,
  pickRejectionText,
  ROOM_STATE_LOST_SUFFIX,
  startRejectionText,
  TECH_SKIP_HINT,
  type ErrorDialogRecord,
} from "./roomSessionTexts";

export { joinRejectionDialog } from "./roomSessionTexts";

export function startRejectedDialog(reason: string): ErrorDialogRecord {
  return { title: "Start rejected", description: startRejectionText(reason), code: reason, blocking: false };
}

export function pickRejectedDialog(reason: string): ErrorDialogRecord {
  return { title: "Pick rejected", description: pickRejectionText(reason), code: reason, blocking: false };
}

// A completed match closes without a dialog: its results are on screen.
export function roomClosedDialog(closeReason: string | null): ErrorDialogRecord | null {
  if (closeReason === "ALL_ROUNDS_COMPLETED") return null;
  const { title, description } = closeReasonText(closeReason);
  return { title, description, code: "ROOM_CLOSED", blocking: true };
}

// An ERROR from the server. A lost room state and a missing source block until dismissed.
export function serverErrorDialog(code: string, message: string, room: RoomStateSnapshot | null): ErrorDialogRecord {
  let description = message;
  if (code === "ROOM_STATE_LOST") description = message + ROOM_STATE_LOST_SUFFIX;
  else if (code === "SOURCE_UNAVAILABLE" && room?.room_state === "PLAYING") description = message + TECH_SKIP_HINT;
  return {
    title: errorTitle(code),
    description,
    code,
    blocking: code === "ROOM_STATE_LOST" || code === "SOURCE_UNAVAILABLE",
  };
}

// The score tool's files cannot be read; while a round is played that blocks, with the way out.
export function sourceUnavailableDialog(detail: string, room: RoomStateSnapshot): ErrorDialogRecord {
  const playing = room.room_state === "PLAYING";
  return {
    title: "Source unavailable",
    description: playing ? detail + TECH_SKIP_HINT : detail,
    code: "SOURCE_UNAVAILABLE",
    blocking: playing,
  };
}

export function connectionFailedDialog(description: string): ErrorDialogRecord {
  return { title: CONNECTION_FAILED_TITLE, description, blocking: false };
}

export function notice(title: string, description: string): ErrorDialogRecord {
  return { title, description, blocking: false };
}
