import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ArenaApiClient } from "../arena/apiClient";
import { LobbyListStore } from "../arena/lobbyListStore";
import { RoomViewController } from "../arena/match/roomViewController";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { SourceWatcherBridge } from "../capture/sourceWatcherBridge";
import { ScriptedWatcherBackend } from "../capture/testWatcher";
import { AppFrame, type FrameServices } from "./AppFrame";
import { ArchiveStatusStore } from "../persistence/archiveStatus";
import { BattleStatsStore } from "../persistence/battleStatsStore";
import { createDocumentStorage } from "../persistence/documentStorage";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { SettingsStore } from "../persistence/settingsStore";
import { findVisualScenario } from "../dev/scenarios";
import { captureFileName } from "../dev/visualScenarioMode";

function harness(query: string) {
  const launch = parseLaunchConfig(query);
  const settingsStore = new SettingsStore({ launch, storage: createDocumentStorage(null), newPlayerId: () => "player-1" });
  const roomSession = new RoomSessionStore();
  const backend = new ScriptedWatcherBackend();
  const bridge = new SourceWatcherBridge({
    roomSession,
    playerId: () => settingsStore.getState().saved.playerId,
    commands: backend,
  });
  const lobbyCalls: string[] = [];
  const lobbyList = new LobbyListStore({
    fetchLobby: async (baseUrl: string) => {
      lobbyCalls.push(baseUrl);
      return { rooms: [], serverTime: "2026-12-15T10:00:00.000Z" };
    },
  } as Pick<ArenaApiClient, "fetchLobby">);
  const serviceLog: string[] = [];
  const captures: Array<{ element: Element; fileName: string }> = [];
  const capture = vi.fn(async (element: Element, fileName: string) => {
    captures.push({ element, fileName });
  });
  const bridgeStart = vi.spyOn(bridge, "start");
  const services: FrameServices = {
    launch,
    visualCapture: capture,
    settingsStore,
    lobbyList,
    roomSession,
    bridge,
    apiClient: {} as ArenaApiClient,
    archiveStatus: new ArchiveStatusStore(),
    roomView: new RoomViewController({
      session: roomSession,
      settings: settingsStore,
      fetchCharts: async () => ({ charts: [], next_cursor: null }),
    }),
    battleStats: new BattleStatsStore({ session: roomSession, settings: settingsStore, storage: createDocumentStorage(null) }),
    backgroundServices: ["bridge", "archive", "stats", "sound"].map((name) => ({
      name,
      start: () => serviceLog.push(`start ${name}`),
      stop: () => void serviceLog.push(`stop ${name}`),
    })),
  };
  return { services, settingsStore, roomSession, serviceLog, captures, capture, bridgeStart, lobbyCalls };
}

const marks = () => ({ ...document.documentElement.dataset });
const badge = () => screen.getByTestId("visual-scenario-badge");

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("frame in visual scenario mode", () => {
  it("shows a found scenario's room with its settings, marks the document and starts no service", () => {
    const h = harness("?scenario=bpl-in-play&name=SAVED");
    const { unmount } = render(<AppFrame services={h.services} />);

    expect(marks()).toEqual({ visualScenario: "bpl-in-play", visualReady: "true" });
    const state = h.settingsStore.getState();
    expect(state.statusMessage).toBe("Loaded visual scenario: BPL stage 2, IN PLAY.");
    expect(state.saved.displayName).toBe("KAZE");
    expect(state.lastSavedAt).toBeNull();
    expect(localStorage.length).toBe(0);
    expect(h.roomSession.log.getState().eventLog).toEqual(["Mock scenario: bpl-in-play"]);
    expect(screen.getByTestId("room-view")).toBeTruthy();
    expect(screen.queryByRole("navigation", { name: "Main" })).toBeNull();

    expect(within(badge()).getByText("Visual Scenario")).toBeTruthy();
    expect(within(badge()).getByText("BPL stage 2, IN PLAY")).toBeTruthy();
    expect(within(badge()).getByRole("button", { name: "Capture PNG" })).toBeTruthy();

    expect(h.serviceLog).toEqual([]);
    expect(h.bridgeStart).not.toHaveBeenCalled();
    expect(h.lobbyCalls).toEqual([]);

    unmount();
    expect(marks()).toEqual({});
    expect(h.serviceLog).toEqual([]);
  });

  it("marks an unknown scenario as an error and offers no capture", () => {
    const h = harness("?scenario=no-such-room");
    render(<AppFrame services={h.services} />);
    expect(marks()).toEqual({ visualReady: "error" });
    expect(within(badge()).getByText("Unknown: no-such-room")).toBeTruthy();
    expect(within(badge()).queryByRole("button", { name: "Capture PNG" })).toBeNull();
    expect(h.roomSession.getState().snapshot).toBeNull();
    expect(h.serviceLog).toEqual([]);
  });

  it("starts the services as usual without a scenario", () => {
    const h = harness("?name=ALICE");
    render(<AppFrame services={h.services} />);
    expect(marks()).toEqual({});
    expect(screen.queryByTestId("visual-scenario-badge")).toBeNull();
    expect(h.serviceLog).toEqual(["start bridge", "start archive", "start stats", "start sound"]);
    expect(h.bridgeStart).toHaveBeenCalled();
  });

  it("captures the room view with its dialogs on request, named after the scenario", async () => {
    const h = harness("?scenario=arena-room-error");
    render(<AppFrame services={h.services} />);
    await act(async () => fireEvent.click(within(badge()).getByRole("button", { name: "Capture PNG" })));
    expect(h.captures).toHaveLength(1);
    const { element, fileName } = h.captures[0]!;
    expect(fileName).toBe("arena-room-error.png");
    expect(element.id).toBe("visual-capture-root");
    expect(element.querySelector('[data-testid="room-view"]')).not.toBeNull();
    expect(element.textContent).toContain("Source unavailable");
    expect(element.contains(badge())).toBe(false);
  });

  it("shows a capture failure's message in the badge", async () => {
    const h = harness("?scenario=arena-final");
    h.capture.mockRejectedValueOnce(new Error("Failed to encode PNG."));
    render(<AppFrame services={h.services} />);
    await act(async () => fireEvent.click(within(badge()).getByRole("button", { name: "Capture PNG" })));
    expect(within(badge()).getByRole("status").textContent).toBe("Failed to encode PNG.");
  });

  it("shows the scenario's unresolved result over the room, and answering it only closes it", () => {
    const h = harness("?scenario=arena-unresolved-partial");
    render(<AppFrame services={h.services} />);
    expect(screen.getByRole("dialog").textContent).toContain("スコアを特定できませんでした");
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(h.roomSession.log.getState().eventLog).toEqual(["Mock scenario: arena-unresolved-partial"]);
  });
});

