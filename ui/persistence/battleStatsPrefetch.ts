// The match history is read from its database, and its records checked, while the start-up's
// update check runs: the frame, once it starts, finds it read instead of waiting for it (a long
// history takes a few hundred milliseconds to read and check). Only the first read is taken
// early; the frame's store is the history's only writer, and nothing writes before it starts.
import {
  archiveOfRows,
  createStatsRowStorage,
  pageIndexedDb,
  type StatsRowStorage,
  type StoredStatsRows,
} from "./battleStatsDatabase";

export const STATS_PREFETCH_MARK = "corvana:stats-prefetch-start";
export const STATS_PREFETCHED_MARK = "corvana:stats-prefetched";
export const STATS_PREFETCH_READ_MARK = "corvana:stats-prefetch-read";

function mark(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(name);
}

let early: { instanceId: string | null; rows: StatsRowStorage } | null = null;
// Set once a frame has taken its storage: a read started after that would have no taker.
let frameStarted = false;

// Starts reading the history of this launch instance; does nothing without a database, when a
// read has already been started, or once the frame has started.
export function prefetchStatsRows(instanceId: string | null, factory: IDBFactory | null = pageIndexedDb()): void {
  if (factory === null || early !== null || frameStarted) return;
  mark(STATS_PREFETCH_MARK);
  const inner = createStatsRowStorage(instanceId, factory);
  const first: Promise<StoredStatsRows> = inner.read().then((read) => {
    mark(STATS_PREFETCH_READ_MARK);
    const decoded = archiveOfRows(read);
    mark(STATS_PREFETCHED_MARK);
    return { ...read, decoded };
  });
  // A failed read is the store's to report, once it takes the read.
  first.catch(() => {});
  let taken = false;
  early = {
    instanceId,
    rows: {
      read: () => {
        if (taken) return inner.read();
        taken = true;
        return first;
      },
      write: (changes) => inner.write(changes),
    },
  };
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
  return factory === null ? undefined : createStatsRowStorage(instanceId, factory);
}
