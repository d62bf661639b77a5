import { ArrowLeft, ChevronDown, ChevronRight } from "lucide-react";
import { useMemo, useState } from "react";
import { formatShortDate } from "../../base/shortDate";
import { emptyArchive, type PlayMode, type StatsArchive } from "../../persistence/battleStatsModel";
import { RatingTrend } from "./RatingTrend";
import {
  deltaTone,
  deriveStatistics,
  formatChip,
  formatDelta,
  formatDifficultyLine,
  formatLarge,
  formatMissStability,
  formatOrdinal,
  formatPercent,
  formatPointPair,
  formatPoints,
  formatRating,
  HISTORY_ROWS,
  missTone,
  resultTone,
  type ChartRankingEntry,
  type HistoryEntry,
  type StatsBattleType,
  type StatsSelection,
} from "./statsModel";
import "./stats.css";

export interface StatisticsScreenProps {
  archive: StatsArchive;
  // Said above the panels when part of the stored history could not be read.
  loadMessage?: string | null;
  saveError?: string | null;
  // The stored history is still being read: the screen says so instead of showing no history.
  loading?: boolean;
  // The stored history could not be read: the screen says so, and `archive` holds only the
  // matches kept for the next start, which are counted but not shown as the history.
  loadError?: string | null;
  onNavigateToLobby: () => void;
}

export const STATS_LOADING_TITLE = "Loading Match History";
export const STATS_UNAVAILABLE_TITLE = "Match History Unavailable";

export function keptMatchesLine(count: number): string {
  const kept = count === 0 ? "" : ` Kept so far: ${count} ${count === 1 ? "match" : "matches"}.`;
  return `Matches played now are kept and added to the history at the next start.${kept}`;
}

const NO_HISTORY = emptyArchive();

function Switch<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: readonly T[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="stats-switch" role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option}
          type="button"
          aria-pressed={option === value}
          className={option === value ? "stats-switch-on" : undefined}
          onClick={() => onChange(option)}
        >
          {option}
        </button>
      ))}
    </div>
  );
}

function placeClass(place: number | null): string {
  return place !== null && place >= 1 && place <= 4 ? `stats-place-${place}` : "stats-place-other";
}

