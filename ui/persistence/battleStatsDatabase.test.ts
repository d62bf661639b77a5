import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { ObservableStore } from "../base/store/observableStore";
import { createDocumentStorage, scopedKey, type DocumentStorage } from "./documentStorage";
import { roomSnapshot, summaryOf, syntheticArchive, withoutMatchStart, type RoomSpec } from "./battleStatsFixtures";
import {
  archiveOfRows,
  createStatsRowStorage,
  documentOfRows,
  PART_SIZE,
  partsOfArchive,
  STATS_DATABASE,
  STATS_LISTS,
  type StatsRowChanges,
  type StatsRowStorage,
  type StoredStatsRows,
} from "./battleStatsDatabase";
import { readStoredArchive, STATS_KEY, type StatsArchive } from "./battleStatsModel";
import { BattleStatsStore, STATS_PENDING_KEY, STATS_SAVE_ERROR } from "./battleStatsStore";

const NOW = new Date("2026-12-15T12:00:00.000Z");
const INSTANCE = "T";
const LEGACY_KEY = scopedKey(STATS_KEY, INSTANCE);
const PENDING_KEY = scopedKey(STATS_PENDING_KEY, INSTANCE);

class FakeSession extends ObservableStore<{ snapshot: RoomStateSnapshot | null; resultReady: ResultSummary | null }> {
  constructor() {
    super({ snapshot: null, resultReady: null });
  }
  show(snapshot: RoomStateSnapshot | null, resultReady: ResultSummary | null = null) {
    this.setState({ snapshot, resultReady });
  }
}

// A promise the test settles itself.
function gate() {
  let open!: () => void;
  let fail!: (error: Error) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

// The real row storage over an in-memory IndexedDB, with every write recorded, and reads or
// writes that can be held back or refused.
class Rows implements StatsRowStorage {
  readonly inner: StatsRowStorage;
  readonly writes: StatsRowChanges[] = [];
  readGate: Promise<void> | null = null;
  writeGate: Promise<void> | null = null;
  refuseWrites = false;
  // Called as a write completes, before its caller resumes.
  afterWrite: (() => void) | null = null;

  constructor(readonly factory: IDBFactory) {
    this.inner = createStatsRowStorage(INSTANCE, factory);
  }
  async read(): Promise<StoredStatsRows> {
    if (this.readGate) await this.readGate;
    return this.inner.read();
  }
  async write(changes: StatsRowChanges): Promise<void> {
    if (this.writeGate) await this.writeGate;
    if (this.refuseWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    this.writes.push(changes);
    await this.inner.write(changes);
    this.afterWrite?.();
  }
}

let factory: IDBFactory;
beforeEach(() => {
  localStorage.clear();
  delete window.__corvanaStatsRead;
  factory = new IDBFactory();
});

function recorder(rows: StatsRowStorage | undefined, storage: DocumentStorage = createDocumentStorage(INSTANCE)) {
  const session = new FakeSession();
  const store = new BattleStatsStore({
    session,
    settings: { getState: () => ({ saved: { playerId: "me" } }) },
    storage,
    rows,
    now: () => NOW,
  });
  store.start();
  return { session, store };
}

async function restarted(storage?: DocumentStorage): Promise<BattleStatsStore> {
  const { store } = recorder(new Rows(factory), storage);
  await store.flushed();
  return store;
}

function finish(session: FakeSession, spec: RoomSpec) {
  const summary = summaryOf(spec, { is_rated: true });
  session.show(roomSnapshot(spec, "RESULT"), summary);
  session.show(roomSnapshot(spec, "CLOSED", { closed_at: "2026-12-15T11:00:00.000Z", close_reason: "ALL_ROUNDS_COMPLETED" }), summary);
}

const won = (roomId: string, startMinute: number): RoomSpec => ({
  roomId,
  startMinute,
  players: ["me", "rival"],
  rounds: [{ metrics: { me: 1900, rival: 1800 } }],
});

function archiveOf(stored: StoredStatsRows): StatsArchive {
  return (documentOfRows(stored) ?? {}) as StatsArchive;
}

// The database as the first version of the history wrote it: one object store per list, one row
// per record under its id, and the document's other fields in a row of their own.
async function writeFirstLayout(history: StatsArchive, extra: Partial<Record<(typeof STATS_LISTS)[number], Array<[string, unknown]>>> = {}) {
  const rowKey = (list: string, record: Record<string, unknown>) =>
    list === "matches"
      ? String(record.match_id)
      : list === "match_games"
        ? String(record.match_game_id)
        : list === "play_results"
          ? String(record.play_result_id)
          : `${String(record.play_mode)}|${String(record.chart_id)}`;
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(scopedKey(STATS_DATABASE, INSTANCE), 1);
    request.onupgradeneeded = () => {
      for (const store of ["meta", ...STATS_LISTS]) request.result.createObjectStore(store);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const transaction = db.transaction(["meta", ...STATS_LISTS], "readwrite");
  transaction
    .objectStore("meta")
    .put({ schema_version: 1, updated_at: history.updated_at, rating_series_state: history.rating_series_state }, "document");
  for (const list of STATS_LISTS) {
    for (const record of history[list]) transaction.objectStore(list).put(record, rowKey(list, record as unknown as Record<string, unknown>));
    for (const [key, value] of extra[list] ?? []) transaction.objectStore(list).put(value, key);
  }
  await new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });
  db.close();
}

// The parts store's values as stored, or `entries` stored there as given, past the storage's own
// encoding.
async function rawParts(entries: Array<[string, unknown]> = []): Promise<Map<string, unknown>> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(scopedKey(STATS_DATABASE, INSTANCE), 2);
    request.onupgradeneeded = () => request.result.createObjectStore("history");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const transaction = db.transaction("history", "readwrite");
  const store = transaction.objectStore("history");
  for (const [key, value] of entries) store.put(value, key);
  const keys = store.getAllKeys();
  const values = store.getAll();
  await new Promise<void>((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });
  db.close();
  return new Map(keys.result.map((key, i) => [String(key), values.result[i]]));
}

