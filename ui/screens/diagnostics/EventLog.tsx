import type { EventLogEntry } from "./eventLog";

function formatTime(ms: number | null): string {
  return ms === null ? "" : new Date(ms).toLocaleTimeString("ja-JP");
}

// Received watcher events, newest first.
export function EventLog({ entries }: { entries: readonly EventLogEntry[] }) {
  return (
    <section className="panel event-log-panel" aria-labelledby="event-log-heading">
      <h2 id="event-log-heading">Events</h2>
      {entries.length === 0 ? (
        <p className="muted" data-testid="event-log-empty">
          No events yet.
        </p>
      ) : null}
      <ol className="event-log" data-testid="event-log">
        {entries.map((entry) => (
          <li key={entry.id} className={`event kind-${entry.kind.toLowerCase()}`} data-testid="event-log-entry" data-kind={entry.kind}>
            <div className="event-head">
              <span className="event-kind" data-testid="event-kind">
                {entry.kind}
              </span>
              <time className="muted">{formatTime(entry.occurredAtMs)}</time>
              {entry.observationCount !== null && (
                <span className="muted">{entry.observationCount} observations</span>
              )}
            </div>
            <div className="event-detail" data-testid="event-detail">
              {entry.detail}
            </div>
            {entry.filePath !== null && (
              <div className="event-path" data-testid="event-file-path">
                {entry.filePath}
              </div>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}
