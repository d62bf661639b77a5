// Test support for the watcher bridge: a scripted stand-in for the backend watcher (which cannot
// run inside Vitest; the desktop suite drives the real one), parsed plays and rooms, and a room
// session joined to a real WebSocket server, so that every RESULT_SUBMIT is checked as the server
// received it.
import { expect, vi } from "vitest";
import type { ExpectedKey, RoomStateSnapshot, RoundConfirmation, WinMetric } from "../arena/protocol";
import { RoomSocket } from "../arena/roomSocket";
import { RoomSessionStore, type RoomSessionDependencies } from "../arena/roomSessionStore";
import { lobbySnapshot, player } from "../arena/testSnapshots";
import { startTestRoomServer, wsClient, type ReceivedMessage, type TestRoomServer } from "../arena/testRoomServer";
import type { SourcePaths, SourceType } from "../base/sourceTypes";
import type { SettingsRecord } from "../persistence/settings";
import { BackendError } from "./backend";
import type {
  Observation,
  ParserOutput,
  SourceWatcherEvent,
  SourceWatcherState,
  StartSourceWatcherRequest,
  UnresolvedCase,
} from "./records";
import { SourceWatcherBridge, type SourceWatcherBridgeDependencies, type WatcherCommands } from "./sourceWatcherBridge";

export const NOW = Date.parse("2026-12-15T10:06:00.000Z");
export const TS = "20261215-100530";
export const NB_FILE = "/games/nb/export/recent.json";
export const DAKEN_FILE = "/games/daken/today_update.xml";
export const ROUND_KEY: ExpectedKey = { play_style: "SP", difficulty: "ANOTHER", title_search_key: "fuzzy love" };
export const NEXT_KEY: ExpectedKey = { play_style: "SP", difficulty: "HYPER", title_search_key: "tokyo night" };

// ---- backend stand-in --------------------------------------------------------------------------

export class ScriptedWatcherBackend implements WatcherCommands {
  desktop = true;
  state: SourceWatcherState = {
    status: "IDLE",
    source: null,
    watchedPaths: [],
    detail: "Watcher not started.",
    lastEventAtMs: null,
  };
  calls: string[] = [];
  starts: StartSourceWatcherRequest[] = [];
  startFailure: string | null = null;
  stopFailure: string | null = null;
  // While set, get_source_watcher_state answers only once it resolves.
  getGate: Promise<void> | null = null;
  // While set, start_source_watcher answers only once it resolves.
  startGate: Promise<void> | null = null;
  private handlers = new Set<(event: SourceWatcherEvent) => void>();
  private clock = NOW - 60_000;