// How many rows each store of the database holds.
async function storeSizes(): Promise<Record<string, number>> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(scopedKey(STATS_DATABASE, INSTANCE));
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const names = [...db.objectStoreNames];
  const transaction = db.transaction(names, "readonly");
  const counts = await Promise.all(
    names.map(
      (name) =>
        new Promise<number>((resolve, reject) => {
          const request = transaction.objectStore(name).count();
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        }),
    ),
  );
  db.close();
  return Object.fromEntries(names.map((name, i) => [name, counts[i]!]));
}

// The newest slice of each list: the only one a new match changes.
const newestSlice = (list: string, length: number) => `${list}/${Math.floor((length - 1) / PART_SIZE)}`;

describe("the history in IndexedDB", () => {
  it("loads, stores each change as the parts it touched, and survives a restart", async () => {
    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    expect(store.getState().status).toBe("LOADING");
    await store.flushed();
    expect(store.getState().status).toBe("READY");

    finish(session, won("room-1", 0));
    await store.flushed();
    rows.writes.length = 0;
    finish(session, won("room-2", 30));
    await store.flushed();
    expect(rows.writes.flatMap((w) => w.remove)).toEqual([]);
    expect(store.getState().archive.matches.map((m) => m.rating_after)).toEqual([1524, 1512]);
    await store.stop();

    const again = await restarted();
    expect(again.getState().archive).toEqual(store.getState().archive);
    expect(again.getState().loadMessage).toBeNull();
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
  });

  it("writes a new match into the newest slice of each list only", async () => {
    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    await store.flushed();
    store.replaceHistory(syntheticArchive(1200));
    await store.flushed();
    const before = store.getState().archive;
    rows.writes.length = 0;
    finish(session, won("room-new", 0));
    await store.stop();
    const after = store.getState().archive;
    expect(after.matches.length).toBe(before.matches.length + 1);
    // The older slices hold the same records as before and are not written again.
    expect(new Set(rows.writes.flatMap((w) => w.put.map(([key]) => key)))).toEqual(
      new Set(["meta", ...STATS_LISTS.map((list) => newestSlice(list, after[list].length))]),
    );
    expect(after.matches.length).toBeGreaterThan(2 * PART_SIZE);
    expect((await restarted()).getState().archive).toEqual(after);
  });

  it("keeps a slice of records that are not all of one shape as it is", async () => {
    const history = syntheticArchive(3);
    // A record of an older shape (no win metric) in the middle: kept out on reading, as before.
    const odd = { ...history.matches[1]! } as Partial<StatsArchive["matches"][number]>;
    delete odd.win_metric;
    const raw = createStatsRowStorage(INSTANCE, factory);
    const document = { ...history, matches: [history.matches[0], odd, history.matches[2]] };
    const { parts } = partsOfArchive(document as StatsArchive);
    await raw.write({ put: [...parts], remove: [], dropLegacy: false });
    expect(documentOfRows(await raw.read())).toEqual(document);
    const again = await restarted();
    expect(again.getState().archive.matches).toEqual([history.matches[0], history.matches[2]]);
    expect(again.getState().loadMessage).toBe("Part of the stored match history could not be read and was left out: 1 match.");
  });

  // The 5,000-match case runs against the real app's IndexedDB in the desktop suite.
  it("stores a replaced history whole and reads it back", async () => {
    const history = syntheticArchive(200);
    const { store } = recorder(new Rows(factory));
    await store.flushed();
    store.replaceHistory(history);
    await store.stop();
    expect(store.getState().saveError).toBeNull();
    const again = await restarted();
    expect(again.getState().archive).toEqual(history);
  });

  it("applies rooms recorded while the history loads on top of it, in order", async () => {
    const first = recorder(new Rows(factory));
    await first.store.flushed();
    finish(first.session, won("room-1", 0));
    await first.store.stop();

    const rows = new Rows(factory);
    const held = gate();
    rows.readGate = held.promise;
    const { session, store } = recorder(rows);
    finish(session, won("room-2", 30));
    finish(session, won("room-3", 60));
    expect(store.getState().status).toBe("LOADING");
    expect(store.getState().archive.matches).toEqual([]);
    held.open();
    await store.flushed();
    // Rated on top of the loaded match: 1512, then 1524 and 1535.
    expect(store.getState().archive.matches.map((m) => [withoutMatchStart(m.match_id), m.rating_after])).toEqual([
      ["room-3", 1535],
      ["room-2", 1524],
      ["room-1", 1512],
    ]);
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
  });

  it("finishes its pending writes before stop settles", async () => {
    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    await store.flushed();
    const held = gate();
    rows.writeGate = held.promise;
    finish(session, won("room-1", 0));
    finish(session, won("room-2", 30));
    let stopped = false;
    const stopping = store.stop().then(() => {
      stopped = true;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(stopped).toBe(false);
    held.open();
    await stopping;
    expect((await restarted()).getState().archive.matches.map((m) => withoutMatchStart(m.match_id))).toEqual(["room-2", "room-1"]);
  });

  // A change may land at any point while a write completes, including after the write's loop has
  // looked for more and before the write is over: it must be written, and `flushed` must wait.
  it.each(Array.from({ length: 12 }, (_, ticks) => ticks))(
    "writes a change made %i microtasks after a write completed, before flushed settles",
    async (ticks) => {
      const rows = new Rows(factory);
      const { session, store } = recorder(rows);
      await store.flushed();
      let changed!: Promise<void>;
      rows.afterWrite = () => {
        rows.afterWrite = null;
        changed = (async () => {
          for (let i = 0; i < ticks; i += 1) await Promise.resolve();
          finish(session, won("room-2", 30));
        })();
      };
      // One change, so one write: the room comes in right behind it.
      store.replaceHistory(syntheticArchive(3));
      await store.flushed();
      await changed;
      await store.flushed();
      const archive = store.getState().archive;
      expect(archive.matches.map((m) => withoutMatchStart(m.match_id))).toContain("room-2");
      expect((await restarted()).getState().archive).toEqual(archive);
    },
  );

  it("says so while writes are refused, and stores the missed rooms with the next write", async () => {
    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    await store.flushed();
    rows.refuseWrites = true;
    finish(session, won("room-1", 0));
    await store.flushed();
    expect(store.getState().saveError).toBe(STATS_SAVE_ERROR);
    expect((await restarted()).getState().archive.matches).toEqual([]);

    rows.refuseWrites = false;
    finish(session, won("room-2", 30));
    await store.flushed();
    expect(store.getState().saveError).toBeNull();
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
  });

  it("stores each part as its text's UTF-8 bytes, and stores parts an earlier version kept as texts again that way at the next start", async () => {
    const history = syntheticArchive(600);
    // Titles beyond Latin-1, as real ones are.
    const texts = partsOfArchive(history).parts;
    await rawParts([...texts]);

    const rows = new Rows(factory);
    const { store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive).toEqual(history);
    expect(store.getState().loadMessage).toBeNull();
    // Rewritten without any change of the history: every part, in its new form only.
    expect(rows.writes.flatMap((w) => w.put.map(([key]) => key)).sort()).toEqual([...texts.keys()].sort());
    const stored = await rawParts();
    const written = partsOfArchive(store.getState().archive).parts;
    expect([...stored.keys()].sort()).toEqual([...texts.keys()].sort());
    for (const [key, value] of stored) {
      expect(ArrayBuffer.isView(value)).toBe(true);
      expect(new TextDecoder().decode(value as Uint8Array)).toBe(written.get(key));
    }
    await store.stop();

    // Read back whole, with nothing left to store again.
    const againRows = new Rows(factory);
    const again = recorder(againRows);
    await again.store.flushed();
    expect(again.store.getState().archive).toEqual(history);
    expect(againRows.writes).toEqual([]);
  });

  it("keeps the readable rows of a damaged history, says what was left out, and clears the rest on the next write", async () => {
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    finish(seed.session, won("room-1", 0));
    await seed.store.stop();
    const raw = createStatsRowStorage(INSTANCE, factory);
    await raw.write({
      put: [
        ["matches/1", JSON.stringify({ fields: ["match_id"], rows: [[7]] })],
        ["match_games/3", "{not json"],
        ["junk", "junk"],
      ],
      remove: [],
      dropLegacy: false,
    });
    await rawParts([["play_results/2", new Uint8Array([0x7b, 0xff, 0x7d])]]);

    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive.matches.map((m) => withoutMatchStart(m.match_id))).toEqual(["room-1"]);
    expect(store.getState().loadMessage).toBe(
      "Part of the stored match history could not be read and was left out: 1 match, 1 round, 1 play.",
    );
    finish(session, won("room-2", 30));
    await store.flushed();
    expect([...rows.writes[0]!.remove].sort()).toEqual(["junk", "match_games/3", "matches/1", "play_results/2"]);
    const again = await restarted();
    expect(again.getState().loadMessage).toBeNull();
    expect(again.getState().archive).toEqual(store.getState().archive);
  });
});

// A database that a newer version of the app has upgraded: this version cannot open it.
async function upgradedElsewhere(): Promise<IDBFactory> {
  const newer = new IDBFactory();
  await new Promise<void>((resolve, reject) => {
    const request = newer.open(scopedKey(STATS_DATABASE, INSTANCE), 3);
    request.onsuccess = () => {
      request.result.close();
      resolve();
    };
    request.onerror = () => reject(request.error);
  });
  return newer;
}

const VERSION_REASON = "An attempt was made to open a database using a lower version than the existing version.";

describe("when the database cannot be opened", () => {
  it.each([
    { name: "the open is refused", rows: async () => new Rows(await upgradedElsewhere()), reason: VERSION_REASON },
    {
      name: "the read fails",
      rows: async () => ({ read: () => Promise.reject(new Error("disk I/O error")), write: () => Promise.reject(new Error("unused")) }),
      reason: "disk I/O error",
    },
    {
      name: "it fails without a message",
      rows: async () => ({ read: () => Promise.reject(new DOMException("", "UnknownError")), write: () => Promise.reject(new Error("unused")) }),
      reason: "UnknownError",
    },
  ])("says so instead of showing an empty history: $name", async ({ rows, reason }) => {
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    finish(seed.session, won("room-1", 0));
    await seed.store.stop();

    const { store } = recorder(await rows());
    await store.flushed();
    expect(store.getState()).toMatchObject({ status: "READY", saveError: null });
    expect(store.getState().loadError).toBe(`The stored match history could not be read: ${reason}`);
    // The history is still in the database, untouched.
    expect((await restarted()).getState().archive.matches.map((m) => withoutMatchStart(m.match_id))).toEqual(["room-1"]);
  });

  it("keeps the rooms of such runs and merges them into the database at the next good start, once", async () => {
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    finish(seed.session, won("room-1", 0));
    await seed.store.stop();

    // Two runs in a row without the database: the second keeps what the first kept.
    const newer = await upgradedElsewhere();
    for (const [roomId, minute] of [["room-2", 30], ["room-3", 60]] as const) {
      const { session, store } = recorder(new Rows(newer));
      await store.flushed();
      finish(session, won(roomId, minute));
      await store.stop();
      expect(store.getState().saveError).toBeNull();
    }
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!).matches.map((m: { match_id: string }) => withoutMatchStart(m.match_id))).toEqual(["room-3", "room-2"]);
    // The old document is neither read nor written for it.
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();

    const store = await restarted();
    expect(store.getState().loadError).toBeNull();
    expect(store.getState().archive.matches.map((m) => [withoutMatchStart(m.match_id), m.rating_after])).toEqual([
      ["room-3", 1535],
      ["room-2", 1524],
      ["room-1", 1512],
    ]);
    expect(store.getState().archive.play_results.map((p) => withoutMatchStart(p.play_result_id))).toEqual(["room-3:0:me", "room-2:0:me", "room-1:0:me"]);
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
  });

  it("lets a room finished without the database replace the same room stored before, without doubling it", async () => {
    const spec = won("room-1", 0);
    const summary = summaryOf(spec, { is_rated: true });
    // Stored at RESULT, before the app was restarted ...
    const first = recorder(new Rows(factory));
    await first.store.flushed();
    first.session.show(roomSnapshot(spec, "RESULT"), summary);
    await first.store.stop();
    expect(first.store.getState().archive.matches[0]!.ended_at).toBe(NOW.toISOString());
    // ... and closed in a run that could not open the database.
    const without = recorder(new Rows(await upgradedElsewhere()));
    await without.store.flushed();
    without.session.show(roomSnapshot(spec, "CLOSED", { closed_at: "2026-12-15T11:00:00.000Z", close_reason: "ALL_ROUNDS_COMPLETED" }), summary);
    await without.store.stop();

    const store = await restarted();
    expect(store.getState().archive.matches.map((m) => [withoutMatchStart(m.match_id), m.ended_at, m.rating_after])).toEqual([
      ["room-1", "2026-12-15T11:00:00.000Z", 1512],
    ]);
    expect(store.getState().archive.match_games.map((g) => withoutMatchStart(g.match_game_id))).toEqual(["room-1:0"]);
    expect(store.getState().archive.play_results.map((p) => withoutMatchStart(p.play_result_id))).toEqual(["room-1:0:me"]);
  });

  it("goes on in the kept document when the database opens but refuses their merge", async () => {
    const without = recorder(new Rows(await upgradedElsewhere()));
    await without.store.flushed();
    finish(without.session, won("room-1", 0));
    await without.store.stop();
    const kept = without.store.getState().archive;

    const rows = new Rows(factory);
    rows.refuseWrites = true;
    const { session, store } = recorder(rows);
    await store.flushed();
    expect(store.getState().loadError).toBeNull();
    expect(store.getState().archive).toEqual(kept);
    finish(session, won("room-2", 30));
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toEqual(store.getState().archive);
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();

    const again = await restarted();
    expect(again.getState().archive.matches.map((m) => [withoutMatchStart(m.match_id), m.rating_after])).toEqual([
      ["room-2", 1524],
      ["room-1", 1512],
    ]);
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
  });
});

