// The match history's database read, started by the page's very first script (inline in the entry
// page, see app/firstScript.ts) before the entry's own script has loaded: most of a long history's
// read is the database's own work, which then overlaps the page's start instead of following it.
// The page's early read (battleStatsPrefetch.ts) takes it over.
import { createStatsRowStorage, type StatsRowStorage, type StoredStatsRows } from "./battleStatsDatabase";

export const STATS_PREFETCH_MARK = "corvana:stats-prefetch-start";

// A read under way, with the storage it reads from (which the taker goes on writing through).
export interface StartedStatsRead {
  instanceId: string | null;
  rows: StatsRowStorage;
  first: Promise<StoredStatsRows>;
}

declare global {
  interface Window {
    __corvanaStatsRead?: StartedStatsRead;
  }
}

export function startStatsRead(instanceId: string | null, factory: IDBFactory): StartedStatsRead {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(STATS_PREFETCH_MARK);
  const rows = createStatsRowStorage(instanceId, factory);
  const first = rows.read();
  // A failed read is the store's to report, once it takes the read.
  first.catch(() => {});
  return { instanceId, rows, first };
}

// The read the first script started for this instance, given out once; null when there is none.
export function takeFirstRead(instanceId: string | null): StartedStatsRead | null {
  if (typeof window === "undefined") return null;
  const started = window.__corvanaStatsRead;
  if (started === undefined || started.instanceId !== instanceId) return null;
  delete window.__corvanaStatsRead;
  return started;
}
