import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { ObservableStore } from "../base/store/observableStore";
import type { DocumentStorage } from "./documentStorage";
import {
  archiveOfRows,
  partsOfArchive,
  rowChanges,
  STATS_LISTS,
  type StatsListName,
  type StatsParts,
  type StatsRowStorage,
} from "./battleStatsDatabase";
import {
  describeReadLoss,
  emptyArchive,
  readStoredArchive,
  sortNewestFirst,
  STATS_KEY,
  type ArchiveReadLoss,
  type StatsArchive,
} from "./battleStatsModel";
import {
  buildMatch,
  mergePlaysAndGames,
  playsAndGames,
  ratingPass,
  updateDigest,
  upsertMatch,
  type FinishedRoom,
  type RoomSessionDigest,
} from "./battleStatsRules";

export interface BattleStatsState {
  // LOADING until the stored history has been read; the archive is empty until then.
  status: "LOADING" | "READY";
  updatedAt: string | null;
  archive: StatsArchive;
  // What of the stored history could not be read at start-up, for the statistics screen to say;
  // null when it was read whole (or nothing was stored).
  loadLoss: ArchiveReadLoss | null;
  loadMessage: string | null;
  // Set while the last change of the history could not be stored (the page's storage is full or
  // unavailable): the history on screen is then newer than the one a restart would read.
  saveError: string | null;
  // Set when the history's database could not be opened or read: `archive` then holds only the
  // matches kept for the next start (see STATS_PENDING_KEY), not the player's history.
  loadError: string | null;
}

// Where matches recorded while the history's database cannot be opened are kept, whole, until a
// start that opens it merges them in and removes the document.
export const STATS_PENDING_KEY = "corvana.client.stats-pending.v1";

export const STATS_LOAD_START_MARK = "corvana:stats-load-start";
export const STATS_READ_MARK = "corvana:stats-read";
export const STATS_READY_MARK = "corvana:stats-ready";

export function statsLoadError(reason: string): string {
  return `The stored match history could not be read: ${reason}`;
}

// The reason an open or a read was refused with, as one short text.
function reasonOf(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message.trim() !== "") return message.trim();
    if (typeof name === "string" && name !== "") return name;
  }
  const text = String(error).trim();
  return text === "" ? "unknown error" : text;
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
  // The key-value storage: the whole history as one document where `rows` is not given (or
  // cannot be opened), else only where an older history is taken over from.
  storage: DocumentStorage;
  // The history's rows (IndexedDB in the app). With it the history is loaded asynchronously.
  rows?: StatsRowStorage;
  now?: () => Date;
}

type ArchiveUpdate = (archive: StatsArchive) => StatsArchive;

// The history with what an older document holds beyond it: its plays and rounds merged as the
// recorder merges them, its matches added where missing, and the ratings passed again.
function takeOver(current: StatsArchive, older: StatsArchive, now: string): StatsArchive {
  const merged = mergePlaysAndGames(current, { plays: older.play_results, games: older.match_games }, now);
  const known = new Set(merged.matches.map((match) => match.match_id));
  const missing = older.matches.filter((match) => !known.has(match.match_id));
  if (missing.length === 0) return merged;
  const { matches, series } = ratingPass(sortNewestFirst([...merged.matches, ...missing]));
  return { ...merged, matches, rating_series_state: series, updated_at: now };
}

// The history with the matches kept while its database could not be opened. They were recorded
// after everything the database holds, so a kept match replaces one of the same id, as the
// recorder's own upsert would have.
function mergePending(current: StatsArchive, pending: StatsArchive, now: string): StatsArchive {
  let merged = mergePlaysAndGames(current, { plays: pending.play_results, games: pending.match_games }, now);
  for (const match of pending.matches) merged = upsertMatch(merged, match, now);
  return merged;
}

// The parts of a history as this store wrote them.
interface EncodedHistory {
  parts: Map<string, string>;
  lists: Record<StatsListName, Array<[string, string]>>;
  // The arrays the parts were made from, so that an unchanged list is not encoded again.
  arrays: Partial<Record<StatsListName, readonly unknown[]>>;
}

function loadedState(archive: StatsArchive, loss: ArchiveReadLoss | null, loadError: string | null = null): BattleStatsState {
  return {
    status: "READY",
    updatedAt: archive.updated_at,
    archive,
    loadLoss: loss,
    loadMessage: describeReadLoss(loss),
    saveError: null,
    loadError,
  };
}