describe("debug panel in the frame", () => {
  it.each([
    ["?scenario=arena-in-play&debugUi=1", true],
    ["?scenario=arena-in-play", false],
  ])("%s shows the room's debug panel: %s, never inside the capture", (query, shown) => {
    const h = harness(query);
    render(<AppFrame services={h.services} />);
    const panel = screen.queryByTestId("room-debug-panel");
    expect(panel !== null).toBe(shown);
    if (panel) expect(panel.closest("#visual-capture-root")).toBeNull();
  });
});

describe("auto-capture", () => {
  async function settle() {
    // The fonts promise and the React updates after it.
    await act(async () => {
      await Promise.resolve();
    });
  }

  it.each([
    ["?scenario=arena-in-play&capture=1", 500],
    ["?scenario=arena-in-play&capture=yes&captureDelayMs=1200", 1200],
  ])("%s captures once, after the capture delay (%d ms)", async (query, delay) => {
    vi.useFakeTimers();
    const h = harness(query);
    render(<AppFrame services={h.services} />);
    await settle();
    act(() => vi.advanceTimersByTime(delay - 1));
    expect(h.capture).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(h.captures.map((c) => c.fileName)).toEqual(["arena-in-play.png"]);
    act(() => vi.advanceTimersByTime(10 * delay));
    await settle();
    expect(h.capture).toHaveBeenCalledTimes(1);
  });

  it("does not capture when the view changed before the delay was over", async () => {
    vi.useFakeTimers();
    const h = harness("?scenario=bpl-lobby-guest&capture=1");
    render(<AppFrame services={h.services} />);
    await settle();
    act(() => vi.advanceTimersByTime(300));
    act(() => h.roomSession.leaveRoom());
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByTestId("room-view")).toBeNull();
    expect(h.capture).not.toHaveBeenCalled();
    expect(marks()).toEqual({ visualScenario: "bpl-lobby-guest", visualReady: "true" });
  });

  it("does nothing without the capture switch, or for an unknown scenario", async () => {
    vi.useFakeTimers();
    for (const query of ["?scenario=arena-final", "?scenario=unknown&capture=1"]) {
      const h = harness(query);
      render(<AppFrame services={h.services} />);
      await settle();
      act(() => vi.advanceTimersByTime(5000));
      expect(h.capture).not.toHaveBeenCalled();
      cleanup();
    }
  });
});

describe("capture file name", () => {
  it.each([
    [findVisualScenario("bpl-closed"), "ignored", "bpl-closed.png"],
    [null, "requested-id", "requested-id.png"],
    [null, null, "visual-scenario.png"],
    [null, "", "visual-scenario.png"],
  ])("%#: %s", (scenario, requested, expected) => {
    expect(captureFileName(scenario, requested)).toBe(expected);
  });
});
