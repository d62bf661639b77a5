// The match history in the page's IndexedDB: a history of many thousand matches does not fit the
// page's key-value storage (about 5 MB in all). It is kept as a few parts, each a JSON text: the
// document's own fields, and each list in slices of PART_SIZE records counted from its oldest end,
// written by field (see `encodeSlice`); slices written as value arrays by earlier versions are read
// as well. A few long texts are read back far faster than one row per record (the database's
// per-row cost and the decoding of one object per row), and a new match, being the newest, changes
// only the last slice of each list.
import {
  emptyArchive,
  readStoredArchive,
  StoredSlices,
  type ArchiveRead,
  type StatsArchive,
  type StoredColumn,
  type StoredSlice,
} from "./battleStatsModel";
import { scopedKey } from "./documentStorage";

export const STATS_DATABASE = "corvana.client.stats";
// 1: one row per record, in one object store per list. 2: the parts, in PARTS_STORE.
const DATABASE_VERSION = 2;

export const STATS_LISTS = ["matches", "match_games", "play_results", "personal_bests"] as const;
export type StatsListName = (typeof STATS_LISTS)[number];

const PARTS_STORE = "history";
export const META_PART = "meta";
export const PART_SIZE = 500;

// The first layout's stores; read only to take a history over from them, then emptied.
const LEGACY_META_STORE = "meta";
const LEGACY_META_KEY = "document";
const LEGACY_STORES = [LEGACY_META_STORE, ...STATS_LISTS];

// The document's fields besides its lists. Its part's presence says the database holds the
// history.
export interface StatsMetaRow {
  schema_version: number;
  updated_at: string | null;
  rating_series_state: Record<string, number>;
}

// The parts as stored, by key; a value is whatever was found (it is checked when read).
export type StatsParts = Map<string, unknown>;

export interface StoredStatsRows {
  parts: StatsParts;
  // The parts an earlier version stored as texts, which the next write stores again as bytes (left
  // out when there are none).
  textParts?: string[];
  // A history still in the first layout (one row per record), else null.
  legacy: { meta: unknown; lists: Record<StatsListName, unknown[]> } | null;
  // The history these rows hold, when it was read from them already (see `archiveOfRows`).
  decoded?: RowsArchive;
}

// What the rows hold: whether they hold a history at all, and its readable records.
export interface RowsArchive {
  inRows: boolean;
  fromRows: ArchiveRead;
}

// Read in one pass: each list's slices go to `readStoredArchive` as they were stored, so that a
// record written as value arrays becomes one checked object without an unchecked one first.
export function archiveOfRows(stored: StoredStatsRows): RowsArchive {
  if (stored.decoded !== undefined) return stored.decoded;
  const sliced = slicesOfRows(stored);
  if (sliced === undefined) {
    const document = documentOfRows(stored);
    return document === undefined
      ? { inRows: false, fromRows: { archive: emptyArchive(), loss: null } }
      : { inRows: true, fromRows: readStoredArchive(document) };
  }
  const document: Record<string, unknown> = metaFields(sliced.meta);
  for (const list of STATS_LISTS) document[list] = new StoredSlices(sliced.lists[list].map(parseSlice));
  return { inRows: true, fromRows: readStoredArchive(document) };
}

export interface StatsRowChanges {
  put: Array<[string, string]>;
  remove: string[];
  // Empties the first layout's stores, once their history is in the parts.
  dropLegacy: boolean;
}

// Where the history is stored. `write` applies all changes at once or none of them.
export interface StatsRowStorage {
  read(): Promise<StoredStatsRows>;
  write(changes: StatsRowChanges): Promise<void>;
}

export function metaOf(archive: StatsArchive): StatsMetaRow {
  return {
    schema_version: archive.schema_version,
    updated_at: archive.updated_at,
    rating_series_state: archive.rating_series_state,
  };
}

function partKey(list: StatsListName, index: number): string {
  return `${list}/${index}`;
}

// One slice of a list. Records of one shape (all of them, as the history makes them) are written
// by field, one column of values each: a column of texts that repeat (charts, titles, a match's
// id on each of its rounds) as its distinct texts and each record's index among them, which
// halves the stored text. A slice holding records of any other shape is written as it is.
function encodeSlice(records: readonly object[]): string {
  const fields = records.length === 0 ? [] : Object.keys(records[0]!);
  const uniform = records.every((record) => {
    const keys = Object.keys(record);
    return keys.length === fields.length && keys.every((key, i) => key === fields[i]);
  });
  if (!uniform) return JSON.stringify({ records });
  const columns = fields.map((field) => {
    const values = records.map((record) => (record as Record<string, unknown>)[field]);
    if (!values.every((value) => typeof value === "string")) return values;
    const distinct = [...new Set(values as string[])];
    if (distinct.length * 2 > values.length) return values;
    const at = new Map(distinct.map((text, i) => [text, i]));
    return { texts: distinct, at: (values as string[]).map((text) => at.get(text)!) };
  });
  return JSON.stringify({ fields, count: records.length, columns });
}

