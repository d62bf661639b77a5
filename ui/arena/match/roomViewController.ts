// The room view's state outside React: it follows the session and the saved settings, keeps the
// clock, the chart look-ups, the chart search, the cut-in and the ARENA system log, applies the
// leave rule, and publishes one RoomViewState for the screens.
import { ObservableStore, type ReadableStore } from "../../base/store/observableStore";
import type { RoomSessionStore } from "../roomSessionStore";
import type { RoomSessionState } from "../roomSessionState";
import { canForceFinalize, canSkip, leaveConfirmationStays } from "./availability";
import type { FetchCharts } from "./chartPage";
import { ChartLookups } from "./chartLookups";
import { chartSearchView, ChartSearchStore, searchOpen, searchSongs } from "./chartSearchStore";
import { CutIn, pendingPickAccepted } from "./cutIn";
import { deriveRoomViewModel } from "./deriveViewModel";
import { resolveSelfId } from "./players";
import { primaryIntent } from "./readiness";
import { RoomClock, type ClockApi } from "./roomClock";
import { reduceSystemLog } from "./systemLog";
import type {
  ArenaLogEntry,
  ChartSearchSong,
  DifficultyLetter,
  RoomViewControllerApi,
  RoomViewState,
} from "./viewModel";

export type RoomSessionPort = Pick<
  RoomSessionStore,
  "getState" | "subscribe" | "startMatch" | "send" | "submitPick" | "skipSelf" | "forceAdvance" | "returnToLobby" | "leaveRoom"
>;

export type SettingsPort = ReadableStore<{ saved: { playerId: string; apiBaseUrl: string } }>;

export type ClipboardWriter = (text: string) => Promise<void>;

export interface RoomViewControllerOptions {
  session: RoomSessionPort;
  settings: SettingsPort;
  fetchCharts: FetchCharts;
  clock?: ClockApi;
  // Null when the platform gives no clipboard access; the default asks the browser at copy time.
  writeClipboard?: ClipboardWriter | null;
  keywordIdleMs?: number;
}

const systemClock: ClockApi = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function browserClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (!clipboard?.writeText) return Promise.reject(new Error("No clipboard access."));
  return clipboard.writeText(text);
}

// Marks "nothing seen yet", so that the first sync after start() treats every input as new.
const UNSEEN = Symbol("unseen");

export class RoomViewController extends ObservableStore<RoomViewState> implements RoomViewControllerApi {
  private readonly session: RoomSessionPort;
  private readonly settings: SettingsPort;
  private readonly writeClipboard: ClipboardWriter | null;
  private readonly clock: RoomClock;
  private readonly lookups: ChartLookups;
  private readonly search: ChartSearchStore;
  private readonly cutIn: CutIn;

  private running = false;
  private syncing = false;
  private dirty = false;
  private unsubscribers: Array<() => void> = [];

  private seenRoom: RoomSessionState["snapshot"] | typeof UNSEEN = UNSEEN;
  private seenBaseUrl: string | typeof UNSEEN = UNSEEN;
  // The last room followed; kept across stop() and start() so the log continues where it was.
  private previousRoom: RoomSessionState["snapshot"] = null;
  private log: readonly ArenaLogEntry[] = [];
  private logCounter = 0;
  private leaveConfirmOpen = false;
  private songsOf: readonly unknown[] | null = null;
  private songs: ChartSearchSong[] = [];

  constructor(options: RoomViewControllerOptions) {
    const clock = options.clock ?? systemClock;
    super(undefined as unknown as RoomViewState);
    this.session = options.session;
    this.settings = options.settings;
    this.writeClipboard = options.writeClipboard === undefined ? browserClipboard : options.writeClipboard;
    this.clock = new RoomClock(clock, () => this.refresh());
    this.lookups = new ChartLookups(options.fetchCharts);
    this.search = new ChartSearchStore({
      fetchCharts: options.fetchCharts,
      submitPick: (chartKey) => this.session.submitPick(chartKey),
      timers: clock,
      ...(options.keywordIdleMs !== undefined ? { keywordIdleMs: options.keywordIdleMs } : {}),
    });
    this.cutIn = new CutIn(() => clock.now(), clock);
    this.setState(this.compose());
  }

  // ---- life ----------------------------------------------------------------------------------

  start(): void {
    if (this.running) return;
    this.running = true;
    const refresh = () => this.refresh();
    this.unsubscribers = [
      this.session.subscribe(refresh),
      this.settings.subscribe(refresh),
      this.lookups.subscribe(refresh),
      this.search.subscribe(refresh),
      this.cutIn.subscribe(refresh),
    ];
    this.refresh();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    for (const unsubscribe of this.unsubscribers) unsubscribe();
    this.unsubscribers = [];
    this.clock.stop();
    this.lookups.stop();
    this.search.stop();
    this.cutIn.clear();
    this.seenRoom = UNSEEN;
    this.seenBaseUrl = UNSEEN;
  }

  // ---- room controls -------------------------------------------------------------------------

  primary = (): void => {
    const model = this.getState().model;
    const intent = model ? primaryIntent(model.primary) : null;
    if (intent?.kind === "START_MATCH") this.session.startMatch();
    else if (intent?.kind === "READY_SET") this.session.send("READY_SET", { ready: intent.ready });
  };

