// The ARENA room: two to four players, one chart picked by each, ranked rounds. Everything shown
// comes from the view model; the controls only report to the room actions.
import { Check, Music, Play, Plus, Shield, Swords } from "lucide-react";
import { useEffect, useRef } from "react";
import type { ArenaLogEntry, ArenaModel, ArenaSlot, RoomActions, RoomViewModel } from "../../arena/match/viewModel";
import { ArenaFinalOverlay, ArenaPlayingOverlay, ArenaResultOverlay } from "./ArenaOverlays";
import { formatClock } from "./roomFormat";
import { Avatar, JoinCodeField, LeaveRoomButton, LobbyTimer, ReadyLine, RoomIdField, type RoomScreenProps } from "./RoomParts";
import "./room.css";
import "./arena.css";

export const ARENA_EMPTY_LOG_TEXT = "System: 全員の準備完了を待っています...";

export function ArenaRoomScreen({ model, actions }: RoomScreenProps) {
  const arena = model.arena;
  if (!arena) return null;
  const status = model.status;

  let main;
  if (status === "PLAYING" && arena.playing) {
    main = <ArenaPlayingOverlay model={model} arena={arena} playing={arena.playing} actions={actions} />;
  } else if (status === "RESULT" && arena.result) {
    main = <ArenaResultOverlay model={model} result={arena.result} />;
  } else if (status === "CLOSED" && arena.final) {
    main = <ArenaFinalOverlay model={model} final={arena.final} actions={actions} />;
  } else {
    main = (
      <>
        {status === "SELECTING" ? <SelectingHeader model={model} actions={actions} /> : <LobbyHeader model={model} actions={actions} />}
        <div className="arena-slots" data-testid="arena-slots">
          {arena.slots.map((slot) => (
            <SlotCard key={slot.number} slot={slot} selecting={status === "SELECTING"} />
          ))}
        </div>
        <div className="arena-bottom">
          <ChatLog entries={model.systemLog} />
          <PrimaryButton model={model} onPress={actions.primary} />
        </div>
      </>
    );
  }

  return (
    <div className="arena-screen" data-testid="arena-screen" data-status={status}>
      <div className="arena-main">{main}</div>
      <ArenaSideColumn model={model} arena={arena} actions={actions} />
    </div>
  );
}

function SelectingHeader({ model, actions }: RoomScreenProps) {
  const header = model.header;
  return (
    <header className="arena-header arena-header-selecting" data-testid="arena-header">
      <span className="arena-tag">ARENA SELECTION</span>
      <div className="arena-header-fields">
        <div className="room-field arena-time-remaining">
          <span className="room-label">Time Remaining</span>
          <span className="room-field-value room-big-number">{formatClock(header.pickingTimerSeconds)}</span>
        </div>
        <RoomIdField roomId={header.roomId} onCopy={actions.copy} />
        <JoinCodeField joinCode={header.joinCode} onCopy={actions.copy} />
        <div className="room-field">
          <span className="room-label">Regulation</span>
          <span className="room-field-value">{header.battleModeLabel}</span>
        </div>
      </div>
    </header>
  );
}

function LobbyHeader({ model, actions }: RoomScreenProps) {
  const header = model.header;
  return (
    <header className="arena-header" data-testid="arena-header">
      <div className="arena-header-title">
        <h1 className="arena-room-name">
          {header.roomName}
          {header.isPrivate ? (
            <span className="arena-private" title="PRIVATE" data-testid="private-room">
              <Shield size={18} aria-label="PRIVATE" />
            </span>
          ) : null}
        </h1>
        <div className="arena-header-chips">
          <span className="arena-chip is-accent">{header.battleModeLabel}</span>
          <span className="arena-chip">
            {header.memberCount} / {header.maxPlayers} Players
          </span>
          <span className="arena-chip">REG: {model.arena?.regulationRounds ?? header.maxPlayers} ROUNDS</span>
        </div>
      </div>
      <div className="arena-header-side">
        <LobbyTimer seconds={header.lobbyTimerSeconds} />
        <div className="arena-header-codes">
          <RoomIdField roomId={header.roomId} onCopy={actions.copy} />
          <JoinCodeField joinCode={header.joinCode} onCopy={actions.copy} />
        </div>
      </div>
    </header>
  );
}