function HistoryRow({
  entry,
  battleType,
  expanded,
  onToggle,
}: {
  entry: HistoryEntry;
  battleType: StatsBattleType;
  expanded: boolean;
  onToggle: () => void;
}) {
  const points = formatPointPair(entry.displayed_own_points, entry.displayed_opponent_points);
  const missFirst = entry.win_metric === "MISSCOUNT";
  const exBox = { label: "Total EX Score", value: formatLarge(entry.total_ex_score) };
  const bpBox = { label: "Total MISS Count", value: formatLarge(entry.total_bp) };
  const boxes = [missFirst ? bpBox : exBox, missFirst ? exBox : bpBox, { label: "Total Points", value: points }];
  return (
    <li className={`stats-row${expanded ? " stats-row-open" : ""}`}>
      <button type="button" className="stats-row-head" aria-expanded={expanded} onClick={onToggle}>
        <span className="stats-row-left">
          {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
          {battleType === "ARENA" ? (
            <span className={`stats-badge ${placeClass(entry.display_rank)}`}>Rank {formatOrdinal(entry.display_rank)}</span>
          ) : (
            <span className={`stats-badge stats-result-${resultTone(entry.match_result) === "draw" ? "flat" : resultTone(entry.match_result)}`}>
              {points}
            </span>
          )}
          <span className="stats-chips">
            {entry.games.map((game) => (
              <span key={game.match_game_id} className={`stats-chip stats-chip-${resultTone(game.game_result)}`}>
                {formatChip(game, battleType)}
              </span>
            ))}
          </span>
          <span className="stats-row-date">{formatShortDate(entry.ended_at)}</span>
        </span>
        <span className="stats-row-right">
          <span className={`stats-delta stats-tone-${deltaTone(entry.rating_delta)}`}>{formatDelta(entry.rating_delta)}</span>
          <span className="stats-caption">Rating Delta</span>
        </span>
      </button>
      {expanded && (
        <div className="stats-row-detail">
          <div className="stats-boxes">
            {boxes.map((box) => (
              <div key={box.label} className="stats-box">
                <span className="stats-caption">{box.label}</span>
                <span className="stats-box-value">{box.value}</span>
              </div>
            ))}
          </div>
          <ol className="stats-games">
            {entry.games.map((game, i) => (
              <li key={game.match_game_id}>
                <span className="stats-game-no">#{i + 1}</span>
                <span className="stats-game-title" title={game.chart_title}>
                  {game.chart_title}
                </span>
                <span className="stats-game-figure">EX {formatLarge(game.my_ex_score)}</span>
                <span className="stats-game-figure">BP {game.my_bp === null ? "--" : game.my_bp}</span>
              </li>
            ))}
          </ol>
        </div>
      )}
    </li>
  );
}

function RankingPanel({ title, entries }: { title: string; entries: ChartRankingEntry[] }) {
  return (
    <section className="stats-panel" aria-label={title}>
      <h2 className="stats-panel-title">{title}</h2>
      {entries.length === 0 ? (
        <p className="muted stats-empty-line">3戦以上のデータが必要です</p>
      ) : (
        <ul className="stats-ranking">
          {entries.map((entry) => (
            <li key={entry.chart_id}>
              <span className="stats-ranking-chart">
                <span className="stats-ranking-title" title={entry.chart_title}>
                  {entry.chart_title}
                </span>
                <span className="stats-caption">{formatDifficultyLine(entry.chart_difficulty, entry.chart_level)}</span>
              </span>
              <span className="stats-ranking-rate">
                {formatPercent(entry.win_rate)}
                <span className="stats-caption">
                  ({formatPoints(entry.wins + entry.draws / 2)}/{entry.matches})
                </span>
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The player's statistics for one battle type and play style: rating, latest matches, rating
// trend, how steady recent plays are, and the charts won most and least.
export function StatisticsScreen({
  archive,
  loadMessage = null,
  saveError = null,
  loading = false,
  loadError = null,
  onNavigateToLobby,
}: StatisticsScreenProps) {
  const [selection, setSelection] = useState<StatsSelection>({ battleType: "ARENA", playStyle: "SP" });
  const [expanded, setExpanded] = useState<string | null>(null);
  // Without the stored history no rating or figure is known: the kept matches alone would give
  // wrong ones.
  const shown = loadError === null ? archive : NO_HISTORY;
  const view = useMemo(() => deriveStatistics(shown, selection), [shown, selection]);
  const rows = view.history.slice(0, HISTORY_ROWS);
  const { stability } = view;
  const consistencyFill = stability.scoreStability === null ? 0 : Math.min(100, Math.max(0, stability.scoreStability));

  const select = (next: Partial<StatsSelection>) => {
    setSelection((current) => ({ ...current, ...next }));
    setExpanded(null);
  };

  return (
    <section className="stats-screen" aria-label="Battle Statistics">
      <header className="stats-header">
        <button type="button" onClick={onNavigateToLobby}>
          <ArrowLeft size={16} aria-hidden="true" />
          ロビーに戻る
        </button>
        <h1 className="stats-title">Battle Statistics</h1>
        <Switch<StatsBattleType>
          label="Battle type"
          options={["ARENA", "BPL"]}
          value={selection.battleType}
          onChange={(battleType) => select({ battleType })}
        />
        <Switch<PlayMode>
          label="Play style"
          options={["SP", "DP"]}
          value={selection.playStyle}
          onChange={(playStyle) => select({ playStyle })}
        />
        <div className="stats-current" aria-label="Current Rating">
          <span className="stats-caption">Current Rating</span>
          <span className="stats-current-figures">
            <span className={`stats-delta stats-tone-${deltaTone(view.ratingDelta)}`} data-testid="current-delta">
              {formatDelta(view.ratingDelta)}
            </span>
            <span className="stats-current-rating" data-testid="current-rating">
              {formatRating(view.rating)}
            </span>
          </span>
        </div>
      </header>

      {loadMessage !== null && <p className="banner banner-warn">{loadMessage}</p>}
      {saveError !== null && <p className="banner banner-warn">{saveError}</p>}

      {loadError !== null ? (
        <section className="stats-panel stats-unavailable" aria-label="Match History">
          <div className="stats-empty" role="alert">
            <p className="stats-empty-title">{STATS_UNAVAILABLE_TITLE}</p>
            <p className="stats-error-line">{loadError}</p>
            <p className="muted">{keptMatchesLine(archive.matches.length)}</p>
          </div>
        </section>
      ) : loading ? (
        <section className="stats-panel stats-loading" aria-label="Match History" aria-busy="true">
          <div className="stats-empty" role="status">
            <p className="stats-empty-title">{STATS_LOADING_TITLE}</p>
            <p className="muted">The stored matches are being read.</p>
          </div>
        </section>
      ) : (
        <div className="stats-body">
          <section className="stats-panel stats-history" aria-label="Match History">
            <div className="stats-panel-head">
              <h2 className="stats-panel-title">Match History</h2>
              <span className="stats-caption">Showing Latest {HISTORY_ROWS} Matches</span>
            </div>
            {rows.length === 0 ? (
              <div className="stats-empty">
                <p className="stats-empty-title">No Match History</p>
                <p className="muted">No archived matches yet. Play Dadir or BPL battles to populate this panel.</p>
                <button type="button" className="primary" onClick={onNavigateToLobby}>
                  Find Match
                </button>
              </div>
            ) : (
              <>
                {view.trend.length >= 2 && (
                  <div className="stats-trend-panel">
                    <div className="stats-panel-head">
                      <h3 className="stats-trend-title">Rating Trend (Last {view.trend.length} Matches)</h3>
                      <span className="stats-legend">
                        <span className="stats-legend-swatch" aria-hidden="true" />
                        RATING
                      </span>
                    </div>
                    <RatingTrend entries={view.trend} battleType={selection.battleType} />
                  </div>
                )}
                <ul className="stats-rows">
                  {rows.map((entry) => (
                    <HistoryRow
                      key={entry.match_id}
                      entry={entry}
                      battleType={selection.battleType}
                      expanded={expanded === entry.match_id}
                      onToggle={() => setExpanded((current) => (current === entry.match_id ? null : entry.match_id))}
                    />
                  ))}
                </ul>
              </>
            )}
          </section>

          <div className="stats-side">
            <section className="stats-panel" aria-label="Stability Analysis">
              <h2 className="stats-panel-title">Stability Analysis</h2>
              <div className="stats-stability">
                <div className="stats-metric">
                  <span className="stats-metric-label">Score Consistency</span>
                  <span className="stats-metric-value" data-testid="score-consistency">
                    {formatPercent(stability.scoreStability)}
                  </span>
                  <div className="stats-bar" aria-hidden="true">
                    <div className="stats-bar-fill" style={{ width: `${consistencyFill}%` }} />
                  </div>
                  <span className="stats-caption">vs Personal Best (Recent 20 avg)</span>
                </div>
                <div className="stats-metric">
                  <span className="stats-metric-label">Miss Stability</span>
                  <span className="stats-metric-value">
                    <span className={`stats-tone-${missTone(stability.missStability)}`} data-testid="miss-stability">
                      {formatMissStability(stability.missStability)}
                    </span>
                    <span className="stats-unit">BP</span>
                  </span>
                  <span className="stats-caption">Current BP - Best BP average</span>
                </div>
              </div>
              <div className="stats-footer">
                <span className="stats-caption">Target Range</span>
                <span data-testid="target-range">
                  {stability.comparedCount === 0
                    ? "NO DATA"
                    : `${stability.comparedCount} / ${stability.recentCount} Samples`}
                </span>
              </div>
            </section>
            <RankingPanel title="Top Performing Songs" entries={view.best} />
            <RankingPanel title="Challenging Songs" entries={view.worst} />
          </div>
        </div>
      )}
    </section>
  );
}
