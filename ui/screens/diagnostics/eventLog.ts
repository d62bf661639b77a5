// The diagnostics event log: newest first, bounded so a busy watcher cannot grow it without end.

import type { SourceWatcherEvent } from "../../capture/records";

export const EVENT_LOG_LIMIT = 50;

export interface EventLogEntry {
  id: number;
  kind: string;
  detail: string;
  filePath: string | null;
  occurredAtMs: number | null;
  observationCount: number | null;
}

// The payload crossed the bridge untyped; anything missing is shown as absent rather than trusted.
export function toLogEntry(id: number, event: Partial<SourceWatcherEvent> | null | undefined): EventLogEntry {
  const e = event ?? {};
  return {
    id,
    kind: typeof e.kind === "string" ? e.kind : "UNKNOWN",
    detail: typeof e.detail === "string" ? e.detail : "",
    filePath: typeof e.filePath === "string" ? e.filePath : null,
    occurredAtMs: typeof e.occurredAtMs === "number" ? e.occurredAtMs : null,
    observationCount: Array.isArray(e.parserOutput?.observations) ? e.parserOutput.observations.length : null,
  };
}

export function prependEntry(log: readonly EventLogEntry[], entry: EventLogEntry): EventLogEntry[] {
  return [entry, ...log.slice(0, EVENT_LOG_LIMIT - 1)];
}
