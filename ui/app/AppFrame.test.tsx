import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ArenaApiClient, LobbyResponse } from "../arena/apiClient";
import { LobbyListStore } from "../arena/lobbyListStore";
import type { RoomStateSnapshot } from "../arena/protocol";
import { RoomSessionStore, type ConnectionStatus } from "../arena/roomSessionStore";
import type { ErrorDialogRecord } from "../arena/roomSessionTexts";
import { lobbySnapshot, playingSnapshot } from "../arena/testSnapshots";
import { SourceWatcherBridge, type UnresolvedDialogRecord, type WatcherCommands } from "../capture/sourceWatcherBridge";
import { ScriptedWatcherBackend } from "../capture/testWatcher";
import { ArchiveStatusStore } from "../persistence/archiveStatus";
import { createDocumentStorage } from "../persistence/documentStorage";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { SettingsStore } from "../persistence/settingsStore";
import { AppFrame, LOBBY_REFRESH_INTERVAL_MS, type FrameServices } from "./AppFrame";
import { NavigationRail } from "./NavigationRail";
import { RoomViewController } from "../arena/match/roomViewController";
import { BattleStatsStore } from "../persistence/battleStatsStore";

// The room view asks for charts only while picking; these frames never get there.
const noCharts = async () => ({ charts: [], next_cursor: null });

const COMPLETE = "?name=ALICE&source=inf-notebook&notebookPath=/data/notebook";

interface Harness {
  services: FrameServices;
  settingsStore: SettingsStore;
  roomSession: RoomSessionStore;
  bridge: SourceWatcherBridge;
  archiveStatus: ArchiveStatusStore;
  lobbyCalls: string[];
  serviceLog: string[];
}

function harness(query = COMPLETE, commands?: WatcherCommands): Harness {
  const launch = parseLaunchConfig(query);
  const settingsStore = new SettingsStore({ launch, storage: createDocumentStorage(null), newPlayerId: () => "player-1" });
  const lobbyCalls: string[] = [];
  const client: Pick<ArenaApiClient, "fetchLobby"> = {
    fetchLobby: async (baseUrl: string): Promise<LobbyResponse> => {
      lobbyCalls.push(baseUrl);
      return { rooms: [], serverTime: "2026-12-15T10:00:00.000Z" };
    },
  };
  const roomSession = new RoomSessionStore();
  const bridge = new SourceWatcherBridge({
    roomSession,
    playerId: () => settingsStore.getState().saved.playerId,
    commands,
  });
  const archiveStatus = new ArchiveStatusStore();
  const serviceLog: string[] = [];
  const service = (name: string) => ({
    name,
    start: () => serviceLog.push(`start ${name}`),
    stop: () => void serviceLog.push(`stop ${name}`),
  });
  return {
    services: {
      settingsStore,
      lobbyList: new LobbyListStore(client),
      roomSession,
      bridge,
      apiClient: {
        createRoom: vi.fn(),
        sendFeedback: vi.fn(),
      } as unknown as ArenaApiClient,
      archiveStatus,
      roomView: new RoomViewController({ session: roomSession, settings: settingsStore, fetchCharts: noCharts }),
      battleStats: new BattleStatsStore({ session: roomSession, settings: settingsStore, storage: createDocumentStorage(null) }),
      backgroundServices: [service("bridge"), service("archive"), service("stats"), service("sound")],
    },
    settingsStore,
    roomSession,
    bridge,
    archiveStatus,
    lobbyCalls,
    serviceLog,
  };
}

function setRoom(h: Harness, snapshot: RoomStateSnapshot | null, connectionStatus: ConnectionStatus) {
  act(() => h.roomSession.setState((state) => ({ ...state, snapshot, connectionStatus })));
}

function setError(h: Harness, errorDialog: ErrorDialogRecord | null) {
  act(() => h.roomSession.log.setState((state) => ({ ...state, errorDialog })));
}

