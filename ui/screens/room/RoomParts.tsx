// Pieces both room screens are built from: copy controls, the room id and join code blocks, the
// lobby timer, chart facts, avatars, round status tags and the way out of the room.
import { Check, Circle, Clock, Copy, LogOut, RotateCcw, UserRound } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ChartDisplay, PlayerRoundStatus, RoomActions, RoomViewModel } from "../../arena/match/viewModel";
import { difficultyTone, formatClock, lobbyTimerAlert, maskedJoinCode, shortRoomId } from "./roomFormat";

export const COPY_MARK_MS = 2000;

export interface RoomScreenProps {
  model: RoomViewModel;
  actions: RoomActions;
}

export type CopyAction = (text: string) => Promise<boolean>;

// Shows a check mark for two seconds once the clipboard took the text; a failed or refused
// write leaves the copy symbol as it was.
export function CopyButton({ text, title, onCopy }: { text: string; title: string; onCopy: CopyAction }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const copy = async () => {
    let written = false;
    try {
      written = await onCopy(text);
    } catch {
      written = false;
    }
    if (!written || !mounted.current) return;
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPY_MARK_MS);
  };

  return (
    <button
      type="button"
      className={`room-copy${copied ? " is-copied" : ""}`}
      title={title}
      aria-label={title}
      data-copied={copied ? "true" : "false"}
      onClick={() => void copy()}
    >
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
    </button>
  );
}

// "Room ID" with the id cut to its first characters (the copy control copies the whole id).
export function RoomIdField({ roomId, onCopy, full = false }: { roomId: string; onCopy: CopyAction; full?: boolean }) {
  return (
    <div className="room-field" data-testid="room-id-field">
      <span className="room-label">Room ID</span>
      <span className="room-field-value">
        <span className="room-mono room-id-text" data-testid="room-id" title={roomId}>
          {roomId === "" ? "-" : full ? roomId : shortRoomId(roomId)}
        </span>
        <CopyButton text={roomId} title="Copy Room ID" onCopy={onCopy} />
      </span>
    </div>
  );
}

export function JoinCodeField({ joinCode, onCopy }: { joinCode: string | null; onCopy: CopyAction }) {
  if (joinCode === null || joinCode === "") return null;
  return (
    <div className="room-field" data-testid="join-code-field">
      <span className="room-label">Join Code</span>
      <span className="room-field-value">
        <span className="room-mono room-join-code" data-testid="join-code">
          {maskedJoinCode(joinCode)}
        </span>
        <CopyButton text={joinCode} title="Copy Join Code" onCopy={onCopy} />
      </span>
    </div>
  );
}

export function LobbyTimer({ seconds }: { seconds: number }) {
  const alert = lobbyTimerAlert(seconds);
  return (
    <div className={`room-lobby-timer${alert ? " is-alert" : ""}`} data-testid="lobby-timer" data-alert={alert ? "true" : "false"}>
      <Clock size={18} aria-hidden />
      <span className="room-label">Lobby TTL</span>
      <span className="room-lobby-timer-value">{formatClock(seconds)}</span>
    </div>
  );
}

export function DifficultyPill({ chart }: { chart: Pick<ChartDisplay, "difficulty" | "difficultyLetter"> }) {
  return <span className={`room-diff-pill ${difficultyTone(chart.difficultyLetter)}`}>{chart.difficulty}</span>;
}

// Play style, difficulty and level, in one row: the difficulty as a coloured pill, or as plain
// text where a scoreboard names the round's chart.
export function ChartFacts({ chart, plainDifficulty = false }: { chart: ChartDisplay; plainDifficulty?: boolean }) {
  return (
    <div className="room-chart-facts">
      <span className="room-play-style">{chart.playStyle}</span>
      {plainDifficulty ? <span className="room-result-difficulty">{chart.difficulty}</span> : <DifficultyPill chart={chart} />}
      <span className="room-level">Lv{chart.level}</span>
    </div>
  );
}

export function Avatar({ tone = "neutral", size = "md" }: { tone?: "neutral" | "cyan" | "amber" | "dim"; size?: "sm" | "md" | "lg" }) {
  const pixels = size === "lg" ? 34 : size === "sm" ? 18 : 24;
  return (
    <span className={`room-avatar avatar-${tone} avatar-${size}`} aria-hidden>
      <UserRound size={pixels} />
    </span>
  );
}

export function RoundStatusTag({ status }: { status: PlayerRoundStatus }) {
  return (
    <span className={`room-status-tag status-${status.toLowerCase()}`} data-testid="round-status">
      {status}
    </span>
  );
}

export function ReadyLine({ ready, waitingText = "WAITING" }: { ready: boolean; waitingText?: string }) {
  return ready ? (
    <span className="room-state-line is-ready">
      <Check size={14} aria-hidden />
      READY
    </span>
  ) : (
    <span className="room-state-line is-waiting">
      <Circle size={14} aria-hidden />
      {waitingText}
    </span>
  );
}

export function LeaveRoomButton({ disabled, onLeave }: { disabled: boolean; onLeave: () => void }) {
  return (
    <button type="button" className="room-leave" disabled={disabled} onClick={onLeave}>
      <LogOut size={16} aria-hidden />
      LEAVE ROOM
    </button>
  );
}

// The way out of a final view: leave (the leave rule) and, for the host, remake the room.
export function FinalFooter({
  className,
  leaveLabel,
  remakeLabel,
  model,
  actions,
}: {
  className: string;
  leaveLabel: string;
  remakeLabel: string;
  model: Pick<RoomViewModel, "leaveDisabled" | "canRemake">;
  actions: Pick<RoomActions, "leave" | "remake">;
}) {
  return (
    <footer className={className}>
      <button type="button" className="room-button-secondary" disabled={model.leaveDisabled} onClick={actions.leave}>
        <LogOut size={16} aria-hidden />
        {leaveLabel}
      </button>
      {model.canRemake ? (
        <button type="button" className="room-button-primary" onClick={actions.remake}>
          <RotateCcw size={16} aria-hidden />
          {remakeLabel}
        </button>
      ) : null}
    </footer>
  );
}
