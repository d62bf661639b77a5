import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { ObservableStore } from "../base/store/observableStore";
import { createDocumentStorage, scopedKey, type DocumentStorage } from "./documentStorage";
import { roomSnapshot, summaryOf, syntheticArchive, withoutMatchStart, type RoomSpec } from "./battleStatsFixtures";
import {
  createStatsRowStorage,
  emptyRowMaps,
  rowsOfArchive,
  STATS_DATABASE,
  type StatsRowChanges,
  type StatsRowStorage,
  type StoredStatsRows,
} from "./battleStatsDatabase";
import { STATS_KEY, type StatsArchive } from "./battleStatsModel";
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

function keysOf(changes: StatsRowChanges) {
  return {
    matches: changes.put.matches.map(([key]) => withoutMatchStart(key)),
    match_games: changes.put.match_games.map(([key]) => withoutMatchStart(key)),
    play_results: changes.put.play_results.map(([key]) => withoutMatchStart(key)),
  };
}

describe("the history in IndexedDB", () => {
  it("loads, stores each change as the rows it touched, and survives a restart", async () => {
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
    // The second room's rows only: the first match's rating is unchanged and not written again.
    const written = (list: "matches" | "match_games" | "play_results") => rows.writes.flatMap((w) => keysOf(w)[list]);
    expect({ matches: written("matches"), match_games: written("match_games"), play_results: written("play_results") }).toEqual({
      matches: ["room-2"],
      match_games: ["room-2:0"],
      play_results: ["room-2:0:me"],
    });
    expect(rows.writes.flatMap((w) => Object.values(w.remove).flat())).toEqual([]);
    expect(store.getState().archive.matches.map((m) => m.rating_after)).toEqual([1524, 1512]);
    await store.stop();

    const again = await restarted();
    expect(again.getState().archive).toEqual(store.getState().archive);
    expect(again.getState().loadMessage).toBeNull();
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull();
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

  it("keeps the readable rows of a damaged history, says what was left out, and clears the rest on the next write", async () => {
    const seed = recorder(new Rows(factory));
    await seed.store.flushed();
    finish(seed.session, won("room-1", 0));
    await seed.store.stop();
    const raw = createStatsRowStorage(INSTANCE, factory);
    await raw.write({
      meta: null,
      put: { matches: [["broken", { match_id: 7 }]], match_games: [["junk", "junk"]], play_results: [], personal_bests: [] },
      remove: { matches: [], match_games: [], play_results: [], personal_bests: [] },
    });

    const rows = new Rows(factory);
    const { session, store } = recorder(rows);
    await store.flushed();
    expect(store.getState().archive.matches.map((m) => withoutMatchStart(m.match_id))).toEqual(["room-1"]);
    expect(store.getState().loadMessage).toBe(
      "Part of the stored match history could not be read and was left out: 1 match, 1 round.",
    );
    finish(session, won("room-2", 30));
    await store.flushed();
    expect(rows.writes[0]!.remove.matches).toEqual(["broken"]);
    expect(rows.writes[0]!.remove.match_games).toEqual(["junk"]);
    const again = await restarted();
    expect(again.getState().loadMessage).toBeNull();
    expect(again.getState().archive).toEqual(store.getState().archive);
  });
});

// A database that a newer version of the app has upgraded: this version cannot open it.
async function upgradedElsewhere(): Promise<IDBFactory> {
  const newer = new IDBFactory();
  await new Promise<void>((resolve, reject) => {
    const request = newer.open(scopedKey(STATS_DATABASE, INSTANCE), 2);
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

describe("one database per launch instance", () => {
  it("names the database after the instance and keeps instances apart", async () => {
    const a = createStatsRowStorage("A", factory);
    const archive = syntheticArchive(2);
    await a.write({
      meta: { schema_version: 1, updated_at: archive.updated_at, rating_series_state: archive.rating_series_state },
      put: Object.fromEntries(Object.entries(rowsOfArchive(archive)).map(([list, map]) => [list, [...map]])) as StatsRowChanges["put"],
      remove: { matches: [], match_games: [], play_results: [], personal_bests: [] },
    });
    const names = (await factory.databases()).map((d) => d.name);
    expect(names).toEqual([`${STATS_DATABASE}:instance:A`]);
    expect((await createStatsRowStorage("B", factory).read()).lists).toEqual(emptyRowMaps());
    expect((await a.read()).lists.matches.size).toBe(2);
  });
});
