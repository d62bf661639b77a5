// The BPL room: a duel of two players over three stages. Slot 1 (the host) is drawn in cyan,
// slot 2 in amber. Everything shown comes from the view model; controls report to the actions.
import { Check, Circle, Music, Play, Swords } from "lucide-react";
import type { ReactNode } from "react";
import type { BplModel, BplSlot, ChartDisplay, RoomViewModel } from "../../arena/match/viewModel";
import { BplFinalView, BplPlayingView, BplResultOverlay } from "./BplViews";
import { BPL_REGULATION, hasText } from "./roomFormat";
import { Avatar, JoinCodeField, LeaveRoomButton, LobbyTimer, RoomIdField, type RoomScreenProps } from "./RoomParts";
import "./room.css";
import "./bpl.css";

export function BplRoomScreen({ model, actions }: RoomScreenProps) {
  const bpl = model.bpl;
  if (!bpl) return null;
  const status = model.status;

  if (status === "CLOSED" && bpl.final) {
    return (
      <div className="bpl-screen is-final" data-testid="bpl-screen" data-status={status}>
        <BplFinalView model={model} final={bpl.final} actions={actions} />
      </div>
    );
  }

  let main;
  if (status === "PLAYING" && bpl.playing) {
    main = <BplPlayingView model={model} bpl={bpl} playing={bpl.playing} actions={actions} />;
  } else if (status === "RESULT" && bpl.result) {
    main = <BplResultOverlay model={model} result={bpl.result} />;
  } else {
    main = <BplLobby model={model} bpl={bpl} actions={actions} />;
  }

  return (
    <div className="bpl-screen" data-testid="bpl-screen" data-status={status}>
      <div className="bpl-main">{main}</div>
      <BplSideColumn model={model} bpl={bpl} onLeave={actions.leave} />
    </div>
  );
}

function BplLobby({ model, bpl, actions }: RoomScreenProps & { bpl: BplModel }) {
  const status = model.status;
  const selecting = status === "SELECTING";
  const waiting = status === "WAITING";
  const [left, right] = bpl.slots;
  return (
    <div className="bpl-lobby">
      <div className="bpl-corners">
        <div className="bpl-corner-codes">
          <RoomIdField roomId={model.header.roomId} onCopy={actions.copy} full />
          <JoinCodeField joinCode={model.header.joinCode} onCopy={actions.copy} />
        </div>
        {waiting ? <LobbyTimer seconds={model.header.lobbyTimerSeconds} /> : null}
      </div>

      <header className="bpl-header">
        <div className="room-field">
          <span className="room-label">Battle Mode</span>
          <span className="bpl-header-value">{hasText(model.header.battleModeLabel) ? model.header.battleModeLabel : "-"}</span>
        </div>
        <span className="bpl-header-divider" aria-hidden />
        <div className="room-field">
          <span className="room-label">Regulation</span>
          <span className="bpl-header-value">{BPL_REGULATION}</span>
        </div>
      </header>

      <div className="bpl-versus" data-testid="bpl-versus">
        <span className="bpl-versus-watermark" aria-hidden>
          VS
        </span>
        <VersusCard
          slot={left}
          tone="cyan"
          role="Host / 1st Player"
          banner={selecting && bpl.turn === 0 ? "YOUR TURN" : null}
          below={
            waiting && left.member?.ready ? (
              <ReadyMark />
            ) : bpl.waitingForRival && left.member?.isSelf ? (
              <RivalsTurnMark />
            ) : selecting && bpl.turn === 0 ? (
              <span className="bpl-select-prompt" data-testid="select-music-prompt">
                <Music size={16} aria-hidden />
                SELECT MUSIC
              </span>
            ) : null
          }
          myTurn={selecting && bpl.turn === 0}
        />
        <span className="bpl-swords" aria-hidden>
          <Swords size={40} />
        </span>
        <VersusCard
          slot={right}
          tone="amber"
          role="Guest / 2nd Player"
          banner={selecting && bpl.turn === 1 ? "RIVAL'S TURN" : null}
          below={
            waiting ? (
              right.member?.ready ? (
                <ReadyMark />
              ) : (
                <span className="room-state-line is-waiting">
                  <Circle size={14} aria-hidden />
                  WAITING...
                </span>
              )
            ) : bpl.waitingForRival && right.member?.isSelf ? (
              <RivalsTurnMark />
            ) : selecting && bpl.turn === 1 ? (
              <span className="room-state-line is-selecting">
                <Music size={14} aria-hidden />
                SELECTING...
              </span>
            ) : null
          }
          myTurn={selecting && bpl.turn === 1}
        />
      </div>

      <footer className="bpl-footer" data-testid="bpl-footer">
        <StageBlock label="1st Match" stage={bpl.stages[0]} pickLabel={pickLabel(left, "1ST PICK")} tone="cyan" />
        <StageBlock label="2nd Match" stage={bpl.stages[1]} pickLabel={pickLabel(right, "2ND PICK")} tone="amber" />
        <div className="bpl-stage-block is-final-stage" data-testid="stage-block">
          <span className="room-label">Final STAGE</span>
          <div className="bpl-stage-final">
            <span className="bpl-question-badge" aria-hidden>
              ?
            </span>
            <div>
              <span className="bpl-stage-title">?????</span>
              <span className="bpl-stage-artist">System Random</span>
            </div>
          </div>
        </div>
        <button
          type="button"
          className="room-primary-action bpl-primary"
          disabled={!model.primary.enabled}
          onClick={actions.primary}
          data-testid="primary-button"
        >
          <Play size={20} aria-hidden />
          <span>{primaryLabel(model)}</span>
        </button>
      </footer>
    </div>
  );
}

