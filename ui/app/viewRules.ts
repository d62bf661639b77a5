import type { ConnectionStatus } from "../arena/roomSessionState";

export type ViewId = "lobby" | "stats" | "room" | "settings";

// The view the frame must show given the room session. While a room is held the frame always
// returns to it; it leaves the room view only once the session is fully disconnected, so a
// reconnecting or failed session keeps showing the room view's own "no room" state.
export function ruledView(view: ViewId, hasSnapshot: boolean, connectionStatus: ConnectionStatus): ViewId {
  if (hasSnapshot && view !== "room") return "room";
  if (!hasSnapshot && view === "room" && connectionStatus === "DISCONNECTED") return "lobby";
  return view;
}