// A column as written, or null when it cannot be read: its values, or its distinct texts and each
// record's index among them (an index that names no text is the check's to refuse).
function readColumn(column: unknown, count: number): StoredColumn | null {
  if (Array.isArray(column)) return column.length === count ? { values: column } : null;
  if (typeof column !== "object" || column === null) return null;
  const { texts, at } = column as { texts?: unknown; at?: unknown };
  if (!Array.isArray(texts) || !Array.isArray(at) || at.length !== count) return null;
  return { texts, at };
}

// A slice as it was written, or null when it cannot be read.
function parseSlice(value: unknown): StoredSlice | null {
  let parsed: unknown;
  try {
    parsed = typeof value === "string" ? JSON.parse(value) : null;
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null) return null;
  const { fields, rows, records, columns, count } = parsed as { fields?: unknown; rows?: unknown; records?: unknown; columns?: unknown; count?: unknown };
  if (Array.isArray(records)) return { records };
  if (!Array.isArray(fields) || !fields.every((f) => typeof f === "string")) return null;
  if (Array.isArray(rows)) return { fields: fields as string[], rows };
  if (!Array.isArray(columns) || columns.length !== fields.length || typeof count !== "number" || !Number.isInteger(count) || count < 0)
    return null;
  const read: StoredColumn[] = [];
  for (const column of columns) {
    const one = readColumn(column, count);
    if (one === null) return null;
    read.push(one);
  }
  return { fields: fields as string[], count, columns: read };
}

// A column's value for each record.
function columnValues(column: StoredColumn): readonly unknown[] {
  if ("values" in column) return column.values;
  const { texts, at } = column;
  return at.map((index) => (typeof index === "number" ? texts[index] : undefined));
}

// A slice's records, newest first as they were written; a slice that cannot be read gives one
// unreadable record, so that the loss is reported and the rest of the list kept.
function decodeSlice(value: unknown): unknown[] {
  const slice = parseSlice(value);
  if (slice === null) return [null];
  if ("records" in slice) return slice.records;
  const names = slice.fields;
  if ("columns" in slice) {
    const values = slice.columns.map(columnValues);
    return Array.from({ length: slice.count }, (_, r) => {
      const record: Record<string, unknown> = {};
      for (let i = 0; i < names.length; i += 1) record[names[i]!] = values[i]![r];
      return record;
    });
  }
  return slice.rows.map((row) => {
    if (!Array.isArray(row) || row.length !== names.length) return null;
    const record: Record<string, unknown> = {};
    for (let i = 0; i < names.length; i += 1) record[names[i]!] = row[i];
    return record;
  });
}

// The parts of one list: slice i holds the records i * PART_SIZE to (i + 1) * PART_SIZE - 1
// counted from the list's oldest (last) record.
export function partsOfList(list: StatsListName, records: readonly object[]): Array<[string, string]> {
  const parts: Array<[string, string]> = [];
  for (let index = 0; index * PART_SIZE < records.length; index += 1) {
    const end = records.length - index * PART_SIZE;
    parts.push([partKey(list, index), encodeSlice(records.slice(Math.max(0, end - PART_SIZE), end))]);
  }
  return parts;
}

// The whole history's parts; `reuse` may give the parts of a list already known to hold it.
export function partsOfArchive(
  archive: StatsArchive,
  reuse: (list: StatsListName) => Array<[string, string]> | null = () => null,
): { parts: Map<string, string>; lists: Record<StatsListName, Array<[string, string]>> } {
  const parts = new Map<string, string>([[META_PART, JSON.stringify(metaOf(archive))]]);
  const lists = {} as Record<StatsListName, Array<[string, string]>>;
  for (const list of STATS_LISTS) {
    lists[list] = reuse(list) ?? partsOfList(list, archive[list]);
    for (const [key, text] of lists[list]) parts.set(key, text);
  }
  return { parts, lists };
}

// The stored history's meta part and each list's slices, newest slice first; undefined when the
// database holds no history in parts.
function slicesOfRows(stored: StoredStatsRows): { meta: unknown; lists: Record<StatsListName, unknown[]> } | undefined {
  const metaText = stored.parts.get(META_PART);
  if (metaText === undefined) return undefined;
  let meta: unknown;
  try {
    meta = typeof metaText === "string" ? JSON.parse(metaText) : null;
  } catch {
    meta = null;
  }
  const slices: Record<StatsListName, Array<[number, unknown]>> = { matches: [], match_games: [], play_results: [], personal_bests: [] };
  // Parts of no list are left out here; the next write removes them.
  for (const [key, value] of stored.parts) {
    const slash = key.lastIndexOf("/");
    const list = key.slice(0, slash) as StatsListName;
    const index = Number(key.slice(slash + 1));
    if (STATS_LISTS.includes(list) && Number.isInteger(index)) slices[list].push([index, value]);
  }
  const lists = {} as Record<StatsListName, unknown[]>;
  // Newest slice first, so the list comes out newest first.
  for (const list of STATS_LISTS) lists[list] = slices[list].sort((a, b) => b[0] - a[0]).map(([, value]) => value);
  return { meta, lists };
}

