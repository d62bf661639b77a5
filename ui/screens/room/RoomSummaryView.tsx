import { LogOut } from "lucide-react";
import type { RoomSessionStore } from "../../arena/roomSessionStore";
import type { RoomStateSnapshot } from "../../arena/protocol";
import { useStoreSelector } from "../../base/store/useStoreSelector";
import "./roomSummary.css";

export interface RoomSummaryViewProps {
  roomSession: Pick<RoomSessionStore, "getState" | "subscribe" | "leaveRoom">;
}

function roundTitle(snapshot: RoomStateSnapshot): string | null {
  const round = snapshot.current_round;
  if (!round) return null;
  const frozen = snapshot.frozen_rounds.find((entry) => entry.round_index === round.round_index);
  return frozen?.display.title ?? round.expected_key.title_search_key;
}

// The room as the session holds it: state, members, the round being played and the room's
// event log, with the way out. The full match screens build on the same session state.
export function RoomSummaryView({ roomSession }: RoomSummaryViewProps) {
  const snapshot = useStoreSelector(roomSession, (state) => state.snapshot);
  const status = useStoreSelector(roomSession, (state) => state.connectionStatus);
  const detail = useStoreSelector(roomSession, (state) => state.connectionDetail);
  const eventLog = useStoreSelector(roomSession, (state) => state.eventLog);

  if (!snapshot) {
    return (
      <div id="visual-capture-root" className="room-summary room-summary-empty">
        <h1>No active room</h1>
        <p className="muted">
          {status}: {detail}
        </p>
        <button type="button" onClick={() => roomSession.leaveRoom()}>
          <LogOut size={16} aria-hidden="true" />
          ロビーに戻る
        </button>
      </div>
    );
  }

  const round = snapshot.current_round;
  const settings = snapshot.settings;
  return (
    <div id="visual-capture-root" className="room-summary">
      <header className="room-summary-head">
        <div>
          <p className="modal-eyebrow">
            {settings.mode} · {settings.play_style} · {settings.win_metric}
          </p>
          <h1>{settings.room_comment.trim() || snapshot.room_id}</h1>
          <p className="muted room-summary-id">{snapshot.room_id}</p>
        </div>
        <div className="room-summary-status">
          <span className="room-state-badge" data-testid="room-state">
            {snapshot.room_state}
          </span>
          <span className="muted">{status}</span>
          <button type="button" onClick={() => roomSession.leaveRoom()}>
            <LogOut size={16} aria-hidden="true" />
            Leave room
          </button>
        </div>
      </header>

      <section className="room-summary-panel" aria-label="Players">
        <h2>Players</h2>
        <ul className="room-summary-players">
          {snapshot.players.map((player) => {
            const confirmation = round?.confirmed.find((entry) => entry.player_id === player.player_id);
            return (
              <li key={player.player_id} className={player.connected ? undefined : "muted"}>
                <span className="player-name">{player.display_name}</span>
                <span className="player-tags">
                  {player.role === "HOST" ? "HOST" : player.ready ? "READY" : "NOT READY"}
                  {player.connected ? "" : " · offline"}
                </span>
                {confirmation ? (
                  <span className="player-confirmation">
                    {confirmation.status}
                    {confirmation.metric_value !== null ? ` ${confirmation.metric_value}` : ""}
                  </span>
                ) : null}
              </li>
            );
          })}
        </ul>
      </section>

      {round ? (
        <section className="room-summary-panel" aria-label="Current round" data-testid="current-round">
          <h2>Round {round.round_index + 1}</h2>
          <p className="round-title">{roundTitle(snapshot)}</p>
          <p className="muted">
            {round.expected_key.play_style} {round.expected_key.difficulty}
          </p>
        </section>
      ) : null}

      <section className="room-summary-panel" aria-label="Room log">
        <h2>Log</h2>
        <ol className="room-summary-log" data-testid="room-event-log">
          {eventLog.map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ol>
      </section>
    </div>
  );
}