  isDesktopShell(): boolean {
    return this.desktop;
  }
  async getSourceWatcherState(): Promise<SourceWatcherState> {
    this.calls.push("get");
    // The state as it was when the command ran; a gate only delays the answer.
    const answer = { ...this.state };
    if (this.getGate) await this.getGate;
    return answer;
  }
  async startSourceWatcher(request: StartSourceWatcherRequest): Promise<SourceWatcherState> {
    this.calls.push("start");
    this.starts.push(request);
    if (this.startGate) await this.startGate;
    if (this.startFailure !== null) throw new BackendError(this.startFailure);
    const paths = request.sourcePaths;
    this.state = {
      status: "RUNNING",
      source: request.source,
      watchedPaths:
        request.source === "inf_daken_counter"
          ? [paths.dakenTodayUpdateXml]
          : [paths.notebookExportRecentJson, paths.notebookRecordsRecentJson],
      detail: "Watcher started.",
      lastEventAtMs: (this.clock += 1000),
    };
    return { ...this.state };
  }
  async stopSourceWatcher(): Promise<SourceWatcherState> {
    this.calls.push("stop");
    if (this.stopFailure !== null) throw new BackendError(this.stopFailure);
    this.state = {
      ...this.state,
      status: "STOPPED",
      detail: "Watcher stopped from client.",
      lastEventAtMs: (this.clock += 1000),
    };
    return { ...this.state };
  }
  onSourceWatcherEvent(handler: (event: SourceWatcherEvent) => void): () => void {
    this.calls.push("subscribe");
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
  get subscribers(): number {
    return this.handlers.size;
  }
  emit(event: SourceWatcherEvent): void {
    for (const handler of [...this.handlers]) handler(event);
  }
  fileChanged(output: ParserOutput): void {
    this.emit({
      kind: "FILE_CHANGED",
      state: this.state,
      filePath: output.filePath,
      detail: "Parsed changed file.",
      occurredAtMs: NOW,
      parserOutput: output,
    });
  }
}

// ---- fixtures ----------------------------------------------------------------------------------

export interface RoomOptions {
  winMetric?: WinMetric;
  roundIndex?: number;
  key?: ExpectedKey;
  confirmed?: RoundConfirmation[];
  frozenTitle?: string | null;
}

// A two-player room in play; "p1" is the local player.
export function playingRoom({
  winMetric = "SCORE",
  roundIndex = 1,
  key = ROUND_KEY,
  confirmed = [],
  frozenTitle = "FUZZY LOVE",
}: RoomOptions = {}): RoomStateSnapshot {
  const base = lobbySnapshot();
  const frozen = [
    {
      round_index: 0,
      expected_key: NEXT_KEY,
      display: { title: "Tokyo Night", level: 11 },
      started_at: null,
      soft_ttl_seconds: 180,
    },
  ];
  if (frozenTitle !== null) {
    frozen.push({
      round_index: roundIndex,
      expected_key: key,
      display: { title: frozenTitle, level: 12 },
      started_at: null,
      soft_ttl_seconds: 180,
    });
  }
  return lobbySnapshot({
    room_state: "PLAYING",
    settings: { ...base.settings, win_metric: winMetric },
    players: [player("p1", "HOST"), player("p2")],
    frozen_rounds: frozen,
    current_round: {
      round_index: roundIndex,
      expected_key: key,
      round_started_at: "2026-12-15T10:05:00.000Z",
      soft_ttl_seconds: 180,
      confirmed,
    },
  });
}

export function confirmedBy(playerId: string): RoundConfirmation {
  return {
    round_index: 1,
    player_id: playerId,
    status: "PLAYED",
    metric_value: 1700,
    reason: null,
    submitted_at: "2026-12-15T10:05:40.000Z",
    submitted_by: "SELF",
    source_meta: null,
  };
}

export function observation(overrides: Partial<Observation> = {}): Observation {
  return {
    timestamp: TS,
    playStyle: "SP",
    difficulty: "ANOTHER",
    title: "fuzzy love",
    titleSearchKey: "fuzzy love",
    score: 1834,
    misscount: 7,
    ...overrides,
  };
}

export function unresolvedCase(overrides: Partial<UnresolvedCase> = {}): UnresolvedCase {
  return {
    kind: "resolved_partial",
    timestamp: TS,
    playStyle: "SP",
    difficulty: "ANOTHER",
    title: "Fuzzy Love",
    titleSearchKey: "fuzzy love",
    score: 1500,
    misscount: 12,
    recentCandidateCount: null,
    ...overrides,
  };
}

export function notebook(observations: Observation[], unresolvedCases: UnresolvedCase[] = []): ParserOutput {
  return { source: "inf-notebook", filePath: NB_FILE, fileSizeBytes: 2048, observations, unresolvedCases };
}

export function daken(observations: Observation[]): ParserOutput {
  return { source: "inf_daken_counter", filePath: DAKEN_FILE, fileSizeBytes: 812, observations, unresolvedCases: [] };
}

export function settings(source: SourceType, sourcePaths: Partial<SourcePaths> = {}): SettingsRecord {
  return {
    apiBaseUrl: "http://127.0.0.1:8787",
    playerId: "p1",
    displayName: "DJ",
    source,
    sourceDirectories: { dakenDirectory: "/games/daken", notebookDirectory: "/games/nb" },
    sourcePaths: {
      dakenTodayUpdateXml: DAKEN_FILE,
      notebookExportRecentJson: NB_FILE,
      notebookRecordsRecentJson: "/games/nb/records/summary.json",
      ...sourcePaths,
    },
    voiceVolume: 80,
    voiceMuted: false,
    voiceEnabled: true,
  };
}


// ---- room on a real server ---------------------------------------------------------------------

// A test room server that accepts every ROOM_JOIN with `joinSnapshot`, and the stores joined to it.
export class BridgeRoomFixture {
  joinSnapshot: RoomStateSnapshot = playingRoom();
  private readonly stores: RoomSessionStore[] = [];