// Under the local player's card while the other player picks: the dialog opens on the own turn.
function RivalsTurnMark() {
  return (
    <span className="room-state-line is-waiting" data-testid="rivals-turn">
      <Circle size={14} aria-hidden />
      WAITING FOR RIVAL...
    </span>
  );
}

function ReadyMark() {
  return (
    <span className="room-state-line is-ready">
      <Check size={14} aria-hidden />
      READY
    </span>
  );
}

function VersusCard({
  slot,
  tone,
  role,
  banner,
  below,
  myTurn,
}: {
  slot: BplSlot;
  tone: "cyan" | "amber";
  role: string;
  banner: string | null;
  below: ReactNode;
  myTurn: boolean;
}) {
  const ready = slot.member?.ready === true;
  return (
    <div className={`bpl-versus-side side-${tone}`}>
      <article
        className={`bpl-player-card${ready ? " is-ready" : ""}${myTurn ? " is-turn" : ""}${slot.member ? "" : " is-empty"}`}
        data-testid={`bpl-card-${slot.number}`}
      >
        {banner ? <span className="bpl-turn-banner">{banner}</span> : null}
        <Avatar tone={slot.member ? tone : "dim"} size="lg" />
        <span className="bpl-player-name" data-testid="bpl-player-name">
          {slot.name}
        </span>
        <span className="bpl-player-role">{role}</span>
      </article>
      <div className="bpl-below-card">{below}</div>
    </div>
  );
}

function pickLabel(slot: BplSlot, fallback: string): string {
  return hasText(slot.name) ? `${slot.name}'S PICK` : fallback;
}

function StageBlock({
  label,
  stage,
  pickLabel: placeholder,
  tone,
}: {
  label: string;
  stage: ChartDisplay | null;
  pickLabel: string;
  tone: "cyan" | "amber";
}) {
  const shown = stage !== null && hasText(stage.title);
  return (
    <div className={`bpl-stage-block side-${tone}${shown ? " has-stage" : ""}`} data-testid="stage-block">
      <span className="room-label">{label}</span>
      <span className={`bpl-stage-title${shown ? "" : " is-placeholder"}`}>{shown ? stage.title : placeholder}</span>
      {shown && hasText(stage.artist) ? <span className="bpl-stage-artist">{stage.artist}</span> : null}
    </div>
  );
}

function primaryLabel(model: RoomViewModel): string {
  if (model.status === "SELECTING") return "SELECTING...";
  if (model.primary.isHost) return "START MATCH";
  return model.primary.selfReady ? "READY OK" : "READY UP";
}

function BplSideColumn({ model, bpl, onLeave }: { model: RoomViewModel; bpl: BplModel; onLeave: () => void }) {
  return (
    <aside className="room-side" data-testid="room-side">
      <section className="room-side-panel room-side-history" aria-label="Match History">
        <h2 className="room-section-title">Match History</h2>
        {bpl.history.length === 0 ? (
          <div className="room-side-empty">
            <p>No records found</p>
            <p className="room-muted">Results will appear here after each round</p>
          </div>
        ) : (
          <ol className="bpl-history" data-testid="bpl-history">
            {bpl.history.map((entry) => (
              <li key={entry.roundIndex} className="bpl-history-entry" data-testid="history-entry">
                <div className="bpl-history-head">
                  <span className="bpl-history-round">RD {entry.roundNumber}</span>
                  <span className="bpl-history-metric">{model.header.metricLabel}</span>
                </div>
                <p className="bpl-history-title">{entry.title}</p>
                {([1, 2] as const).map((slotNumber) => (
                  <div
                    key={slotNumber}
                    className={`bpl-history-line side-${slotNumber === 1 ? "cyan" : "amber"}`}
                    data-testid="history-cell"
                    data-winner={entry.winnerSlot === slotNumber ? "true" : "false"}
                  >
                    <span className="bpl-history-player">P{slotNumber}</span>
                    <span className="bpl-history-value">{entry.values[slotNumber - 1] ?? "-"}</span>
                    {entry.winnerSlot === slotNumber ? <span className="bpl-history-win">WIN</span> : null}
                  </div>
                ))}
              </li>
            ))}
          </ol>
        )}
      </section>
      <LeaveRoomButton disabled={model.leaveDisabled} onLeave={onLeave} />
    </aside>
  );
}