const rail = () => screen.queryByRole("navigation", { name: "Main" });
const railEntries = () =>
  within(rail()!)
    .getAllByRole("button")
    .map((button) => button.getAttribute("aria-label"));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AppFrame views", () => {
  it("covers only the lobby with the setup overlay until the settings are complete", () => {
    const h = harness("");
    render(<AppFrame services={h.services} />);
    const overlay = screen.getByTestId("setup-overlay");
    expect(overlay.textContent).toContain("Setup Required");
    expect(overlay.textContent).toContain("まずは設定を行いましょう");
    expect(overlay.textContent).toContain("DJ NAME と DATA SOURCE を設定すると、");
    expect(overlay.textContent).toContain("ルーム作成と参加が可能になります。");
    expect(document.activeElement?.textContent).toBe("OK");
    // Escape does not dismiss it.
    fireEvent.keyDown(overlay, { key: "Escape" });
    expect(screen.queryByTestId("setup-overlay")).not.toBeNull();

    fireEvent.click(within(overlay).getByRole("button", { name: "OK" }));
    expect(screen.queryByTestId("setup-overlay")).toBeNull();
    expect(screen.getByRole("button", { name: "Settings" }).getAttribute("aria-current")).toBe("page");

    fireEvent.click(screen.getByRole("button", { name: "Stats" }));
    expect(screen.queryByTestId("setup-overlay")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Lobby" }));
    expect(screen.queryByTestId("setup-overlay")).not.toBeNull();
  });

  it("follows the room: into the room view from anywhere, out only once disconnected", () => {
    const h = harness();
    render(<AppFrame services={h.services} />);
    expect(railEntries()).toEqual(["Lobby", "Stats", "Settings"]);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));

    setRoom(h, lobbySnapshot(), "CONNECTED");
    // The room view fills the window: no rail.
    expect(rail()).toBeNull();
    expect(screen.getByRole("heading", { name: "Chat / Logs" })).toBeTruthy();

    setRoom(h, null, "ERROR");
    expect(rail()).toBeNull();
    expect(screen.getByText("No active room")).toBeTruthy();

    setRoom(h, null, "DISCONNECTED");
    expect(railEntries()).toEqual(["Lobby", "Stats", "Settings"]);
    expect(screen.getByRole("button", { name: "Lobby" }).getAttribute("aria-current")).toBe("page");
  });

  it("lists the Room entry third only while a room exists", () => {
    const navigate = vi.fn();
    const { rerender } = render(<NavigationRail activeView="settings" hasRoom={true} onNavigate={navigate} />);
    expect(railEntries()).toEqual(["Lobby", "Stats", "Room", "Settings"]);
    fireEvent.click(screen.getByRole("button", { name: "Room" }));
    expect(navigate).toHaveBeenCalledWith("room");
    rerender(<NavigationRail activeView="settings" hasRoom={false} onNavigate={navigate} />);
    expect(railEntries()).toEqual(["Lobby", "Stats", "Settings"]);
    expect(screen.getByRole("button", { name: "Settings" }).title).toBe("Settings");
  });
});

describe("AppFrame room error dialog", () => {
  const cases: Array<[string, ErrorDialogRecord, string, string]> = [
    ["room full", { title: "Room is full", description: "d", code: "ROOM_FULL", blocking: true }, "Blocking Event", "Capacity Reached"],
    ["room closed", { title: "Closed", description: "d", code: "ROOM_CLOSED", blocking: true }, "ルーム通知", "ルーム終了"],
    ["state lost", { title: "Lost", description: "d", code: "ROOM_STATE_LOST", blocking: false }, "Room Error", "State Lost"],
    ["other, blocking", { title: "Bad", description: "d", code: "NOT_HOST", blocking: true }, "Blocking Event", "Blocking Error"],
    ["no code", { title: "Bad", description: "d", blocking: false }, "Room Error", "Connection Issue"],
  ];
  it.each(cases)("%s: eyebrow and footer", (_name, record, eyebrow, footer) => {
    const h = harness();
    render(<AppFrame services={h.services} />);
    setError(h, record);
    const dialog = screen.getByTestId("room-error-dialog");
    expect(within(dialog).getByText(eyebrow)).toBeTruthy();
    expect(within(dialog).getByText(footer)).toBeTruthy();
    expect(within(dialog).getByRole("heading", { name: record.title })).toBeTruthy();
    if (record.code) expect(within(dialog).getByText(`Code: ${record.code}`)).toBeTruthy();
    else expect(dialog.textContent).not.toContain("Code:");
    expect(dialog.textContent?.includes("Latest local result archive")).toBe(record.code === "ROOM_STATE_LOST");
  });

  it("shows the archive status for a lost room state", () => {
    const h = harness();
    render(<AppFrame services={h.services} />);
    setError(h, { title: "Lost", description: "d", code: "ROOM_STATE_LOST", blocking: false });
    const dialog = screen.getByTestId("room-error-dialog");
    for (const line of ["IDLE", "No local archive has been saved yet.", "Entries saved: 0", "Last saved: -"]) {
      expect(within(dialog).getByText(line)).toBeTruthy();
    }
    act(() =>
      h.archiveStatus.setState((state) => ({
        ...state,
        status: "READY",
        storage: "file",
        filePath: "/data/results/room-1.json",
        saveCount: 3,
        lastSavedAt: "not-a-date",
      })),
    );
    for (const line of ["READY", "Saved as a local JSON file.", "Entries saved: 3", "Last saved: not-a-date", "/data/results/room-1.json"]) {
      expect(within(dialog).getByText(line)).toBeTruthy();
    }
  });

  it("leaves a closed room on OK when blocking, otherwise only clears the error", () => {
    const h = harness();
    render(<AppFrame services={h.services} />);
    setRoom(h, lobbySnapshot(), "CONNECTED");
    setError(h, { title: "Closed", description: "d", code: "ROOM_CLOSED", blocking: true });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    // Not closed: only the error goes, the room stays.
    expect(h.roomSession.log.getState().errorDialog).toBeNull();
    expect(h.roomSession.getState().snapshot).not.toBeNull();
    expect(rail()).toBeNull();

    setRoom(h, lobbySnapshot({ room_state: "CLOSED", close_reason: "HOST_ABORTED" }), "CLOSED");
    setError(h, { title: "Closed", description: "d", code: "ROOM_CLOSED", blocking: true });
    // The room-closed panel has an OK of its own; the dialog's is the one pressed here.
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "OK" }));
    expect(h.roomSession.getState().snapshot).toBeNull();
    expect(h.roomSession.getState().connectionStatus).toBe("DISCONNECTED");
    expect(screen.getByRole("button", { name: "Lobby" }).getAttribute("aria-current")).toBe("page");
  });
});