  private constructor(readonly server: TestRoomServer) {
    server.onMessage = (message, socket) => {
      if (message.type === "ROOM_JOIN") {
        server.sendTo(socket, { type: "ROOM_JOIN_ACCEPTED", payload: { room_state_snapshot: this.joinSnapshot } });
      }
    };
  }

  static async start(): Promise<BridgeRoomFixture> {
    return new BridgeRoomFixture(await startTestRoomServer());
  }

  async close(): Promise<void> {
    for (const store of this.stores.splice(0)) store.leaveRoom();
    await this.server.close();
  }

  // A store that talks to this server, not connected yet.
  newStore(dependencies: Omit<RoomSessionDependencies, "createSocket"> = {}): RoomSessionStore {
    const store = new RoomSessionStore({
      ...dependencies,
      createSocket: (options) => new RoomSocket({ ...options, createWebSocket: wsClient }),
    });
    this.stores.push(store);
    return store;
  }

  // A store joined as "p1" to room-1, answered with `snapshot`.
  async joinRoom(
    snapshot: RoomStateSnapshot = playingRoom(),
    dependencies: Omit<RoomSessionDependencies, "createSocket"> = {},
  ): Promise<RoomSessionStore> {
    const store = this.newStore(dependencies);
    await this.rejoin(store, snapshot);
    return store;
  }

  // Connects `store` afresh (as the lobby does) and waits for the room's snapshot.
  async rejoin(store: RoomSessionStore, snapshot: RoomStateSnapshot = this.joinSnapshot): Promise<void> {
    this.joinSnapshot = snapshot;
    store.connect(
      { roomId: "room-1" },
      { apiBaseUrl: this.server.baseUrl, playerId: "p1", displayName: "DJ", source: "inf-notebook" },
    );
    await this.server.waitFor(() => {
      const { connectionStatus, snapshot: held } = store.getState();
      return connectionStatus === "CONNECTED" && held !== null;
    });
  }

  async updateRoom(store: RoomSessionStore, snapshot: RoomStateSnapshot): Promise<void> {
    this.server.sendTo(this.server.latest(), { type: "ROOM_UPDATED", payload: { room_state_snapshot: snapshot } });
    await this.server.waitFor(() => JSON.stringify(store.getState().snapshot) === JSON.stringify(snapshot));
  }

  // Every RESULT_SUBMIT the server has received. A STATE_GET sent now travels behind anything the
  // bridge sent, so once it arrives the list is complete.
  async submitsAtServer(store: RoomSessionStore): Promise<ReceivedMessage[]> {
    const { server } = this;
    const marks = () => server.received.filter((message) => message.type === "STATE_GET").length;
    const before = marks();
    expect(store.send("STATE_GET", {})).toBe(true);
    await server.waitFor(() => marks() > before);
    return server.received.filter((message) => message.type === "RESULT_SUBMIT");
  }
}

export function makeBridge(
  roomSession: SourceWatcherBridgeDependencies["roomSession"],
  backend = new ScriptedWatcherBackend(),
  dependencies: Partial<SourceWatcherBridgeDependencies> = {},
) {
  const developerLog = vi.fn();
  let ticks = 0;
  const bridge = new SourceWatcherBridge({
    roomSession,
    playerId: () => "p1",
    commands: backend,
    // Each reading one millisecond later, so that dialog ids show which reading they took.
    now: () => NOW + ticks++,
    developerLog,
    ...dependencies,
  });
  return { bridge, backend, developerLog };
}

export async function attachedBridge(
  roomSession: SourceWatcherBridgeDependencies["roomSession"],
  dependencies: Partial<SourceWatcherBridgeDependencies> = {},
) {
  const parts = makeBridge(roomSession, new ScriptedWatcherBackend(), dependencies);
  await parts.bridge.attach();
  return parts;
}

export const latestLog = (store: RoomSessionStore) => store.log.getState().eventLog[0];
