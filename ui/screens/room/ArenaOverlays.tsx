// What covers the ARENA main column while a round is played, between rounds and once the match is
// over.
import { Clock3, Crown, Flag, SkipForward, Trophy } from "lucide-react";
import type { ArenaModel, ChartDisplay, PlayerRoundCard, RoomActions, RoomViewModel } from "../../arena/match/viewModel";
import { hasText, phaseTone } from "./roomFormat";
import { Avatar, ChartFacts, FinalFooter, RoundStatusTag } from "./RoomParts";

// Longer titles are clamped to two lines so the song block keeps its height.
const LONG_TITLE_LENGTH = 45;
export const UNKNOWN_TRACK = "Unknown Track";

function songTitle(song: ChartDisplay | null): string {
  return song && hasText(song.title) ? song.title : UNKNOWN_TRACK;
}

export function ArenaPlayingOverlay({
  model,
  arena,
  playing,
  actions,
}: {
  model: RoomViewModel;
  arena: ArenaModel;
  playing: NonNullable<ArenaModel["playing"]>;
  actions: RoomActions;
}) {
  const title = songTitle(playing.song);
  const timeline = playing.timeline;
  return (
    <section className="arena-overlay arena-playing" data-testid="arena-playing">
      <div className="arena-playing-top">
        <div className={`arena-phase phase-${timeline.phase.toLowerCase()}`}>
          <span className={`room-phase-badge ${phaseTone(timeline.phase)}`} data-testid="phase-badge">
            {timeline.phaseLabel}
          </span>
          <span className="room-countdown" data-testid="countdown">
            {timeline.countdownSeconds}
          </span>
          <span className="room-label">Countdown</span>
        </div>
        <div className="arena-playing-song">
          <p
            className={`arena-song-title${Array.from(title).length > LONG_TITLE_LENGTH ? " is-clamped" : ""}`}
            data-testid="song-title"
          >
            {title}
          </p>
          {playing.song ? <ChartFacts chart={playing.song} /> : null}
          <p className="arena-selected-by">
            Selected By <span className="arena-selected-name">{playing.selectedBy}</span>
          </p>
        </div>
        <div className="arena-stage">
          <span className="room-label">Stage</span>
          <span className="arena-stage-value">
            ROUND {playing.roundNumber} / {arena.totalRounds}
          </span>
        </div>
      </div>
      <div className="arena-round-cards">
        {playing.cards.map((card) => (
          <RoundCard key={card.member.playerId} card={card} metricLabel={model.header.metricLabel} onSkip={actions.skip} />
        ))}
      </div>
      {model.canForceFinalize ? (
        <button type="button" className="room-button-danger arena-force" onClick={actions.forceFinalize}>
          <Flag size={16} aria-hidden />
          Force Finalize Match
        </button>
      ) : null}
    </section>
  );
}

function RoundCard({ card, metricLabel, onSkip }: { card: PlayerRoundCard; metricLabel: string; onSkip: () => void }) {
  let detail;
  if (card.status === "UNCONFIRMED") {
    detail = card.canSkip ? (
      <button type="button" className="room-button-secondary room-skip" onClick={onSkip}>
        <SkipForward size={14} aria-hidden />
        SKIP ROUND
      </button>
    ) : (
      <span className="room-waiting-result">Waiting for result...</span>
    );
  } else if (card.status === "PLAYED") {
    detail = (
      <span className="room-metric">
        <span className="room-metric-label">{metricLabel}:</span>
        <span className="room-metric-value">{card.metricValue ?? "-"}</span>
      </span>
    );
  } else {
    detail = null;
  }
  return (
    <article
      className={`arena-round-card status-${card.status.toLowerCase()}${card.member.isSelf ? " is-self" : ""}`}
      data-testid="round-card"
    >
      <Avatar tone={card.status === "PLAYED" ? "cyan" : "neutral"} />
      <span className="arena-round-card-name" data-testid="card-name">
        {card.member.displayName}
      </span>
      <RoundStatusTag status={card.status} />
      <div className="arena-round-card-detail">{detail}</div>
    </article>
  );
}