describe("AppFrame unresolved result dialog", () => {
  const card = (title: string, difficulty: string, metricValue: number | null) => ({
    title,
    titleSearchKey: title.toLowerCase(),
    playStyle: "SP" as const,
    difficulty,
    metricLabel: "EXSCORE" as const,
    metricValue,
  });
  const alias: UnresolvedDialogRecord = {
    id: "source-unresolved-1-1",
    kind: "unresolved_alias",
    source: "inf-notebook",
    originLabel: "inf-notebook",
    expectedTarget: card("Expected Song", "ANOTHER", 1500),
    parsedResult: card("Parsed Song", "HYPER", 1500),
    mismatchReason: "不一致: 難易度",
    forcePayload: {
      roundIndex: 0,
      expectedKey: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "expected song" },
      expectedTarget: card("Expected Song", "ANOTHER", 1500),
      parsedResult: card("Parsed Song", "HYPER", 1500),
      mismatchReason: "不一致: 難易度",
      source: "inf-notebook",
      sourceMeta: {
        timestamp: "2026-12-15 10:00",
        difficulty: "HYPER",
        title: "Parsed Song",
        titleSearchKey: "parsed song",
        score: 1500,
        misscount: 3,
        filePath: "/n/records/summary.json",
      },
    },
  };
  const partial: UnresolvedDialogRecord = {
    id: "source-unresolved-1-2",
    kind: "resolved_partial",
    source: "inf-notebook",
    originLabel: "inf-notebook",
    chart: card("Partial Song", "HYPER", null),
  };
  const ambiguous: UnresolvedDialogRecord = {
    id: "source-unresolved-1-3",
    kind: "ambiguous_recent",
    source: "inf-notebook",
    originLabel: "inf-notebook",
    chart: card("Twin Song", "NORMAL", 900),
    candidateCount: 3,
    errorCode: "NB-AMBIGUOUS-RECENT",
  };

  const cases: Array<[UnresolvedDialogRecord, string, string[], string[], string]> = [
    [alias, "登録先の譜面が一致しません", ["A. 現在の登録先", "B. 受信リザルトの解釈結果", "C. 不一致: 難易度"], ["登録する", "今回は登録しない"], "今回は登録しない"],
    [partial, "スコアを特定できませんでした", ["受信内容", "不明", "再度リザルトを登録してください。"], ["閉じる"], "閉じる"],
    [ambiguous, "スコアを一意に特定できませんでした", ["受信内容", "エラーコード: NB-AMBIGUOUS-RECENT", "3"], ["閉じる"], "閉じる"],
  ];
  it.each(cases)("%#: %s", (record, _unused, texts, buttons, focused) => {
    const h = harness();
    render(<AppFrame services={h.services} />);
    const resolve = vi.spyOn(h.bridge, "resolveActiveUnresolvedDialog").mockImplementation(() => {});
    act(() => h.bridge.setState((state) => ({ ...state, activeUnresolvedDialog: record })));
    const dialog = screen.getByTestId("unresolved-result-dialog");
    expect(within(dialog).getByText("inf-notebook")).toBeTruthy();
    expect(within(dialog).getByRole("heading", { level: 2 }).textContent).toBe(cases.find((c) => c[0] === record)![1]);
    for (const text of texts) expect(within(dialog).getAllByText(text).length).toBeGreaterThan(0);
    for (const label of ["曲名", "プレイスタイル", "難易度", "EXSCORE"]) expect(within(dialog).getAllByText(label).length).toBeGreaterThan(0);
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(document.activeElement?.textContent).toBe(focused);
    // The second click of a double click is not an answer to whatever dialog comes next.
    fireEvent.click(within(dialog).getByRole("button", { name: buttons[0]! }), { detail: 2 });
    expect(resolve).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole("button", { name: buttons[0]! }), { detail: 1 });
    expect(resolve).toHaveBeenCalledWith(record.kind === "unresolved_alias" ? "accept" : "close");
  });
});