describe("taking over a history from the key-value storage", () => {
  const older = (): StatsArchive => syntheticArchive(12);

  it("writes it to the database, then removes the old document", async () => {
    localStorage.setItem(LEGACY_KEY, JSON.stringify(older()));
    const rows = new Rows(factory);
    const held = gate();
    rows.writeGate = held.promise;
    const { store } = recorder(rows);
    await new Promise((resolve) => setTimeout(resolve, 0));
    // While the write is under way the old document is still there.
    expect(store.getState().status).toBe("LOADING");
    expect(localStorage.getItem(LEGACY_KEY)).not.toBeNull();
    held.open();
    await store.flushed();
    expect(store.getState().archive).toEqual(older());
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
    expect(rows.writes).toHaveLength(1);
    expect((await restarted()).getState().archive).toEqual(older());
  });

  it("loses nothing when the app ends between the write and the removal", async () => {
    localStorage.setItem(LEGACY_KEY, JSON.stringify(older()));
    // The removal never happens, as when the app ended right after the write.
    const ending: DocumentStorage = { ...createDocumentStorage(INSTANCE), remove: () => false };
    const first = recorder(new Rows(factory), ending);
    await first.store.flushed();
    expect(localStorage.getItem(LEGACY_KEY)).not.toBeNull();

    const rows = new Rows(factory);
    const { store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive).toEqual(older());
    expect(rows.writes).toEqual([]);
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
  });

  it("keeps the old document when the database refuses it, and takes it over on a later start", async () => {
    localStorage.setItem(LEGACY_KEY, JSON.stringify(older()));
    const rows = new Rows(factory);
    rows.refuseWrites = true;
    const { session, store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive).toEqual(older());
    // Further rooms go to the old document, as before the database.
    finish(session, won("room-new", 0));
    expect(store.getState().saveError).toBeNull();
    const withNew = store.getState().archive;
    expect(JSON.parse(localStorage.getItem(LEGACY_KEY)!)).toEqual(withNew);
    expect(withNew.matches.some((m) => withoutMatchStart(m.match_id) === "room-new")).toBe(true);

    const again = await restarted();
    expect(again.getState().archive).toEqual(withNew);
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
  });

  it("merges what a document written while the database could not be opened holds beyond the rows", async () => {
    const inRows = recorder(new Rows(factory));
    await inRows.store.flushed();
    finish(inRows.session, won("room-1", 0));
    await inRows.store.stop();
    // A start without the database: its room went to the key-value document only.
    const without = recorder(undefined);
    finish(without.session, won("room-2", 30));
    expect(JSON.parse(localStorage.getItem(LEGACY_KEY)!).matches).toHaveLength(1);

    const store = await restarted();
    expect(store.getState().archive.matches.map((m) => [withoutMatchStart(m.match_id), m.rating_after])).toEqual([
      ["room-2", 1524],
      ["room-1", 1512],
    ]);
    expect(store.getState().archive.play_results.map((p) => withoutMatchStart(p.play_result_id))).toEqual(["room-2:0:me", "room-1:0:me"]);
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
  });

  it("takes a history in the database's first layout over whole and empties that layout in the same write", async () => {
    const history = syntheticArchive(700);
    await writeFirstLayout(history);
    const rows = new Rows(factory);
    const { store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive).toEqual(history);
    expect(store.getState().loadMessage).toBeNull();
    expect(rows.writes.map((w) => w.dropLegacy)).toEqual([true]);
    expect(await storeSizes()).toEqual({
      history: 1 + STATS_LISTS.reduce((n, list) => n + Math.ceil(history[list].length / PART_SIZE), 0),
      meta: 0,
      matches: 0,
      match_games: 0,
      play_results: 0,
      personal_bests: 0,
    });
    const again = new Rows(factory);
    const restartedStore = recorder(again).store;
    await restartedStore.flushed();
    expect(restartedStore.getState().archive).toEqual(history);
    expect(again.writes).toEqual([]);
  });

  it("keeps the first layout when its takeover is refused, shows its history, and takes it over on a later start", async () => {
    const history = syntheticArchive(40);
    await writeFirstLayout(history);
    const refused = new Rows(factory);
    refused.refuseWrites = true;
    const first = recorder(refused).store;
    await first.flushed();
    expect(first.getState().archive).toEqual(history);
    await first.stop();
    expect((await storeSizes()).matches).toBe(40);

    const again = await restarted();
    expect(again.getState().archive).toEqual(history);
    expect((await storeSizes()).matches).toBe(0);
  });

  it("takes over the readable rows of a damaged first layout and says what was left out", async () => {
    const history = syntheticArchive(5);
    await writeFirstLayout(history, { matches: [["broken", { match_id: 7 }]], play_results: [["junk", "junk"]] });
    const { store } = recorder(new Rows(factory));
    await store.flushed();
    expect(store.getState().archive).toEqual(history);
    expect(store.getState().loadMessage).toBe("Part of the stored match history could not be read and was left out: 1 match, 1 play.");
    expect((await restarted()).getState().loadMessage).toBeNull();
  });

  it("takes over what it can read of a damaged old document and says what was left out", async () => {
    const damaged = { ...older(), matches: [...older().matches, { match_id: 3 }] };
    localStorage.setItem(LEGACY_KEY, JSON.stringify(damaged));
    const { store } = recorder(new Rows(factory));
    await store.flushed();
    expect(store.getState().archive).toEqual(older());
    expect(store.getState().loadMessage).toBe("Part of the stored match history could not be read and was left out: 1 match.");
    expect((await restarted()).getState().archive).toEqual(older());
  });
});

