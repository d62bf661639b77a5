// At start the app takes back the seat it held when it last ended without leaving its room (a
// crash, a kill): the player sees the lobby, then the room as the join is accepted, and the plays
// held for its round go out. A seat of another server or player is left alone; a refused join
// forgets it (the session does).

import type { RoomSessionStore } from "../arena/roomSessionStore";
import { isSettingsComplete, type SettingsRecord } from "../persistence/settings";
import { connectionSettings } from "../screens/lobby/lobbyModel";

export async function resumeSeat(
  session: Pick<RoomSessionStore, "restoreSeats" | "getState" | "connect">,
  saved: () => SettingsRecord,
): Promise<boolean> {
  const seat = await session.restoreSeats();
  const settings = saved();
  if (seat === null || !isSettingsComplete(settings)) return false;
  if (seat.apiBaseUrl !== settings.apiBaseUrl || seat.playerId !== settings.playerId) return false;
  // The player may have joined a room meanwhile.
  if (session.getState().roomId !== null) return false;
  return session.connect({ roomId: seat.roomId, joinCode: seat.joinCode }, connectionSettings(settings));
}
