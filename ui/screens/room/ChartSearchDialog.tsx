// "Pick Music": the chart list a player picks from while the room is picking. The search state
// lives in the room view's controller; the dialog only shows it and reports input. It has no close
// control: it goes away when the controller says it is no longer open.
import { ChevronRight, Music, Search, Timer } from "lucide-react";
import { useEffect, useRef } from "react";
import type { ChartSearchActions, ChartSearchSong, ChartSearchView } from "../../arena/match/viewModel";
import { Modal } from "../../base/components/Modal";
import { DIFFICULTY_LETTERS, difficultyTone, formatClock, hasText, timeLeftTone } from "./roomFormat";
import "./room.css";
import "./chartSearch.css";

export const LEVELS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] as const;
// The last row counts as reached a little before it scrolls into view, so the next page is
// usually listed by the time the player gets there.
export const LOAD_MORE_ROOT_MARGIN = "160px 0px 160px 0px";

export interface ChartSearchDialogProps {
  view: ChartSearchView;
  actions: ChartSearchActions;
}

export function ChartSearchDialog({ view, actions }: ChartSearchDialogProps) {
  const scrollArea = useRef<HTMLDivElement>(null);
  const lastRow = useRef<HTMLLIElement>(null);
  // Read through a ref so that only the listed values re-arm the watch, not a new handler.
  const loadMore = useRef(actions.loadMore);
  loadMore.current = actions.loadMore;

  const songCount = view.songs.length;
  useEffect(() => {
    if (!view.open || !view.hasMore || view.loadingMore) return;
    const root = scrollArea.current;
    const target = lastRow.current;
    if (!root || !target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) loadMore.current();
      },
      { root, rootMargin: LOAD_MORE_ROOT_MARGIN },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [songCount, view.hasMore, view.loadingMore, view.open]);

  if (!view.open) return null;
  const showLastRow = songCount > 0 && (view.hasMore || view.loadingMore);

  return (
    <Modal label="Pick Music" className="chart-search" testId="chart-search-dialog">
      <header className="chart-search-header">
        <span className="chart-search-logo" aria-hidden>
          <Music size={22} />
        </span>
        <div className="chart-search-heading">
          <h2 className="chart-search-title">Pick Music</h2>
          <p className="chart-search-subtitle">Corvana Dadir Battle System</p>
        </div>
        <div className={`chart-time-box ${timeLeftTone(view.timeLeftSeconds)}`} data-testid="time-left">
          <span className="chart-time-label">
            <Timer size={13} aria-hidden />
            Time Left
          </span>
          <span className="chart-time-value">{formatClock(view.timeLeftSeconds)}</span>
        </div>
      </header>

      <div className="chart-search-controls">
        <label className="chart-search-field">
          <Search size={18} aria-hidden />
          <input
            type="search"
            value={view.searchText}
            placeholder="Search by Title or Artist..."
            aria-label="Search by Title or Artist..."
            onChange={(event) => actions.setSearchText(event.target.value)}
            data-autofocus
            autoComplete="off"
            spellCheck={false}
          />
        </label>
        <div className="chart-filter-row">
          <div className="chart-filter" role="group" aria-label="Difficulty">
            <span className="chart-filter-label">Difficulty</span>
            <div className="chart-difficulty-buttons">
              {DIFFICULTY_LETTERS.map((letter) => {
                const selected = view.selectedDifficulty === letter;
                return (
                  <button
                    key={letter}
                    type="button"
                    className={`chart-difficulty ${difficultyTone(letter)}${selected ? " is-selected" : ""}`}
                    aria-pressed={selected}
                    onClick={() => actions.toggleDifficulty(letter)}
                  >
                    {letter}
                  </button>
                );
              })}
            </div>
          </div>
          <div className="chart-filter" role="group" aria-label="Level">
            <span className="chart-filter-label">Level</span>
            <div className="chart-level-buttons">
              {LEVELS.map((level) => {
                const selected = view.selectedLevel === level;
                return (
                  <button
                    key={level}
                    type="button"
                    className={`chart-level${selected ? " is-selected" : ""}`}
                    aria-pressed={selected}
                    onClick={() => actions.toggleLevel(level)}
                  >
                    {level}
                  </button>
                );
              })}
            </div>
          </div>
        </div>
      </div>

      <div className="chart-search-list" ref={scrollArea} data-testid="chart-search-list">
        {songCount === 0 ? (
          <div className="chart-search-empty">
            <Search size={34} aria-hidden />
            <span>No Music Found</span>
          </div>
        ) : (
          <ul className="chart-song-list">
            {view.songs.map((song) => (
              <li key={song.id}>
                <SongButton song={song} onChoose={actions.choose} />
              </li>
            ))}
            {showLastRow ? (
              <li className="chart-more" ref={lastRow} data-testid="chart-more">
                {view.loadingMore ? "Loading More..." : "Scroll To Load More"}
              </li>
            ) : null}
          </ul>
        )}
      </div>

      <footer className="chart-search-footer">
        <span className="chart-search-count">
          <span className="chart-search-total" data-testid="chart-total">
            {view.total} RESULTS LOADED
          </span>
          {view.hasMore ? <span className="chart-search-more">SCROLL FOR MORE</span> : null}
        </span>
        <span className="chart-search-brand">Project CORVANA Dadir</span>
      </footer>
    </Modal>
  );
}

function SongButton({ song, onChoose }: { song: ChartSearchSong; onChoose: (songId: string) => void }) {
  const tone = difficultyTone(song.difficultyLetter);
  return (
    <button type="button" className="chart-song" onClick={() => onChoose(song.id)} data-testid="chart-song">
      <span className={`chart-thumb ${tone}`} aria-hidden>
        <Music size={22} />
      </span>
      <span className="chart-song-main">
        <span className="chart-song-tags">
          <span className={`chart-diff-tag ${tone}`}>{song.difficultyLetter}</span>
          <span className="chart-genre">{hasText(song.genre) ? song.genre : "-"}</span>
        </span>
        <span className="chart-song-title">{song.title}</span>
        <span className="chart-song-artist">{song.artist}</span>
      </span>
      <span className="chart-song-level">Lv{song.level}</span>
      <ChevronRight className="chart-song-chevron" size={20} aria-hidden />
    </button>
  );
}
