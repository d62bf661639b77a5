// What covers the BPL main area while a stage is played and between stages, and the final view
// that takes the whole screen once the match is over.
import { Clock3, Crown, Flag, SkipForward, Trophy } from "lucide-react";
import type { BplModel, PlayerRoundCard, RoomActions, RoomViewModel } from "../../arena/match/viewModel";
import { BPL_REGULATION, hasText, phaseTone } from "./roomFormat";
import { Avatar, ChartFacts, DifficultyPill, FinalFooter, RoundStatusTag } from "./RoomParts";

export const ROUND_PROGRESS_SEGMENTS = 10;
const SYNC_DOTS = { TIME_SYNC_BEEP: 5, READY_GO: 3 } as const;

const SLOT_TONES = ["cyan", "amber"] as const;

function playingTitle(playing: NonNullable<BplModel["playing"]>): string {
  const stage = playing.stage;
  if (stage && hasText(stage.title)) return stage.title;
  // Without a title of its own the stage shown is the server's random third stage.
  if (playing.roundNumber === 3 || stage === null) return "SYSTEM RANDOM (MAX 300)";
  return "Unknown Track";
}

export function BplPlayingView({
  model,
  bpl,
  playing,
  actions,
}: {
  model: RoomViewModel;
  bpl: BplModel;
  playing: NonNullable<BplModel["playing"]>;
  actions: RoomActions;
}) {
  const stage = playing.stage;
  const timeline = playing.timeline;
  return (
    <section className="bpl-playing" data-testid="bpl-playing">
      <div className="bpl-playing-head">
        <span className="bpl-stage-ordinal" data-testid="stage-ordinal">
          {playing.stageOrdinal}
        </span>
        <div className="bpl-progress">
          <span className="room-label">ROUND PROGRESS</span>
          <div className="bpl-progress-segments" data-testid="round-progress">
            {Array.from({ length: ROUND_PROGRESS_SEGMENTS }, (_, index) => (
              <span
                key={index}
                className={`bpl-progress-segment${index < playing.litSegments ? " is-lit" : ""}`}
                data-lit={index < playing.litSegments ? "true" : "false"}
              />
            ))}
          </div>
        </div>
      </div>

      <div className="bpl-playing-body">
        <div className="bpl-playing-song">
          <p className="bpl-playing-title" data-testid="song-title">
            {playingTitle(playing)}
          </p>
          <p className="bpl-playing-artist">{stage && hasText(stage.artist) ? stage.artist : "-"}</p>
          {stage ? (
            <div className="room-chart-facts">
              <span className="room-play-style">{stage.playStyle}</span>
              <DifficultyPill chart={stage} />
              <span className="room-level">Lv{stage.level}</span>
            </div>
          ) : null}
        </div>
        <div className={`bpl-phase-panel ${phaseTone(timeline.phase)}`} data-testid="phase-panel">
          <span className="room-phase-badge" data-testid="phase-badge">
            {timeline.phaseLabel}
          </span>
          <span className="bpl-phase-count">
            <span className="room-countdown" data-testid="countdown">
              {timeline.countdownSeconds}
            </span>
            <span className="bpl-phase-unit">sec</span>
          </span>
          {playing.syncIndicator ? (
            <div className="bpl-sync" data-testid="sync-indicator">
              <span className="bpl-sync-dots" aria-hidden>
                {Array.from({ length: SYNC_DOTS[playing.syncIndicator] }, (_, index) => (
                  <span key={index} className="bpl-sync-dot" style={{ animationDelay: `${index * 0.12}s` }} />
                ))}
              </span>
              <span className="bpl-sync-text">{playing.syncIndicator === "TIME_SYNC_BEEP" ? "TIME SYNC BEEP" : "Ready... GO!"}</span>
            </div>
          ) : null}
        </div>
      </div>

      <div className="bpl-playing-cards">
        {playing.cards.map((card, index) => (
          <BplRoundCard
            key={index}
            card={card}
            name={bpl.slots[index]?.name ?? "-"}
            tone={SLOT_TONES[index] ?? "cyan"}
            metricLabel={model.header.metricLabel}
            onSkip={actions.skip}
          />
        ))}
      </div>

      {model.canForceFinalize ? (
        <button type="button" className="room-button-danger bpl-force" onClick={actions.forceFinalize}>
          <Flag size={16} aria-hidden />
          FORCE FINALIZE MATCH
        </button>
      ) : null}
    </section>
  );
}

function BplRoundCard({
  card,
  name,
  tone,
  metricLabel,
  onSkip,
}: {
  card: PlayerRoundCard | null;
  name: string;
  tone: "cyan" | "amber";
  metricLabel: string;
  onSkip: () => void;
}) {
  if (!card) {
    return (
      <article className={`bpl-round-card side-${tone} is-empty`} data-testid="round-card">
        <Avatar tone="dim" />
        <span className="bpl-round-card-name">{name}</span>
      </article>
    );
  }
  let detail = null;
  if (card.status === "UNCONFIRMED") {
    detail = card.canSkip ? (
      <button type="button" className="room-button-secondary room-skip" onClick={onSkip}>
        <SkipForward size={14} aria-hidden />
        SKIP
      </button>
    ) : (
      <span className="room-waiting-result">Waiting for result...</span>
    );
  } else if (card.status === "PLAYED") {
    detail = (
      <div className="bpl-round-stats">
        <span className="room-label">Match Statistics</span>
        <span className="bpl-round-metric">
          {card.metricValue ?? "-"} {metricLabel}
        </span>
      </div>
    );
  }
  return (
    <article className={`bpl-round-card side-${tone}${card.member.isSelf ? " is-self" : ""}`} data-testid="round-card">
      <Avatar tone={tone} />
      <span className="bpl-round-card-name" data-testid="card-name">
        {card.member.displayName}
      </span>
      <RoundStatusTag status={card.status} />
      <div className="bpl-round-card-detail">{detail}</div>
    </article>
  );
}