export function ArenaResultOverlay({ model, result }: { model: RoomViewModel; result: NonNullable<ArenaModel["result"]> }) {
  const song = result.song;
  return (
    <section className="arena-overlay arena-result" data-testid="arena-result">
      <header className="arena-result-header">
        <div className="arena-result-heading">
          <p className="room-eyebrow">Match Result</p>
          <h1 className="arena-result-round">Round {result.roundNumber} Summary</h1>
          <p className="arena-result-song" data-testid="song-title">
            {songTitle(song)}
          </p>
          {song ? <ChartFacts chart={song} plainDifficulty /> : null}
        </div>
        <div className="arena-result-side">
          <span className="room-label">
            <Clock3 size={13} aria-hidden />
            Auto-proceeding in
          </span>
          <span className="room-big-number" data-testid="result-timer">
            {result.resultTimerSeconds}s
          </span>
          <span className="arena-tag">SCOREBOARD</span>
        </div>
      </header>
      <div className="arena-result-cards">
        {result.cards.map((card) => (
          <article
            key={card.member.playerId}
            className={`arena-result-card${card.winner ? " is-winner" : ""}`}
            data-testid="result-card"
            data-winner={card.winner ? "true" : "false"}
          >
            <span className="arena-result-rank">{card.rank === null ? "RANK -" : `RANK ${card.rank}`}</span>
            {card.winner ? <Crown className="arena-result-crown" size={18} aria-hidden /> : null}
            <Avatar tone={card.winner ? "amber" : "neutral"} size="lg" />
            <span className="arena-result-name" data-testid="card-name">
              {card.member.displayName}
            </span>
            <div className="arena-result-figures">
              <div>
                <span className="room-label">Dadir Pts</span>
                <span className="arena-result-points">+{card.stagePoints}</span>
              </div>
              <div>
                <span className="room-label">{model.header.metricLabel}</span>
                <span className="arena-result-metric">{card.metricValue ?? "-"}</span>
              </div>
            </div>
          </article>
        ))}
      </div>
    </section>
  );
}

export function ArenaFinalOverlay({
  model,
  final,
  actions,
}: {
  model: RoomViewModel;
  final: NonNullable<ArenaModel["final"]>;
  actions: RoomActions;
}) {
  return (
    <section className="arena-overlay arena-final" data-testid="arena-final">
      <header className="arena-final-header">
        <div>
          <p className="room-eyebrow">
            Result Settled <span className="arena-final-reason">{final.closeReason}</span>
          </p>
          <h1 className="arena-final-title">
            <Trophy size={30} aria-hidden />
            MATCH FINALIZED
          </h1>
          <p className="room-muted">Dadir Session Terminated</p>
        </div>
        <div className="arena-final-figures">
          <div className="room-field">
            <span className="room-label">Dadir Mode</span>
            <span className="room-field-value">{model.header.battleModeLabel}</span>
          </div>
          <div className="room-field">
            <span className="room-label">Duration</span>
            <span className="room-field-value room-mono" data-testid="duration">
              {final.durationText}
            </span>
          </div>
        </div>
      </header>
      <ol className="arena-final-rows">
        {final.rows.map((row) => (
          <li
            key={row.member.playerId}
            className={`arena-final-row${row.winner ? " is-winner" : ""}`}
            data-testid="final-row"
            data-winner={row.winner ? "true" : "false"}
          >
            <span className="arena-final-ordinal" data-testid="final-ordinal">
              {row.ordinal}
            </span>
            <Avatar tone={row.winner ? "amber" : "neutral"} />
            <span className="arena-final-name">{row.member.displayName}</span>
            <span className="arena-final-total">
              <span className="room-label">TOTAL Dadir Pts</span>
              <span className="arena-final-points">{row.totalPoints}pt</span>
            </span>
          </li>
        ))}
      </ol>
      <FinalFooter className="arena-final-footer" leaveLabel="Return to Lobby" remakeLabel="Remake Room" model={model} actions={actions} />
    </section>
  );
}
