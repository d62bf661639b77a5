// The in-room debug panel (launch parameter `debugUi`): plays a canned result into the current
// round through the watcher's event, so a round can be played without the game.
import { useState } from "react";
import type { RoomSessionStore } from "../../arena/roomSessionStore";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import { injectAsBackendEvent, playableRound, RESULT_TEMPLATES, templateEvent, type EventInjector } from "../../dev/resultTemplates";
import { displayKey } from "../../arena/match/labels";

// The injector replaces it with the watcher's own state where there is one.
const PLACEHOLDER_STATE = { status: "RUNNING" as const, source: null, watchedPaths: [], detail: "Debug template.", lastEventAtMs: null };

export function RoomDebugPanel({
  session,
  inject = injectAsBackendEvent,
  now = Date.now,
}: {
  session: Pick<RoomSessionStore, "getState" | "subscribe" | "log">;
  inject?: EventInjector;
  now?: () => number;
}) {
  const snapshot = useStoreSelector(session, (state) => state.snapshot);
  const lastLog = useStoreSelector(session.log, (state) => state.eventLog[0] ?? null);
  // Folded at first, so that it covers nothing of the room until it is wanted.
  const [open, setOpen] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const round = playableRound(snapshot);

  const play = (id: string) => {
    const template = RESULT_TEMPLATES.find((candidate) => candidate.id === id);
    if (!template || !round) return;
    setFailure(null);
    const nowMs = now();
    inject(templateEvent(template, round.expectedKey, PLACEHOLDER_STATE, nowMs)).catch((error: unknown) =>
      setFailure(error instanceof Error ? error.message : String(error)),
    );
  };

  return (
    <aside className="room-debug-panel" data-testid="room-debug-panel" aria-label="Debug">
      <button type="button" className="room-debug-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        Debug
      </button>
      {open ? (
        <div className="room-debug-body">
          <p className="room-debug-round">
            {round ? `Round ${round.roundIndex + 1}: ${displayKey(round.expectedKey)}` : "No round is being played."}
          </p>
          <div className="room-debug-templates">
            {RESULT_TEMPLATES.map((template) => (
              <button key={template.id} type="button" disabled={!round} onClick={() => play(template.id)}>
                {template.label}
              </button>
            ))}
          </div>
          {failure ? (
            <p className="room-debug-failure" role="alert">
              {failure}
            </p>
          ) : null}
          {lastLog ? <p className="room-debug-log">{lastLog}</p> : null}
        </div>
      ) : null}
    </aside>
  );
}