const OUTCOME_TITLES = { WINNER: "STAGE WINNER", DRAW: "DRAW GAME", LOSER: "CONTENDER" } as const;

export function BplResultOverlay({ model, result }: { model: RoomViewModel; result: NonNullable<BplModel["result"]> }) {
  const stage = result.stage;
  return (
    <section className="bpl-result" data-testid="bpl-result">
      <span className="bpl-result-watermark" aria-hidden>
        RESULT
      </span>
      <header className="bpl-result-header">
        <div>
          <p className="room-eyebrow">Stage Result</p>
          <h1 className="bpl-result-stage">STAGE {result.roundNumber}</h1>
          <p className="bpl-result-title" data-testid="song-title">
            {stage && hasText(stage.title) ? stage.title : "System Random"}
          </p>
          <p className="bpl-playing-artist">{stage && hasText(stage.artist) ? stage.artist : "-"}</p>
          {stage ? <ChartFacts chart={stage} plainDifficulty /> : null}
        </div>
        <div className="bpl-result-figures">
          <div className="room-field">
            <span className="room-label">
              <Clock3 size={13} aria-hidden />
              Auto-next in
            </span>
            <span className="room-big-number" data-testid="result-timer">
              {result.resultTimerSeconds}s
            </span>
          </div>
          <div className="room-field">
            <span className="room-label">Battle Mode</span>
            <span className="room-field-value">{model.header.battleModeLabel}</span>
          </div>
          <div className="room-field">
            <span className="room-label">Regulation</span>
            <span className="room-field-value">{BPL_REGULATION}</span>
          </div>
        </div>
      </header>
      <div className="bpl-result-sides">
        {result.sides.map((side, index) => (
          <article
            key={side.slot.number}
            className={`bpl-result-side side-${SLOT_TONES[index] ?? "cyan"} outcome-${side.outcome.toLowerCase()}`}
            data-testid="result-side"
            data-outcome={side.outcome}
          >
            <span className="bpl-outcome" data-testid="outcome">
              {side.outcome === "WINNER" ? <Crown size={18} aria-hidden /> : null}
              {OUTCOME_TITLES[side.outcome]}
            </span>
            <Avatar tone={side.outcome === "WINNER" ? "amber" : side.outcome === "DRAW" ? "cyan" : "dim"} size="lg" />
            <span className="bpl-result-name">{side.slot.name}</span>
            <dl className="bpl-result-stats">
              <div>
                <dt>{model.header.metricLabel}</dt>
                <dd>{side.metricValue ?? "-"}</dd>
              </div>
              <div>
                <dt>Win Pts</dt>
                <dd className="bpl-win-points" data-testid="win-points">
                  +{side.stagePoints}
                </dd>
              </div>
              <div>
                <dt>Total</dt>
                <dd data-testid="running-total">{side.runningTotal}</dd>
              </div>
            </dl>
          </article>
        ))}
      </div>
    </section>
  );
}

export function BplFinalView({
  model,
  final,
  actions,
}: {
  model: RoomViewModel;
  final: NonNullable<BplModel["final"]>;
  actions: RoomActions;
}) {
  return (
    <section className="bpl-final" data-testid="bpl-final">
      <header className="bpl-final-header">
        <p className="room-eyebrow">
          Match Closed <span className="bpl-final-reason">{final.closeReason}</span>
        </p>
        <h1 className="bpl-final-title">FINAL RESULT</h1>
        <p className="room-muted">Official League Record</p>
        <div className="bpl-final-winner">
          <span className="room-label">Winning Player</span>
          <span className="bpl-final-winner-name" data-testid="winning-name">
            <Trophy size={22} aria-hidden />
            {hasText(final.winningName) ? final.winningName : "-"}
          </span>
        </div>
      </header>
      <div className="bpl-final-sides">
        {final.sides.map((side, index) => (
          <article
            key={side.slot.number}
            className={`bpl-final-side side-${SLOT_TONES[index] ?? "cyan"}${side.winner ? " is-winner" : ""}`}
            data-testid="final-side"
            data-winner={side.winner ? "true" : "false"}
          >
            <span className="bpl-final-kicker">{side.winner ? "CONGRATULATIONS" : "TOTAL STATS"}</span>
            <Avatar tone={side.winner ? "amber" : "dim"} size="lg" />
            <span className="bpl-final-name">{side.slot.name}</span>
            <span className="room-label">Cumulative Points</span>
            <span className="bpl-final-points">
              {side.totalPoints}
              <span className="bpl-final-unit">pts</span>
            </span>
          </article>
        ))}
      </div>
      <FinalFooter className="bpl-final-footer" leaveLabel="Leave Dadir" remakeLabel="Remake Stage" model={model} actions={actions} />
    </section>
  );
}