describe("AppFrame services and refresh", () => {
  it("starts the background services in order and stops them in reverse", () => {
    const h = harness();
    const { unmount } = render(<AppFrame services={h.services} />);
    expect(h.serviceLog).toEqual(["start bridge", "start archive", "start stats", "start sound"]);
    unmount();
    expect(h.serviceLog.slice(4)).toEqual(["stop sound", "stop stats", "stop archive", "stop bridge"]);
  });

  it("hands every saved settings record to the watcher bridge", () => {
    const h = harness();
    const start = vi.spyOn(h.bridge, "start");
    render(<AppFrame services={h.services} />);
    expect(start).toHaveBeenCalledTimes(1);
    expect(start).toHaveBeenLastCalledWith(h.settingsStore.getState().saved, { force: false });
    act(() => {
      h.settingsStore.update("displayName", "BOB");
      h.settingsStore.save();
    });
    expect(start).toHaveBeenCalledTimes(2);
    expect(start.mock.lastCall?.[0].displayName).toBe("BOB");
    // Draft edits alone are not saved settings.
    act(() => h.settingsStore.update("displayName", "CAROL"));
    expect(start).toHaveBeenCalledTimes(2);
  });

  it("restarts the watcher once per save from the settings screen", async () => {
    const backend = new ScriptedWatcherBackend();
    const h = harness(COMPLETE, backend);
    render(<AppFrame services={h.services} />);
    await waitFor(() => expect(backend.starts).toHaveLength(1));
    expect(backend.starts[0]!.sourcePaths.notebookExportRecentJson).toBe("/data/export/recent.json");

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.change(screen.getByTestId("settings-directory"), { target: { value: "/data/other" } });
    // The start answers only once both the frame and the screen have asked for it.
    let release = () => {};
    backend.startGate = new Promise<void>((resolve) => (release = resolve));
    await act(async () => fireEvent.click(screen.getByTestId("settings-save")));
    await waitFor(() => expect(screen.getByTestId("settings-status").textContent).toBe("Saved local settings."));
    await act(async () => release());
    await waitFor(() => expect(h.bridge.getState().watcherState.status).toBe("RUNNING"));

    expect(backend.starts.map((request) => request.sourcePaths.notebookExportRecentJson)).toEqual([
      "/data/export/recent.json",
      "/data/other/export/recent.json",
    ]);
  });

  it("refreshes the lobby at once and every 10 s, only while the lobby shows", async () => {
    vi.useFakeTimers();
    const h = harness();
    render(<AppFrame services={h.services} />);
    expect(h.lobbyCalls).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(LOBBY_REFRESH_INTERVAL_MS * 2));
    expect(h.lobbyCalls).toHaveLength(3);

    fireEvent.click(screen.getByRole("button", { name: "Stats" }));
    await act(async () => vi.advanceTimersByTime(LOBBY_REFRESH_INTERVAL_MS * 3));
    expect(h.lobbyCalls).toHaveLength(3);

    fireEvent.click(screen.getByRole("button", { name: "Lobby" }));
    expect(h.lobbyCalls).toHaveLength(4);

    // A new server address restarts the cycle against it.
    act(() => {
      h.settingsStore.replaceAll({ ...h.settingsStore.getState().saved, apiBaseUrl: "http://127.0.0.1:9999" });
    });
    expect(h.lobbyCalls.at(-1)).toBe("http://127.0.0.1:9999");
    const count = h.lobbyCalls.length;
    await act(async () => vi.advanceTimersByTime(LOBBY_REFRESH_INTERVAL_MS));
    expect(h.lobbyCalls.length).toBe(count + 1);
  });

  it("shows the playing room's round in the room view", () => {
    // A minute into the snapshot's second round, so the round is being played, not announced.
    vi.useFakeTimers({ now: new Date("2026-12-15T10:06:00.000Z") });
    try {
      const h = harness();
      render(<AppFrame services={h.services} />);
      setRoom(h, playingSnapshot(2, 2), "CONNECTED");
      expect(screen.getByText("ROUND 2 / 2")).toBeTruthy();
      expect(screen.getByText("IN PLAY")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
