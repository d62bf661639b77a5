import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { ObservableStore } from "../base/store/observableStore";
import type { DocumentStorage } from "./documentStorage";
import { describeReadLoss, readStoredArchive, STATS_KEY, type ArchiveReadLoss, type StatsArchive } from "./battleStatsModel";
import {
  buildMatch,
  mergePlaysAndGames,
  playsAndGames,
  updateDigest,
  upsertMatch,
  type FinishedRoom,
  type RoomSessionDigest,
} from "./battleStatsRules";

export interface BattleStatsState {
  status: "READY";
  updatedAt: string | null;
  archive: StatsArchive;
  // What of the stored history could not be read at start-up, for the statistics screen to say;
  // null when it was read whole (or nothing was stored).
  loadLoss: ArchiveReadLoss | null;
  loadMessage: string | null;
  // Set while the last change of the history could not be stored (the page's storage is full or
  // unavailable): the history on screen is then newer than the one a restart would read.
  saveError: string | null;
}

export const STATS_SAVE_ERROR =
  "The match history could not be saved: the app's storage refused it. Recent matches are shown but will be missing after a restart.";

// The parts of the room session and the settings the recorder reads.
export interface StatsSessionPort {
  getState(): { snapshot: RoomStateSnapshot | null; resultReady: ResultSummary | null };
  subscribe(listener: () => void): () => void;
}

export interface StatsSettingsPort {
  getState(): { saved: { playerId: string } };
}

export interface BattleStatsStoreOptions {
  session: StatsSessionPort;
  settings: StatsSettingsPort;
  storage: DocumentStorage;
  now?: () => Date;
}

// The local match history: records the local player's plays, rounds and finished rooms from the
// room session, keeps personal bests and ratings, and stores the whole history after each change.
export class BattleStatsStore extends ObservableStore<BattleStatsState> {
  private readonly session: StatsSessionPort;
  private readonly settings: StatsSettingsPort;
  private readonly storage: DocumentStorage;
  private readonly now: () => Date;
  private unsubscribe: (() => void) | null = null;
  private digest: RoomSessionDigest | null = null;
  private lastKey: string | null = null;

  constructor(options: BattleStatsStoreOptions) {
    const { archive, loss } = readStoredArchive(options.storage.read(STATS_KEY, null));
    super({ status: "READY", updatedAt: archive.updated_at, archive, loadLoss: loss, loadMessage: describeReadLoss(loss), saveError: null });
    this.session = options.session;
    this.settings = options.settings;
    this.storage = options.storage;
    this.now = options.now ?? (() => new Date());
  }

  start(): void {
    if (this.unsubscribe !== null) return;
    this.unsubscribe = this.session.subscribe(() => this.process());
    this.process();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.digest = null;
    this.lastKey = null;
  }

  private commit(archive: StatsArchive): void {
    if (archive === this.getState().archive) return;
    const stored = this.storage.write(STATS_KEY, archive);
    this.setState((state) => ({
      ...state,
      archive,
      updatedAt: archive.updated_at,
      saveError: stored ? null : STATS_SAVE_ERROR,
    }));
  }

  private process(): void {
    const { snapshot, resultReady } = this.session.getState();
    if (snapshot === null) {
      this.digest = null;
      this.lastKey = null;
      return;
    }
    const now = this.now().toISOString();
    const localPlayerId = this.settings.getState().saved.playerId;
    const digest = updateDigest(this.digest, snapshot, resultReady);
    this.digest = digest;
    this.commit(mergePlaysAndGames(this.getState().archive, playsAndGames(digest, localPlayerId), now));

    let room: FinishedRoom;
    let key: string;
    const roundList =
      digest.rounds.length === 0
        ? "no-rounds"
        : digest.rounds.map((r) => `${r.round_index}:${r.round_started_at ?? ""}`).join("|");
    if (snapshot.room_state === "CLOSED") {
      room = { snapshot, closeReason: snapshot.close_reason, closedAt: snapshot.closed_at, summary: resultReady };
      key = `${snapshot.room_id}:${snapshot.closed_at ?? "open"}:${roundList}`;
    } else if (snapshot.room_state === "RESULT" && resultReady !== null) {
      room = { snapshot, closeReason: "ALL_ROUNDS_COMPLETED", closedAt: snapshot.closed_at ?? now, summary: resultReady };
      key = `${snapshot.room_id}:result:${roundList}`;
    } else {
      return;
    }
    if (key === this.lastKey) return;
    this.lastKey = key;
    const archive = this.getState().archive;
    // The digest stays: a remade room's next match is told apart by it (its match number).
    this.commit(upsertMatch(archive, buildMatch(digest, room, archive, localPlayerId, now), now));
  }
}
