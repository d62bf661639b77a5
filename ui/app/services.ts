import { ArenaApiClient } from "../arena/apiClient";
import { LobbyListStore } from "../arena/lobbyListStore";
import { RoomViewController } from "../arena/match/roomViewController";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { SoundCuePlayer } from "../audio/soundCuePlayer";
import { heldResultsDocument } from "../capture/heldResults";
import { SourceWatcherBridge } from "../capture/sourceWatcherBridge";
import { ArchiveStatusStore } from "../persistence/archiveStatus";
import { statsRowStorage } from "../persistence/battleStatsPrefetch";
import { BattleStatsStore } from "../persistence/battleStatsStore";
import { createArchiveFallbackStorage, RoomResultsArchive } from "../persistence/roomResultsArchive";
import { createDocumentStorage } from "../persistence/documentStorage";
import { launchConfig, type LaunchConfig } from "../persistence/launchConfig";
import { roomSeatsDocument } from "../persistence/roomSeats";
import { SettingsStore } from "../persistence/settingsStore";
import { resumeSeat } from "./seatResume";

// A service the frame runs while it is shown: started in list order, stopped in reverse.
// Both operations must be idempotent. A promise from stop() settles once everything the service
// recorded is stored; the window's close waits for it (pageClose.ts).
export interface BackgroundService {
  name: string;
  start(): void;
  stop(): void | Promise<void>;
}

// Everything the screens share, built once per page.
export interface AppServices {
  launch: LaunchConfig;
  settingsStore: SettingsStore;
  lobbyList: LobbyListStore;
  roomSession: RoomSessionStore;
  bridge: SourceWatcherBridge;
  apiClient: ArenaApiClient;
  archiveStatus: ArchiveStatusStore;
  roomView: RoomViewController;
  battleStats: BattleStatsStore;
  backgroundServices: BackgroundService[];
}

// The room view's controller over the session, the saved settings and the chart search of the
// arena server. The frame starts it when it is shown and stops it with the frame.
export function createRoomViewController(
  roomSession: RoomSessionStore,
  settingsStore: SettingsStore,
  apiClient: ArenaApiClient,
): RoomViewController {
  return new RoomViewController({
    session: roomSession,
    settings: settingsStore,
    fetchCharts: (baseUrl, query) => apiClient.fetchCharts(baseUrl, query),
  });
}

export function createAppServices(launch: LaunchConfig = launchConfig()): AppServices {
  const storage = createDocumentStorage(launch.instanceId);
  const settingsStore = new SettingsStore({ launch, storage });
  const apiClient = new ArenaApiClient();
  // The seats' secrets live as long as the held plays: a restarted app takes its seat back.
  const roomSession = new RoomSessionStore({ seats: roomSeatsDocument(storage) });
  const bridge = new SourceWatcherBridge({
    roomSession,
    playerId: () => settingsStore.getState().saved.playerId,
    // Plays held while the room connection is down outlive a restart, and a crash, of the app.
    held: heldResultsDocument(storage),
  });
  const archiveStatus = new ArchiveStatusStore();
  const roomArchive = new RoomResultsArchive({
    session: roomSession,
    status: archiveStatus,
    storage: createArchiveFallbackStorage(launch.instanceId),
  });
  // The match history outgrows the key-value storage's few megabytes: it lives in IndexedDB, and
  // has been read since the page's first paint.
  const battleStats = new BattleStatsStore({
    session: roomSession,
    settings: settingsStore,
    storage,
    rows: statsRowStorage(launch.instanceId),
  });
  const soundCues = new SoundCuePlayer(roomSession, settingsStore);
  let seatResumed: Promise<boolean> | null = null;
  return {
    launch,
    settingsStore,
    lobbyList: new LobbyListStore(apiClient),
    roomSession,
    bridge,
    apiClient,
    archiveStatus,
    roomView: createRoomViewController(roomSession, settingsStore, apiClient),
    battleStats,
    backgroundServices: [
      {
        name: "source watcher bridge",
        start: () => {
          bridge.attach().catch((error: unknown) => console.error("Source watcher attach failed", error));
        },
        stop: () => {
          bridge.detach();
          return bridge.heldResultsSettled();
        },
      },
      {
        name: roomArchive.name,
        start: () => roomArchive.start(),
        // Saves already queued still run, and the ones queued while they do.
        stop: () => {
          roomArchive.stop();
          return roomArchive.whenIdle();
        },
      },
      { name: "battle stats", start: () => battleStats.start(), stop: () => battleStats.stop() },
      { name: "sound cues", start: () => soundCues.start(), stop: () => soundCues.stop() },
      {
        name: "room seat",
        // Once per page: a frame shown again must not take a seat given up since.
        start: () => {
          seatResumed ??= resumeSeat(roomSession, () => settingsStore.getState().saved).catch((error: unknown) => {
            console.error("Taking the room seat back failed", error);
            return false;
          });
        },
        stop: () => roomSession.seatsSettled(),
      },
    ],
  };
}

declare global {
  interface Window {
    __corvana?: Pick<AppServices, "settingsStore" | "lobbyList" | "roomSession" | "bridge" | "battleStats">;
  }
}

// With the debug UI switched on, the stores are reachable from the page's console and from the
// end-to-end suites (which drive what no screen offers yet, such as a pick).
export function exposeForDebugging(services: AppServices): void {
  if (!services.launch.debugUiEnabled || typeof window === "undefined") return;
  const { settingsStore, lobbyList, roomSession, bridge, battleStats } = services;
  window.__corvana = { settingsStore, lobbyList, roomSession, bridge, battleStats };
}
