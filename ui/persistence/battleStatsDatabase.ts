// The match history in the page's IndexedDB: one row per record, so that a history of many
// thousand matches fits (the page's key-value storage holds about 5 MB in all) and a change writes
// only the rows it touched.
import type { StatsArchive } from "./battleStatsModel";
import { scopedKey } from "./documentStorage";

export const STATS_DATABASE = "corvana.client.stats";
const DATABASE_VERSION = 1;

export const STATS_LISTS = ["matches", "match_games", "play_results", "personal_bests"] as const;
export type StatsListName = (typeof STATS_LISTS)[number];

const META_STORE = "meta";
const META_KEY = "document";

// The document's fields besides its lists. Its presence says the database holds the history
// (an older history in the key-value storage has then been taken over).
export interface StatsMetaRow {
  schema_version: number;
  updated_at: string | null;
  rating_series_state: Record<string, number>;
}

// Rows as stored, by key; a value is whatever was found (it is checked when read into a history).
export type StatsRowMap = Map<string, unknown>;

export interface StoredStatsRows {
  meta: unknown;
  lists: Record<StatsListName, StatsRowMap>;
}

export interface StatsRowChanges {
  meta: StatsMetaRow | null;
  put: Record<StatsListName, Array<[string, unknown]>>;
  remove: Record<StatsListName, string[]>;
}

// Where the history's rows live. `write` applies all changes at once or none of them.
export interface StatsRowStorage {
  read(): Promise<StoredStatsRows>;
  write(changes: StatsRowChanges): Promise<void>;
}

export function emptyRowMaps(): Record<StatsListName, StatsRowMap> {
  return { matches: new Map(), match_games: new Map(), play_results: new Map(), personal_bests: new Map() };
}

// A record's row key. Personal bests are kept per play style and chart.
export function rowKey(list: StatsListName, record: Record<string, unknown>): string {
  switch (list) {
    case "matches":
      return String(record.match_id);
    case "match_games":
      return String(record.match_game_id);
    case "play_results":
      return String(record.play_result_id);
    case "personal_bests":
      return `${String(record.play_mode)}|${String(record.chart_id)}`;
  }
}

export function metaOf(archive: StatsArchive): StatsMetaRow {
  return {
    schema_version: archive.schema_version,
    updated_at: archive.updated_at,
    rating_series_state: archive.rating_series_state,
  };
}

// The stored rows as a history document, for `readStoredArchive` to check.
export function documentOfRows(rows: StoredStatsRows): unknown {
  const meta = (typeof rows.meta === "object" && rows.meta !== null ? rows.meta : {}) as Record<string, unknown>;
  return {
    schema_version: meta.schema_version,
    updated_at: meta.updated_at,
    rating_series_state: meta.rating_series_state,
    matches: [...rows.lists.matches.values()],
    match_games: [...rows.lists.match_games.values()],
    play_results: [...rows.lists.play_results.values()],
    personal_bests: [...rows.lists.personal_bests.values()],
  };
}

// The history's rows by key; `reuse` may give the map of a list already known to hold it.
export function rowsOfArchive(
  archive: StatsArchive,
  reuse: (list: StatsListName) => StatsRowMap | null = () => null,
): Record<StatsListName, StatsRowMap> {
  const maps = emptyRowMaps();
  for (const list of STATS_LISTS) {
    const known = reuse(list);
    if (known !== null) {
      maps[list] = known;
      continue;
    }
    for (const record of archive[list]) maps[list].set(rowKey(list, record as unknown as Record<string, unknown>), record);
  }
  return maps;
}

function sameRow(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const keys = Object.keys(ra);
  if (keys.length !== Object.keys(rb).length) return false;
  return keys.every((key) => key in rb && ra[key] === rb[key]);
}

function sameMeta(a: unknown, b: StatsMetaRow): boolean {
  if (typeof a !== "object" || a === null) return false;
  const meta = a as Record<string, unknown>;
  return (
    meta.schema_version === b.schema_version &&
    meta.updated_at === b.updated_at &&
    sameRow(meta.rating_series_state, b.rating_series_state)
  );
}

