// What keeps the frame usable around its screens: the setup overlay holds the focus while the rail
// behind it waits, and a screen that crashes leaves the rail and the window-wide dialogs working.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ArenaApiClient, LobbyRoomSummary } from "../arena/apiClient";
import { LobbyListStore } from "../arena/lobbyListStore";
import type { RoomStateSnapshot } from "../arena/protocol";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { lobbySnapshot } from "../arena/testSnapshots";
import { SourceWatcherBridge } from "../capture/sourceWatcherBridge";
import { ArchiveStatusStore } from "../persistence/archiveStatus";
import { createDocumentStorage } from "../persistence/documentStorage";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { SettingsStore } from "../persistence/settingsStore";
import { AppFrame } from "./AppFrame";
import { RoomViewController } from "../arena/match/roomViewController";
import { BattleStatsStore } from "../persistence/battleStatsStore";

// The room view asks for charts only while picking; these frames never get there.
const noCharts = async () => ({ charts: [], next_cursor: null });

const COMPLETE = "?name=ALICE&source=inf-notebook&notebookPath=/data/notebook";

function renderFrame(query: string) {
  const settingsStore = new SettingsStore({
    launch: parseLaunchConfig(query),
    storage: createDocumentStorage(null),
    newPlayerId: () => "player-1",
  });
  // The list is set by hand below; refreshes answer nothing new.
  const lobbyList = new LobbyListStore({ fetchLobby: () => new Promise(() => {}) });
  const roomSession = new RoomSessionStore();
  const bridge = new SourceWatcherBridge({ roomSession, playerId: () => "player-1" });
  render(
    <AppFrame
      services={{
        settingsStore,
        lobbyList,
        roomSession,
        bridge,
        apiClient: { createRoom: vi.fn(), sendFeedback: vi.fn() } as unknown as ArenaApiClient,
        archiveStatus: new ArchiveStatusStore(),
        roomView: new RoomViewController({ session: roomSession, settings: settingsStore, fetchCharts: noCharts }),
        battleStats: new BattleStatsStore({ session: roomSession, settings: settingsStore, storage: createDocumentStorage(null) }),
        backgroundServices: [],
      }}
    />,
  );
  return { lobbyList, roomSession };
}

const railButton = (name: string) => screen.getByRole("button", { name, hidden: true });

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("setup overlay", () => {
  it("holds the focus on OK: Tab stays in the overlay and the rail behind cannot be focused", () => {
    renderFrame("");
    const overlay = screen.getByRole("dialog", { name: "Setup Required" });
    const ok = within(overlay).getByRole("button", { name: "OK" });
    expect(document.activeElement).toBe(ok);

    expect(fireEvent.keyDown(ok, { key: "Tab" })).toBe(false);
    expect(fireEvent.keyDown(ok, { key: "Tab", shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(ok);

    const settings = railButton("Settings");
    expect(settings.closest("[inert]")).not.toBeNull();
    settings.focus();
    expect(document.activeElement).toBe(ok);

    fireEvent.click(ok);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector("[inert]")).toBeNull();
  });
});

describe("a screen that crashes", () => {
  beforeEach(() => {
    // React reports each caught render error on the console as well.
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("shows its fallback beside a working rail and room error dialog, and recovers by navigation", () => {
    const { lobbyList, roomSession } = renderFrame(COMPLETE);
    // A list that never passed the client's checks, as an older build would have stored it.
    act(() => lobbyList.setState((state) => ({ ...state, rooms: [null as unknown as LobbyRoomSummary] })));
    const fallback = screen.getByTestId("screen-error");
    expect(fallback.textContent).toContain("This view stopped working");
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();

    act(() =>
      roomSession.log.show({ title: "Connection failed", description: "Socket closed (1006).", blocking: false }),
    );
    const dialog = screen.getByRole("dialog", { name: "Connection failed" });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(railButton("Stats"));
    expect(screen.getByRole("heading", { name: "Battle Statistics" })).toBeTruthy();
    act(() => lobbyList.setState((state) => ({ ...state, rooms: [] })));
    fireEvent.click(railButton("Lobby"));
    expect(screen.getByRole("heading", { name: "対戦ロビーを探す" })).toBeTruthy();
    expect(screen.queryByTestId("screen-error")).toBeNull();
  });

  it("offers to leave a room whose view crashed, which returns to the lobby", () => {
    const { roomSession } = renderFrame(COMPLETE);
    const broken = { ...lobbySnapshot(), players: null } as unknown as RoomStateSnapshot;
    act(() => roomSession.setState((state) => ({ ...state, snapshot: broken, connectionStatus: "CONNECTED" })));
    expect(screen.getByTestId("screen-error")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Leave room" }));
    expect(roomSession.getState().snapshot).toBeNull();
    expect(screen.getByRole("heading", { name: "対戦ロビーを探す" })).toBeTruthy();
  });
});