// The local match history: records the local player's plays, rounds and finished rooms from the
// room session, keeps personal bests and ratings, and stores each change of the history.
//
// With row storage the stored history arrives after start-up: changes recorded before it is there
// are queued and applied to it once loaded, in order. A history still in the key-value storage is
// written to the rows first and removed from there only once that write has completed, so that an
// end of the app in between finds it again in one place or the other. When the rows cannot be
// read, the store says so and keeps what it records in a pending document instead (the history
// itself is then unknown, and a document written over it could lose it).
export class BattleStatsStore extends ObservableStore<BattleStatsState> {
  private readonly session: StatsSessionPort;
  private readonly settings: StatsSettingsPort;
  private readonly storage: DocumentStorage;
  private rows: StatsRowStorage | null;
  // The key-value document changes go to while there are no rows.
  private documentKey = STATS_KEY;
  // Documents merged into the history that stay until the rows hold it.
  private leftovers: string[] = [];
  private readonly now: () => Date;
  private unsubscribe: (() => void) | null = null;
  private digest: RoomSessionDigest | null = null;
  private lastKey: string | null = null;
  private readonly queued: ArchiveUpdate[] = [];
  private readonly loading: Promise<void>;
  // What the row storage holds, as far as this store wrote or read it, and the history it was
  // encoded from when this store wrote it.
  private stored: StatsParts | null = null;
  private encoded: EncodedHistory | null = null;
  // The database still holds rows of its first layout, to be emptied by the next write.
  private legacyRows = false;
  private saving: Promise<void> | null = null;
  private dirty = false;

  constructor(options: BattleStatsStoreOptions) {
    if (options.rows === undefined) {
      const { archive, loss } = readStoredArchive(options.storage.read(STATS_KEY, null));
      super(loadedState(archive, loss));
    } else {
      super({ status: "LOADING", updatedAt: null, archive: emptyArchive(), loadLoss: null, loadMessage: null, saveError: null, loadError: null });
    }
    this.session = options.session;
    this.settings = options.settings;
    this.storage = options.storage;
    this.rows = options.rows ?? null;
    this.now = options.now ?? (() => new Date());
    this.loading = this.rows === null ? Promise.resolve() : this.load(this.rows);
  }

  // Marks on the page's timeline, for the history's load to be measured in the app.
  private static mark(name: string): void {
    if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
  }

  start(): void {
    if (this.unsubscribe !== null) return;
    this.unsubscribe = this.session.subscribe(() => this.process());
    this.process();
  }

  // Stops recording; the promise settles once every change recorded so far is stored (or its
  // write has failed, which `saveError` then says).
  stop(): Promise<void> {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.digest = null;
    this.lastKey = null;
    return this.flushed();
  }

  // Replaces the history with a history document (its readable records), stored like any change.
  // For the debug UI, where the end-to-end suites give the app a long history this way.
  replaceHistory(document: unknown): void {
    const { archive } = readStoredArchive(document);
    this.change(() => archive);
  }

  // Settles once the history is loaded and no write is pending.
  async flushed(): Promise<void> {
    await this.loading;
    while (this.saving !== null) await this.saving;
  }

  private async load(rows: StatsRowStorage): Promise<void> {
    BattleStatsStore.mark(STATS_LOAD_START_MARK);
    let read;
    try {
      read = await rows.read();
      BattleStatsStore.mark(STATS_READ_MARK);
    } catch (error) {
      // The history is unknown: it is not shown as an empty one, and what this run records is
      // kept apart (with what earlier such runs kept) for the next start that can read it.
      console.error("The match history database could not be opened", error);
      this.rows = null;
      this.documentKey = STATS_PENDING_KEY;
      const { archive, loss } = readStoredArchive(this.storage.read(STATS_PENDING_KEY, null));
      this.finishLoad(archive, loss, statsLoadError(reasonOf(error)));
      return;
    }
    const older = this.storage.read(STATS_KEY, null);
    const pending = this.storage.read(STATS_PENDING_KEY, null);
    const { inRows, fromRows } = archiveOfRows(read);
    // Unreadable parts stay in `stored`, so the next write removes them. Parts stored in an older
    // form are left out of it, so that the next write stores them again.
    this.stored = read.parts;
    if (read.textParts !== undefined) {
      this.stored = new Map(read.parts);
      for (const key of read.textParts) this.stored.delete(key);
    }
    this.legacyRows = read.legacy !== null;
    // A history in the first layout is written as parts at once, in the write that empties it.
    if (older === null && pending === null && !this.legacyRows) {
      this.finishLoad(fromRows.archive, fromRows.loss);
      if (read.textParts !== undefined && this.rows !== null) this.save(this.getState().archive);
      return;
    }
    const now = this.now().toISOString();
    // A document next to the rows was left by a start that ended before removing it (then it
    // holds nothing new), or by an older version that wrote there without the database.
    const fromDocument = older === null ? null : readStoredArchive(older);
    let archive = fromRows.archive;
    if (fromDocument !== null) archive = inRows ? takeOver(archive, fromDocument.archive, now) : fromDocument.archive;
    const fromPending = pending === null ? null : readStoredArchive(pending);
    if (fromPending !== null) archive = mergePending(archive, fromPending.archive, now);
    const loss = fromRows.loss ?? fromDocument?.loss ?? fromPending?.loss ?? null;
    this.leftovers = [...(older === null ? [] : [STATS_KEY]), ...(pending === null ? [] : [STATS_PENDING_KEY])];
    const next = this.rowsOf(archive);
    try {
      const changes = rowChanges(this.stored, next.parts, this.legacyRows);
      if (changes !== null) await rows.write(changes);
      this.stored = next.parts;
      this.encoded = next;
      this.legacyRows = false;
      this.removeLeftovers();
    } catch (error) {
      console.error("The match history could not be moved to the database", error);
      // The documents stay and are merged again on the next start (merging twice adds nothing),
      // or removed once a later write stores the history. Without any rows yet, the history goes
      // on in a document, as without a database: the old one when there is one, which it holds
      // in full, else the pending one.
      if (!inRows) {
        this.rows = null;
        this.documentKey = older !== null ? STATS_KEY : STATS_PENDING_KEY;
      }
    }
    this.finishLoad(archive, loss);
  }

