import type { SourceWatcherState } from "../../capture/records";

function formatTime(ms: number | null): string {
  return ms === null ? "—" : new Date(ms).toLocaleString("ja-JP");
}

// The watcher's state as last reported, by a command reply or an event.
export function WatcherStatePanel({ state }: { state: SourceWatcherState | null }) {
  return (
    <section className="panel" aria-labelledby="watcher-state-heading">
      <h2 id="watcher-state-heading">Watcher state</h2>
      <dl className="state-grid">
        <dt>Status</dt>
        <dd>
          <span
            className={`status-badge status-${(state?.status ?? "none").toLowerCase()}`}
            data-testid="watcher-status"
          >
            {state?.status ?? "—"}
          </span>
        </dd>
        <dt>Source</dt>
        <dd data-testid="watcher-source">{state?.source ?? "—"}</dd>
        <dt>Detail</dt>
        <dd data-testid="watcher-detail">{state?.detail ?? "—"}</dd>
        <dt>Last event</dt>
        <dd data-testid="watcher-last-event">{formatTime(state?.lastEventAtMs ?? null)}</dd>
        <dt>Watched</dt>
        <dd>
          {state && state.watchedPaths.length > 0 ? (
            <ul className="path-list" data-testid="watcher-paths">
              {state.watchedPaths.map((path) => (
                <li key={path}>{path}</li>
              ))}
            </ul>
          ) : (
            <span className="muted" data-testid="watcher-paths">
              none
            </span>
          )}
        </dd>
      </dl>
    </section>
  );
}
