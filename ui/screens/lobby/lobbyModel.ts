// What the lobby derives from its inputs: the visible rooms, the create form's rules and the
// connection settings taken from the saved settings.
import type { LobbyRoomSummary } from "../../arena/apiClient";
import type { RoomMode, RoomSettings } from "../../arena/protocol";
import type { ConnectionSettings } from "../../arena/roomSessionStore";
import { roomDisplayName } from "../../arena/roomVocabulary";
import type { SettingsRecord } from "../../persistence/settings";

// An empty value means "all".
export interface LobbyFilters {
  mode: string;
  playStyle: string;
  levelFilter: string;
}

export const NO_FILTERS: LobbyFilters = { mode: "", playStyle: "", levelFilter: "" };

function lowerText(value: unknown): string {
  return typeof value === "string" ? value.toLowerCase() : "";
}

// Keeps the server's order. The search looks at the name as shown, so rooms without a name are
// found by their mode label ("arena" finds every unnamed ARENA room).
export function filterRooms(
  rooms: readonly LobbyRoomSummary[],
  filters: LobbyFilters,
  search: string,
): LobbyRoomSummary[] {
  const needle = search.trim().toLowerCase();
  return rooms.filter((room) => {
    if (filters.mode !== "" && room.mode !== filters.mode) return false;
    if (filters.playStyle !== "" && room.playStyle !== filters.playStyle) return false;
    if (filters.levelFilter !== "" && room.levelFilter !== filters.levelFilter) return false;
    if (needle === "") return true;
    return [roomDisplayName(room).toLowerCase(), lowerText(room.ownerDisplayName), lowerText(room.roomId)].some(
      (haystack) => haystack.includes(needle),
    );
  });
}

export function defaultRoomForm(): RoomSettings {
  return {
    visibility: "PUBLIC",
    join_code: null,
    mode: "ARENA",
    win_metric: "SCORE",
    play_style: "SP",
    level_filter: "ANY",
    room_comment: "",
    max_players: 2,
  };
}

// BPL is always a two-player match; going back to ARENA keeps whatever the count is then.
export function withMode(form: RoomSettings, mode: RoomMode): RoomSettings {
  return mode === "BPL" ? { ...form, mode, max_players: 2 } : { ...form, mode };
}

// Whether two forms ask for the same room: a press after a change of any field is a request for
// another room.
export function sameRoomForm(a: RoomSettings, b: RoomSettings): boolean {
  return (
    a.visibility === b.visibility &&
    a.join_code === b.join_code &&
    a.mode === b.mode &&
    a.win_metric === b.win_metric &&
    a.play_style === b.play_style &&
    a.level_filter === b.level_filter &&
    a.room_comment === b.room_comment &&
    a.max_players === b.max_players
  );
}

export function connectionSettings(saved: SettingsRecord): ConnectionSettings {
  return {
    apiBaseUrl: saved.apiBaseUrl,
    playerId: saved.playerId,
    displayName: saved.displayName,
    source: saved.source,
  };
}