// The stored history as a plain document, or undefined when the database holds none.
export function documentOfRows(stored: StoredStatsRows): unknown {
  const sliced = slicesOfRows(stored);
  if (sliced === undefined) {
    if (stored.legacy === null || stored.legacy.meta === undefined) return undefined;
    return { ...metaFields(stored.legacy.meta), ...stored.legacy.lists };
  }
  const document: Record<string, unknown> = metaFields(sliced.meta);
  for (const list of STATS_LISTS) document[list] = sliced.lists[list].flatMap(decodeSlice);
  return document;
}

function metaFields(meta: unknown): Record<string, unknown> {
  const fields = (typeof meta === "object" && meta !== null ? meta : {}) as Record<string, unknown>;
  return {
    schema_version: fields.schema_version,
    updated_at: fields.updated_at,
    rating_series_state: fields.rating_series_state,
  };
}

// What turns the stored parts `before` into `next`: parts that are new or differ are put, parts no
// longer in the history (or unreadable ones) are removed.
export function rowChanges(before: StatsParts, next: Map<string, string>, dropLegacy = false): StatsRowChanges | null {
  const changes: StatsRowChanges = { put: [], remove: [], dropLegacy };
  for (const [key, text] of next) if (before.get(key) !== text) changes.put.push([key, text]);
  for (const key of before.keys()) if (!next.has(key)) changes.remove.push(key);
  return changes.put.length + changes.remove.length > 0 || dropLegacy ? changes : null;
}

// A part is stored as its text's UTF-8 bytes: the database hands back half the bytes of the same
// text (a history's texts hold characters beyond Latin-1, which makes the whole text two bytes a
// character), and reads a long history markedly faster. Texts stored by earlier versions are read
// as they are.
const partEncoder = new TextEncoder();
const partDecoder = new TextDecoder("utf-8", { fatal: true });

// A stored part's text; bytes that are not UTF-8 give null, which no slice reads.
function partText(value: unknown): unknown {
  if (!ArrayBuffer.isView(value)) return value;
  try {
    return partDecoder.decode(value);
  } catch {
    return null;
  }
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
      // The first layout's stores stay until their history has been taken over.
      const db = request.result;
      if (!db.objectStoreNames.contains(PARTS_STORE)) db.createObjectStore(PARTS_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB could not be opened"));
    request.onblocked = () => reject(new Error("IndexedDB is held by an older version of the app"));
  });
}

// The history in IndexedDB, in a database named after the launch instance (as the key-value
// documents are), opened on first use.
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
  const legacyStores = (db: IDBDatabase) => LEGACY_STORES.filter((store) => db.objectStoreNames.contains(store));
  return {
    async read(): Promise<StoredStatsRows> {
      const db = await database();
      const legacy = legacyStores(db);
      const transaction = db.transaction([PARTS_STORE, ...legacy], "readonly");
      const done = transactionDone(transaction);
      const store = transaction.objectStore(PARTS_STORE);
      // Both in key order, so that they pair up.
      const parts = Promise.all([requestResult(store.getAllKeys()), requestResult(store.getAll())]);
      const hasLegacy = legacy.length === LEGACY_STORES.length;
      const legacyMeta = hasLegacy ? requestResult(transaction.objectStore(LEGACY_META_STORE).get(LEGACY_META_KEY)) : undefined;
      const legacyLists = hasLegacy ? Promise.all(STATS_LISTS.map((list) => requestResult(transaction.objectStore(list).getAll()))) : undefined;
      const [[keys, values], meta, lists] = await Promise.all([parts, legacyMeta, legacyLists, done]);
      const map: StatsParts = new Map();
      const textParts: string[] = [];
      keys.forEach((key, i) => {
        const value = values[i];
        if (typeof value === "string") textParts.push(String(key));
        map.set(String(key), partText(value));
      });
      const old =
        meta === undefined || lists === undefined
          ? null
          : { meta, lists: Object.fromEntries(STATS_LISTS.map((list, i) => [list, lists[i]!])) as Record<StatsListName, unknown[]> };
      return textParts.length > 0 ? { parts: map, textParts, legacy: old } : { parts: map, legacy: old };
    },
    async write(changes: StatsRowChanges): Promise<void> {
      const db = await database();
      const legacy = changes.dropLegacy ? legacyStores(db) : [];
      const transaction = db.transaction([PARTS_STORE, ...legacy], "readwrite");
      const done = transactionDone(transaction);
      const store = transaction.objectStore(PARTS_STORE);
      for (const key of changes.remove) store.delete(key);
      for (const [key, text] of changes.put) store.put(partEncoder.encode(text), key);
      for (const name of legacy) transaction.objectStore(name).clear();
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