// What turns the stored rows `before` into the rows of `next`: rows that are new or differ are
// put, rows no longer in the history (or unreadable ones it left out) are removed.
export function rowChanges(
  before: { meta: unknown; lists: Record<StatsListName, StatsRowMap> },
  next: { meta: StatsMetaRow; lists: Record<StatsListName, StatsRowMap> },
): StatsRowChanges | null {
  const changes: StatsRowChanges = {
    meta: sameMeta(before.meta, next.meta) ? null : next.meta,
    put: { matches: [], match_games: [], play_results: [], personal_bests: [] },
    remove: { matches: [], match_games: [], play_results: [], personal_bests: [] },
  };
  let any = changes.meta !== null;
  for (const list of STATS_LISTS) {
    const old = before.lists[list];
    const now = next.lists[list];
    for (const [key, value] of now) {
      if (!old.has(key) || !sameRow(old.get(key), value)) {
        changes.put[list].push([key, value]);
        any = true;
      }
    }
    for (const key of old.keys()) {
      if (!now.has(key)) {
        changes.remove[list].push(key);
        any = true;
      }
    }
  }
  return any ? changes : null;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error ?? new DOMException("The write was aborted.", "AbortError"));
    transaction.onerror = () => reject(transaction.error ?? new Error("IndexedDB transaction failed"));
  });
}

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(name, DATABASE_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const store of [META_STORE, ...STATS_LISTS]) {
        if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB could not be opened"));
    request.onblocked = () => reject(new Error("IndexedDB is held by an older version of the app"));
  });
}

// The history's rows in IndexedDB, in a database named after the launch instance (as the
// key-value documents are), opened on first use.
export function createStatsRowStorage(instanceId: string | null, factory: IDBFactory): StatsRowStorage {
  let opened: Promise<IDBDatabase> | null = null;
  const database = (): Promise<IDBDatabase> => {
    opened ??= openDatabase(factory, scopedKey(STATS_DATABASE, instanceId)).then((db) => {
      // Another page upgrading the database: let it, and reopen on the next use.
      db.onversionchange = () => {
        db.close();
        opened = null;
      };
      return db;
    });
    // A failed open is tried again on the next use.
    opened.catch(() => {
      opened = null;
    });
    return opened;
  };
  return {
    async read(): Promise<StoredStatsRows> {
      const db = await database();
      const transaction = db.transaction([META_STORE, ...STATS_LISTS], "readonly");
      const done = transactionDone(transaction);
      const meta = requestResult(transaction.objectStore(META_STORE).get(META_KEY));
      const lists = STATS_LISTS.map((list) => {
        const store = transaction.objectStore(list);
        // Both in key order, so that they pair up.
        return Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())]);
      });
      const [metaValue, listValues] = await Promise.all([meta, Promise.all(lists), done]);
      const maps = emptyRowMaps();
      STATS_LISTS.forEach((list, i) => {
        const [keys, values] = listValues[i]!;
        keys.forEach((key, j) => maps[list].set(String(key), values[j]));
      });
      return { meta: metaValue, lists: maps };
    },
    async write(changes: StatsRowChanges): Promise<void> {
      const db = await database();
      const transaction = db.transaction([META_STORE, ...STATS_LISTS], "readwrite");
      const done = transactionDone(transaction);
      if (changes.meta !== null) transaction.objectStore(META_STORE).put(changes.meta, META_KEY);
      for (const list of STATS_LISTS) {
        const store = transaction.objectStore(list);
        for (const key of changes.remove[list]) store.delete(key);
        for (const [key, value] of changes.put[list]) store.put(value, key);
      }
      await done;
    },
  };
}

// The page's IndexedDB, or null where there is none (or access to it throws).
export function pageIndexedDb(): IDBFactory | null {
  try {
    return typeof indexedDB === "undefined" ? null : indexedDB;
  } catch {
    return null;
  }
}