  skip = (): void => {
    const room = this.session.getState().snapshot;
    if (room?.current_round && canSkip(room, this.selfId())) this.session.skipSelf(room.current_round.round_index, "OTHER");
  };

  forceFinalize = (): void => {
    const room = this.session.getState().snapshot;
    if (room?.current_round && canForceFinalize(room, this.selfId(), this.clock.now())) {
      this.session.forceAdvance(room.current_round.round_index);
    }
  };

  remake = (): void => {
    if (this.getState().model?.canRemake) this.session.returnToLobby();
  };

  leave = (): void => {
    const model = this.getState().model;
    if (!model || model.leaveDisabled) return;
    if (model.isHost) {
      this.leaveConfirmOpen = true;
      this.refresh();
    } else {
      this.session.leaveRoom();
    }
  };

  confirmLeave = (): void => {
    if (!this.leaveConfirmOpen) return;
    this.leaveConfirmOpen = false;
    this.session.leaveRoom();
    this.refresh();
  };

  cancelLeave = (): void => {
    if (!this.leaveConfirmOpen) return;
    this.leaveConfirmOpen = false;
    this.refresh();
  };

  closeRoom = (): void => {
    this.session.leaveRoom();
  };

  copy = async (text: string): Promise<boolean> => {
    if (text === "" || this.writeClipboard === null) return false;
    try {
      await this.writeClipboard(text);
      return true;
    } catch {
      return false;
    }
  };

  // ---- chart search --------------------------------------------------------------------------

  setSearchText = (text: string): void => this.search.setSearchText(text);
  toggleDifficulty = (letter: Exclude<DifficultyLetter, "-">): void => this.search.toggleDifficulty(letter);
  toggleLevel = (level: number): void => this.search.toggleLevel(level);
  loadMore = (): void => this.search.loadMore();

  choose = (songId: string): void => {
    if (this.getState().search.open) this.search.choose(songId);
  };

  // ---- derivation ----------------------------------------------------------------------------

  private selfId(): string {
    return resolveSelfId(this.session.getState().connectionPlayerId, this.settings.getState().saved.playerId);
  }

  // Store notifications may arrive while a sync is running (a send changes the session); they are
  // folded into one more pass instead of running a sync inside another.
  private refresh(): void {
    if (!this.running) return;
    if (this.syncing) {
      this.dirty = true;
      return;
    }
    this.syncing = true;
    try {
      do {
        this.dirty = false;
        this.sync();
      } while (this.dirty);
    } catch (error) {
      // This runs inside other stores' notifications: a fault here must not cut their other
      // listeners short. It is published instead, for the room view to show.
      console.error("Room view failed", error);
      this.setState((state) => ({ ...state, failure: error instanceof Error ? error : new Error(String(error)) }));
    } finally {
      this.syncing = false;
    }
  }

  private sync(): void {
    const session = this.session.getState();
    const saved = this.settings.getState().saved;
    const room = session.snapshot;
    const selfId = resolveSelfId(session.connectionPlayerId, saved.playerId);
    const baseUrl = saved.apiBaseUrl;
    const roomChanged = room !== this.seenRoom;
    const roomIdChanged = (room?.room_id ?? null) !== (this.previousRoom?.room_id ?? null);
    const baseUrlChanged = baseUrl !== this.seenBaseUrl;
    this.seenRoom = room;
    this.seenBaseUrl = baseUrl;

    if (roomChanged) {
      if (roomIdChanged) this.cutIn.clear();
      const step = reduceSystemLog(this.log, this.previousRoom, room, selfId, this.logCounter);
      this.log = step.log;
      this.logCounter = step.counter;
      this.previousRoom = room;
      if (this.leaveConfirmOpen && !leaveConfirmationStays(room)) this.leaveConfirmOpen = false;
      this.clock.follow(room);
    }
    if (roomChanged || baseUrlChanged) this.lookups.update(room, baseUrl);
    this.search.sync({ room, baseUrl, open: searchOpen(room, selfId) });

    const pending = this.search.getState().pendingPick;
    if (pending !== null && pendingPickAccepted(room, selfId, pending)) {
      this.cutIn.show(pending);
      this.search.clearPendingPick();
    }

    this.setState(this.compose());
  }

  private compose(): RoomViewState {
    const session = this.session.getState();
    const saved = this.settings.getState().saved;
    const room = session.snapshot;
    const selfId = resolveSelfId(session.connectionPlayerId, saved.playerId);
    const searchState = this.search.getState();
    const lookups = this.lookups.getState();
    const cutIn = this.cutIn.getState();
    const nowMs = this.clock.now();
    if (this.songsOf !== searchState.charts) {
      this.songsOf = searchState.charts;
      this.songs = searchSongs(searchState.charts);
    }
    return {
      model: deriveRoomViewModel({
        session,
        settingsPlayerId: saved.playerId,
        nowMs,
        expectedCharts: lookups.expected,
        pickCharts: lookups.picks,
        searchResults: searchState.charts,
        pendingPick: searchState.pendingPick,
        cutInChart: cutIn.chart,
        systemLog: this.log,
      }),
      connectionStatus: session.connectionStatus,
      connectionDetail: session.connectionDetail,
      search: chartSearchView(searchState, this.songs, room, selfId, nowMs),
      cutIn: cutIn.view,
      leaveConfirmOpen: this.leaveConfirmOpen,
      failure: null,
    };
  }
}