describe("reading the parts in one pass", () => {
  const history = syntheticArchive(30);
  const fields = Object.keys(history.matches[0]!);
  const asValues = (rows: unknown[], names = fields) => JSON.stringify({ fields: names, rows });
  const values = (m: Record<string, unknown>) => fields.map((f) => m[f]);
  const newest = history.matches[0] as unknown as Record<string, unknown>;
  const written = partsOfArchive(history).parts;
  // The newest slice of the list `key` names, as written, changed by `change`.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const byField = (change: (columns: any[], slice: any) => unknown) => (part: string) => {
    const slice = JSON.parse(written.get(part)!);
    change(slice.columns, slice);
    return JSON.stringify(slice);
  };
  it.each([
    { what: "whole", damage: {} },
    { what: "a row one value short", damage: { "matches/0": asValues([values(newest).slice(1)]) } },
    { what: "a row one value long", damage: { "matches/0": asValues([[...values(newest), "x"]]) } },
    { what: "a row that is not a list", damage: { "matches/0": asValues([7, values(newest)]) } },
    { what: "a field missing from the names", damage: { "matches/0": asValues([values(newest).slice(1)], fields.slice(1)) } },
    { what: "columns in another order, and one more", whole: true, damage: { "matches/0": asValues([[...values(newest)].reverse().concat("x")], [...fields].reverse().concat("extra")) } },
    { what: "a value of the wrong kind", damage: { "matches/0": asValues([values({ ...newest, match_point_total: "3" })]) } },
    { what: "the same record twice", damage: { "matches/0": asValues([values(newest), values(newest)]) } },
    { what: "names that are not texts", damage: { "matches/0": JSON.stringify({ fields: [1], rows: [[1]] }) } },
    { what: "a slice that is not JSON", damage: { "match_games/0": "{" } },
    { what: "records of another shape", damage: { "play_results/0": JSON.stringify({ records: [{ play_result_id: 1 }, history.play_results[0]] }) } },
    // Slices written by field, as this version writes them.
    { what: "a column one value short", damage: { "matches/0": byField((columns) => columns.find(Array.isArray)!.pop()) } },
    { what: "a text index out of its texts", damage: { "match_games/0": byField((columns) => (columns.find((c) => "texts" in c).at[0] = 99)) } },
    { what: "a text index that is not a number", damage: { "match_games/0": byField((columns) => (columns.find((c) => "texts" in c).at[1] = "0")) } },
    { what: "a text index that is not a whole number", damage: { "match_games/0": byField((columns) => (columns.find((c) => "texts" in c).at[2] = 0.5)) } },
    { what: "a text of the wrong kind among the texts", damage: { "match_games/0": byField((columns) => (columns.find((c) => "texts" in c).texts[0] = 7)) } },
    { what: "a value of the wrong kind in a column", damage: { "play_results/0": byField((columns) => (columns.find(Array.isArray)![3] = { not: "a text" })) } },
    { what: "texts that are not a list", damage: { "match_games/0": byField((columns) => (columns.find((c) => "texts" in c).texts = "x")) } },
    { what: "one column fewer than names", damage: { "play_results/0": byField((columns) => columns.pop()) } },
    { what: "a count that is not a whole number", damage: { "matches/0": byField((_, slice) => (slice.count = 1.5)) } },
  ])("gives what reading the plain document gives: $what", ({ damage, whole }: { damage: Record<string, unknown>; whole?: boolean }) => {
    const parts: Map<string, unknown> = new Map(written);
    for (const [key, value] of Object.entries(damage)) parts.set(key, typeof value === "function" ? value(key) : value);
    const stored: StoredStatsRows = { parts, legacy: null };
    const read = archiveOfRows(stored);
    expect(read).toEqual({ inRows: true, fromRows: readStoredArchive(documentOfRows(stored)) });
    expect(read.fromRows.loss === null).toBe(whole === true || Object.keys(damage).length === 0);
  });

  it("reads a history written as value arrays by an earlier version whole", () => {
    const parts = new Map<string, unknown>(written);
    for (const [key, text] of written) {
      const slice = JSON.parse(text);
      if (!("columns" in slice)) continue;
      const rows = Array.from({ length: slice.count }, (_, r) =>
        slice.columns.map((c: { texts?: string[]; at?: number[] } | unknown[]) => (Array.isArray(c) ? c[r] : c.texts![c.at![r]!])),
      );
      parts.set(key, JSON.stringify({ fields: slice.fields, rows }));
    }
    expect(archiveOfRows({ parts, legacy: null }).fromRows).toEqual({ archive: history, loss: null });
  });
});