function SlotCard({ slot, selecting }: { slot: ArenaSlot; selecting: boolean }) {
  const number = String(slot.number).padStart(2, "0");
  if (slot.kind === "BEYOND" || (slot.kind === "MEMBER" && !slot.member)) {
    return (
      <article className="arena-slot is-beyond" data-testid="arena-slot" data-kind="BEYOND">
        <span className="arena-slot-number">{number}</span>
      </article>
    );
  }
  if (slot.kind === "OPEN" || !slot.member) {
    return (
      <article className="arena-slot is-open" data-testid="arena-slot" data-kind="OPEN">
        <span className="arena-slot-number">{number}</span>
        <div className="arena-slot-open">
          <span className="arena-slot-plus" aria-hidden>
            <Plus size={28} />
          </span>
          <span>Waiting for player...</span>
        </div>
      </article>
    );
  }
  const member = slot.member;
  const pick = slot.pick;
  const stateLine = selecting ? (
    pick ? (
      <span className="room-state-line is-ready">
        <Check size={14} aria-hidden />
        DECIDED
      </span>
    ) : (
      <span className="room-state-line is-selecting">
        <Music size={14} aria-hidden />
        SELECTING...
      </span>
    )
  ) : (
    <ReadyLine ready={member.ready} />
  );
  return (
    <article
      className={`arena-slot is-member${member.ready ? " is-ready" : ""}${member.isSelf ? " is-self" : ""}`}
      data-testid="arena-slot"
      data-kind="MEMBER"
    >
      <span className="arena-slot-number">{number}</span>
      <div className="arena-slot-player">
        <Avatar tone={member.ready ? "cyan" : "neutral"} size="lg" />
        <span className="arena-slot-name" data-testid="slot-name">
          {member.displayName}
        </span>
        {member.isHost ? (
          <span className="arena-host-mark" title="HOST" data-testid="host-mark">
            <Shield size={15} aria-label="HOST" />
          </span>
        ) : null}
      </div>
      {stateLine}
      {pick ? (
        <div className="arena-slot-pick" data-testid="slot-pick">
          <span className="arena-slot-pick-title">{pick.title}</span>
          <span className="arena-slot-pick-artist">{pick.artist}</span>
          <span className="room-level">Lv{pick.level}</span>
        </div>
      ) : selecting && slot.number === 1 ? (
        <div className="arena-select-prompt" data-testid="select-music-prompt">
          <Music size={16} aria-hidden />
          SELECT MUSIC
        </div>
      ) : null}
    </article>
  );
}

function ChatLog({ entries }: { entries: readonly ArenaLogEntry[] }) {
  const list = useRef<HTMLOListElement>(null);
  // Follow the newest line whenever the log changes.
  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [entries]);
  return (
    <section className="arena-chat" aria-label="Chat / Logs">
      <h2 className="room-section-title">Chat / Logs</h2>
      <ol className="arena-chat-lines" ref={list} data-testid="arena-log">
        {entries.length === 0 ? (
          <li className="arena-chat-line is-accent">{ARENA_EMPTY_LOG_TEXT}</li>
        ) : (
          entries.map((entry) => (
            <li key={entry.id} className={`arena-chat-line${entry.tone === "accent" ? " is-accent" : ""}`}>
              {entry.text}
            </li>
          ))
        )}
      </ol>
    </section>
  );
}

function primaryLabel(model: RoomViewModel): string {
  if (model.primary.isHost) {
    if (model.status === "SELECTING") return "SELECTING...";
    if (model.status === "PLAYING") return "PLAYING...";
    return "START MATCH";
  }
  return model.primary.selfReady ? "CANCEL READY" : "READY UP";
}

function PrimaryButton({ model, onPress }: { model: RoomViewModel; onPress: () => void }) {
  const isHost = model.primary.isHost;
  const readied = !isHost && model.primary.selfReady;
  return (
    <button
      type="button"
      className={`room-primary-action arena-primary${readied ? " is-cancel" : ""}`}
      disabled={!model.primary.enabled}
      onClick={onPress}
      data-testid="primary-button"
    >
      {isHost ? <Play size={22} aria-hidden /> : <Swords size={22} aria-hidden />}
      <span>{primaryLabel(model)}</span>
    </button>
  );
}

function hintText(model: RoomViewModel): string | null {
  if (model.status === "WAITING") return "The match will start once all players are ready.";
  if (model.status === "SELECTING") return "Waiting for all players to finish picking.";
  return null;
}

function ArenaSideColumn({ model, arena, actions }: { model: RoomViewModel; arena: ArenaModel; actions: RoomActions }) {
  const hint = hintText(model);
  return (
    <aside className="room-side" data-testid="room-side">
      <section className="room-side-panel room-side-history" aria-label="Match History">
        <h2 className="room-section-title">Match History</h2>
        {arena.history.length === 0 ? (
          <p className="room-side-empty">Results pending...</p>
        ) : (
          <ol className="arena-history" data-testid="arena-history">
            {arena.history.map((entry) => (
              <li key={entry.roundIndex} className="arena-history-entry" data-testid="history-entry">
                <div className="arena-history-head">
                  <span className="arena-history-round">ROUND {entry.roundNumber}</span>
                  <span className="arena-history-tag">RESULT</span>
                </div>
                <p className="arena-history-title">{entry.title}</p>
                <div className="arena-history-cells">
                  {[0, 1, 2, 3].map((index) => (
                    <div
                      key={index}
                      className={`arena-history-cell${entry.winnerSlot === index + 1 ? " is-winner" : ""}`}
                      data-testid="history-cell"
                      data-winner={entry.winnerSlot === index + 1 ? "true" : "false"}
                    >
                      <span className="arena-history-cell-label">P{index + 1}</span>
                      <span className="arena-history-cell-value">{entry.cells[index] ?? 0}</span>
                    </div>
                  ))}
                </div>
              </li>
            ))}
          </ol>
        )}
      </section>
      <section className="room-side-panel" aria-label="Match Info">
        <h2 className="room-section-title">Match Info</h2>
        <dl className="room-info-rows">
          {arena.matchInfo.map((row) => (
            <div key={row.label} className="room-info-row">
              <dt>{row.label}</dt>
              <dd>{row.value}</dd>
            </div>
          ))}
        </dl>
      </section>
      {hint ? <p className="room-side-hint">{hint}</p> : null}
      <LeaveRoomButton disabled={model.leaveDisabled} onLeave={actions.leave} />
    </aside>
  );
}
