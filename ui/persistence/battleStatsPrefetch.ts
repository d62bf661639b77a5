// The match history is read from its database, and its records checked, while the start-up's
// update check runs: the frame, once it starts, finds it read instead of waiting for it (a long
// history takes a few hundred milliseconds to read and check). The read itself is started by the
// page's first script where the page has one (battleStatsFirstRead.ts); it is checked here as soon
// as it arrives. Only the first read is taken early; the frame's store is the history's only
// writer, and nothing writes before it starts.
import { archiveOfRows, createStatsRowStorage, pageIndexedDb, type StatsRowStorage, type StoredStatsRows } from "./battleStatsDatabase";
import { startStatsRead, takeFirstRead, type StartedStatsRead } from "./battleStatsFirstRead";

export { STATS_PREFETCH_MARK } from "./battleStatsFirstRead";
export const STATS_PREFETCHED_MARK = "corvana:stats-prefetched";
export const STATS_PREFETCH_READ_MARK = "corvana:stats-prefetch-read";

function mark(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

let early: { instanceId: string | null; rows: StatsRowStorage } | null = null;
// Set once a frame has taken its storage: a read started after that would have no taker.
let frameStarted = false;

// The storage of a started read whose first read answers with `first`, given out once; later
// reads read again.
function takenOnce({ rows, first }: { rows: StatsRowStorage; first: Promise<StoredStatsRows> }): StatsRowStorage {
  let taken = false;
  return {
    read: () => {
      if (taken) return rows.read();
      taken = true;
      return first;
    },
    write: (changes) => rows.write(changes),
  };
}

// Reads the history of this launch instance, or takes over the read the page's first script
// started, and checks it once it arrives; does nothing without a database, when a read has already
// been taken here, or once the frame has started.
export function prefetchStatsRows(instanceId: string | null, factory: IDBFactory | null = pageIndexedDb()): void {
  if (early !== null || frameStarted) return;
  let started: StartedStatsRead | null = takeFirstRead(instanceId);
  if (started === null && factory !== null) started = startStatsRead(instanceId, factory);
  if (started === null) return;
  const first: Promise<StoredStatsRows> = started.first.then((read) => {
    mark(STATS_PREFETCH_READ_MARK);
    const decoded = archiveOfRows(read);
    mark(STATS_PREFETCHED_MARK);
    return { ...read, decoded };
  });
  first.catch(() => {});
  early = { instanceId, rows: takenOnce({ rows: started.rows, first }) };
}

// The history's storage for the frame's store: the one whose read was started early for this
// instance (given out once), else a new one; undefined where the page has no database.
export function statsRowStorage(instanceId: string | null, factory: IDBFactory | null = pageIndexedDb()): StatsRowStorage | undefined {
  frameStarted = true;
  if (early !== null && early.instanceId === instanceId) {
    const { rows } = early;
    early = null;
    return rows;
  }
  // A read the first script started that nothing has checked yet: the store checks it itself.
  const started = takeFirstRead(instanceId);
  if (started !== null) return takenOnce(started);
  return factory === null ? undefined : createStatsRowStorage(instanceId, factory);
}