describe("the history read before the frame starts", () => {
  // The page's one early read, fresh for each test.
  async function page() {
    vi.resetModules();
    return import("./battleStatsPrefetch");
  }

  it("is taken by the frame's store, which records on top of it; later reads go to the database", async () => {
    const { prefetchStatsRows, statsRowStorage } = await page();
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    seed.store.replaceHistory(syntheticArchive(600));
    await seed.store.stop();
    const seeded = seed.store.getState().archive;

    prefetchStatsRows(INSTANCE, factory);
    // Another instance's frame does not take it.
    const other = statsRowStorage("other", factory)!;
    expect((await other.read()).parts.size).toBe(0);
    const rows = statsRowStorage(INSTANCE, factory)!;
    const { session, store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive).toEqual(seeded);
    finish(session, won("room-new", 100_000));
    await store.stop();
    // The read after the early one is a fresh one, with the new match.
    const again = archiveOf(await rows.read());
    expect(again.matches.length).toBe(seeded.matches.length + 1);
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
    // Given out once: the next frame gets a storage of its own.
    expect(statsRowStorage(INSTANCE, factory)).not.toBe(rows);
  });

  it("that fails is said by the store, as a read of its own would be", async () => {
    const { prefetchStatsRows, statsRowStorage } = await page();
    prefetchStatsRows(INSTANCE, await upgradedElsewhere());
    const { store } = recorder(statsRowStorage(INSTANCE, factory));
    await store.flushed();
    expect(store.getState().loadError).toBe(`The stored match history could not be read: ${VERSION_REASON}`);
  });

  it.each([
    { taker: "the early read", early: true },
    { taker: "the frame's store", early: false },
  ])("started by the page's first script is taken over by $taker, without a read of its own", async ({ early }) => {
    const { prefetchStatsRows, statsRowStorage } = await page();
    const { startStatsRead } = await import("./battleStatsFirstRead");
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    seed.store.replaceHistory(syntheticArchive(30));
    await seed.store.stop();
    const seeded = seed.store.getState().archive;

    window.__corvanaStatsRead = startStatsRead(INSTANCE, factory);
    let opened = 0;
    const counting = { open: (...args: Parameters<IDBFactory["open"]>) => (opened++, factory.open(...args)) } as unknown as IDBFactory;
    if (early) prefetchStatsRows(INSTANCE, counting);
    // Another instance's frame does not take it.
    expect((await statsRowStorage("other", factory)!.read()).parts.size).toBe(0);
    expect(window.__corvanaStatsRead !== undefined).toBe(!early);
    const { session, store } = recorder(statsRowStorage(INSTANCE, counting)!);
    await store.flushed();
    expect(window.__corvanaStatsRead).toBeUndefined();
    expect(opened).toBe(0);
    expect(store.getState().archive).toEqual(seeded);
    // Writes go on through the storage it read from.
    finish(session, won("room-new", 100_000));
    await store.stop();
    expect((await restarted()).getState().archive).toEqual(store.getState().archive);
    expect(store.getState().archive.matches.length).toBe(seeded.matches.length + 1);
  });

  it("is not started once the frame has its storage", async () => {
    const { prefetchStatsRows, statsRowStorage } = await page();
    let opened = 0;
    const counting = { open: (...args: Parameters<IDBFactory["open"]>) => (opened++, factory.open(...args)) } as unknown as IDBFactory;
    const rows = statsRowStorage(INSTANCE, factory);
    prefetchStatsRows(INSTANCE, counting);
    await Promise.resolve();
    expect(opened).toBe(0);
    expect(statsRowStorage(INSTANCE, factory)).not.toBe(rows);
  });
});

describe("one database per launch instance", () => {
  it("names the database after the instance and keeps instances apart", async () => {
    const a = createStatsRowStorage("A", factory);
    const archive = syntheticArchive(2);
    await a.write({ put: [...partsOfArchive(archive).parts], remove: [], dropLegacy: false });
    const names = (await factory.databases()).map((d) => d.name);
    expect(names).toEqual([`${STATS_DATABASE}:instance:A`]);
    expect(await createStatsRowStorage("B", factory).read()).toEqual({ parts: new Map(), legacy: null });
    expect(documentOfRows(await a.read())).toEqual(archive);
  });
});