  private removeLeftovers(): void {
    for (const key of this.leftovers.splice(0)) this.storage.remove(key);
  }

  private finishLoad(loaded: StatsArchive, loss: ArchiveReadLoss | null, loadError: string | null = null): void {
    let archive = loaded;
    for (const update of this.queued.splice(0)) archive = update(archive);
    this.setState(loadedState(archive, loss, loadError));
    BattleStatsStore.mark(STATS_READY_MARK);
    if (archive !== loaded) this.save(archive);
  }

  private rowsOf(archive: StatsArchive): EncodedHistory {
    const previous = this.encoded;
    const { parts, lists } = partsOfArchive(archive, (list) =>
      previous !== null && previous.arrays[list] === archive[list] ? previous.lists[list] : null,
    );
    const arrays: EncodedHistory["arrays"] = {};
    for (const list of STATS_LISTS) arrays[list] = archive[list];
    return { parts, lists, arrays };
  }

  private change(update: ArchiveUpdate): void {
    if (this.getState().status === "LOADING") {
      this.queued.push(update);
      return;
    }
    const archive = this.getState().archive;
    const next = update(archive);
    if (next === archive) return;
    this.setState((state) => ({ ...state, archive: next, updatedAt: next.updated_at }));
    this.save(next);
  }

  private save(archive: StatsArchive): void {
    if (this.rows === null) {
      const stored = this.storage.write(this.documentKey, archive);
      // That document now holds all that the other leftover ones held.
      if (stored) for (const key of this.leftovers.splice(0)) if (key !== this.documentKey) this.storage.remove(key);
      this.setSaveError(stored ? null : STATS_SAVE_ERROR);
      return;
    }
    this.dirty = true;
    if (this.saving === null) this.startWrite(this.rows);
  }

  private startWrite(rows: StatsRowStorage): void {
    this.saving = this.writeRows(rows).finally(() => {
      this.saving = null;
      // A change made after the loop last looked, while this write was ending, is written now;
      // `flushed` sees the new write in `saving` and waits for it.
      if (this.dirty) this.startWrite(rows);
    });
  }

  // Writes the newest history until no change is left; changes made meanwhile go into one write.
  private async writeRows(rows: StatsRowStorage): Promise<void> {
    while (this.dirty) {
      this.dirty = false;
      const next = this.rowsOf(this.getState().archive);
      const changes = rowChanges(this.stored ?? new Map(), next.parts, this.legacyRows);
      if (changes === null) continue;
      try {
        await rows.write(changes);
        this.stored = next.parts;
        this.encoded = next;
        this.legacyRows = false;
        this.removeLeftovers();
        this.setSaveError(null);
      } catch (error) {
        // Nothing of this write is stored; the next change writes it again together with its own.
        console.error("The match history could not be saved", error);
        this.setSaveError(STATS_SAVE_ERROR);
      }
    }
  }

  private setSaveError(saveError: string | null): void {
    if (this.getState().saveError !== saveError) this.setState((state) => ({ ...state, saveError }));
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
    const found = playsAndGames(digest, localPlayerId);
    this.change((archive) => mergePlaysAndGames(archive, found, now));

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
    // The digest stays: the RESULT and the CLOSED snapshot of one match update one record.
    this.change((archive) => upsertMatch(archive, buildMatch(digest, room, archive, localPlayerId, now), now));
  }
}
