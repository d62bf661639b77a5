// The chart search behind the "Pick Music" dialog: filters, the pages loaded so far, and the pick
// last chosen. Every request carries a generation; an answer that is no longer current is dropped.
import { ObservableStore } from "../../base/store/observableStore";
import type { ChartQuery } from "../apiClient";
import type { ChartRecord, Difficulty, RoomStateSnapshot } from "../protocol";
import type { TimerApi } from "../roomSessionStore";
import { CHART_PAGE_SIZE, readChartPage, requestCharts, type FetchCharts } from "./chartPage";
import { bplTurn } from "./displayEntries";
import { difficultyLetter, difficultyName } from "./labels";
import { sortMembers } from "./players";
import { DEFAULT_PICKING_TIME_S, pickingTimerSeconds } from "./timeline";
import type { ChartSearchSong, ChartSearchView, DifficultyLetter } from "./viewModel";

// How long the search field must rest before its text is searched, so a burst of typing makes one
// request; every text the field settles on is searched.
export const KEYWORD_IDLE_MS = 200;

export interface ChartSearchState {
  difficulty: Difficulty | null;
  level: string; // "" or the text of a level 1 to 12
  keyword: string; // the search field's text
  searchedKeyword: string; // the settled copy of the field that searches use
  charts: ChartRecord[];
  loading: boolean;
  nextCursor: string | null;
  pendingPick: ChartRecord | null;
}

export interface ChartSearchContext {
  room: RoomStateSnapshot | null;
  baseUrl: string;
  open: boolean;
}

export interface ChartSearchOptions {
  fetchCharts: FetchCharts;
  submitPick: (chartKey: string) => unknown;
  timers: TimerApi;
  keywordIdleMs?: number;
}

const LEVEL_PATTERN = /^(?:[1-9]|1[0-2])$/;
const PICKABLE_LETTERS: ReadonlySet<string> = new Set(["B", "N", "H", "A", "L"]);

function initialState(): ChartSearchState {
  return {
    difficulty: null,
    level: "",
    keyword: "",
    searchedKeyword: "",
    charts: [],
    loading: false,
    nextCursor: null,
    pendingPick: null,
  };
}

function levelValid(level: string): boolean {
  return level === "" || LEVEL_PATTERN.test(level);
}

// BPL stages 1 and 2 are picked in turn, slot 1 (the host) first: the member whose turn it is,
// or null outside picking and once both have picked.
export function bplTurnPlayerId(room: RoomStateSnapshot): string | null {
  if (room.room_state !== "PICKING") return null;
  return sortMembers(room)[bplTurn(room)]?.player_id ?? null;
}

// The dialog is open while the local player may pick: the room picks, the player's pick is not
// yet accepted, and in BPL it is the player's own turn, since the server refuses a pick out of turn.
export function searchOpen(room: RoomStateSnapshot | null, selfId: string): boolean {
  if (room === null || room.room_state !== "PICKING" || room.picks.some((pick) => pick.player_id === selfId)) return false;
  return room.settings.mode !== "BPL" || bplTurnPlayerId(room) === selfId;
}

export function searchSongs(charts: readonly ChartRecord[]): ChartSearchSong[] {
  return charts.map((chart) => ({
    id: chart.chart_key,
    title: chart.title,
    artist: chart.artist,
    difficultyLetter: difficultyLetter(chart.difficulty),
    level: chart.level,
    genre: chart.genre,
  }));
}

export function chartSearchView(
  state: ChartSearchState,
  songs: ChartSearchSong[],
  room: RoomStateSnapshot | null,
  selfId: string,
  nowMs: number,
): ChartSearchView {
  const letter = state.difficulty ? difficultyLetter(state.difficulty) : "-";
  return {
    open: searchOpen(room, selfId),
    searchText: state.keyword,
    selectedDifficulty: letter === "-" ? null : letter,
    selectedLevel: state.level === "" ? null : Number(state.level),
    timeLeftSeconds: room ? pickingTimerSeconds(room, nowMs, DEFAULT_PICKING_TIME_S) : DEFAULT_PICKING_TIME_S,
    songs,
    total: state.charts.length,
    hasMore: state.nextCursor !== null,
    loadingMore: state.loading && state.charts.length > 0,
  };
}

export class ChartSearchStore extends ObservableStore<ChartSearchState> {
  private context: ChartSearchContext = { room: null, baseUrl: "", open: false };
  private generation = 0;
  private lastSearch: string | null = null;
  private keywordTimer: unknown = null;
  private readonly fetchCharts: FetchCharts;
  private readonly submitPick: (chartKey: string) => unknown;
  private readonly timers: TimerApi;
  private readonly keywordIdleMs: number;

  constructor(options: ChartSearchOptions) {
    super(initialState());
    this.fetchCharts = options.fetchCharts;
    this.submitPick = options.submitPick;
    this.timers = options.timers;
    this.keywordIdleMs = options.keywordIdleMs ?? KEYWORD_IDLE_MS;
  }

  // Called whenever the room, the base URL or the dialog's open value may have changed.
  sync(context: ChartSearchContext): void {
    const previous = this.context;
    this.context = context;
    if ((previous.room?.room_id ?? null) !== (context.room?.room_id ?? null) && this.getState().pendingPick !== null) {
      this.setState((state) => ({ ...state, pendingPick: null }));
    }
    const opened = context.open && !previous.open;
    if (opened) this.reset();
    this.searchIfChanged(opened);
  }

  setSearchText(text: string): void {
    this.setState((state) => ({ ...state, keyword: text }));
    this.cancelKeywordTimer();
    this.keywordTimer = this.timers.setTimeout(() => {
      this.keywordTimer = null;
      const { keyword, searchedKeyword } = this.getState();
      if (keyword === searchedKeyword) return;
      this.setState((state) => ({ ...state, searchedKeyword: keyword }));
      this.searchIfChanged(false);
    }, this.keywordIdleMs);
  }

  toggleDifficulty(letter: Exclude<DifficultyLetter, "-">): void {
    if (!PICKABLE_LETTERS.has(letter)) return;
    const difficulty = difficultyName(letter) as Difficulty;
    this.setState((state) => ({ ...state, difficulty: state.difficulty === difficulty ? null : difficulty }));
    this.searchIfChanged(false);
  }

  toggleLevel(level: number): void {
    const text = String(level);
    this.setState((state) => ({ ...state, level: state.level === text ? "" : text }));
    this.searchIfChanged(false);
  }

  loadMore(): void {
    const { loading, nextCursor } = this.getState();
    if (!loading && nextCursor !== null) this.loadPage(nextCursor, true);
  }

  choose(songId: string): void {
    const chart = this.getState().charts.find((entry) => entry.chart_key === songId);
    if (!chart) return;
    this.setState((state) => ({ ...state, pendingPick: chart }));
    this.submitPick(chart.chart_key);
  }

  clearPendingPick(): void {
    if (this.getState().pendingPick !== null) this.setState((state) => ({ ...state, pendingPick: null }));
  }

  stop(): void {
    this.cancelKeywordTimer();
    this.generation++;
    if (this.getState().loading) this.setState((state) => ({ ...state, loading: false }));
  }

  private cancelKeywordTimer(): void {
    if (this.keywordTimer !== null) {
      this.timers.clearTimeout(this.keywordTimer);
      this.keywordTimer = null;
    }
  }

  private reset(): void {
    this.cancelKeywordTimer();
    this.generation++;
    this.setState((state) => ({ ...initialState(), pendingPick: state.pendingPick }));
  }

  private searchIfChanged(force: boolean): void {
    const { difficulty, level, searchedKeyword } = this.getState();
    const { room, baseUrl } = this.context;
    const search = JSON.stringify([
      difficulty,
      level,
      searchedKeyword,
      baseUrl,
      room?.room_id ?? null,
      room?.room_state ?? null,
      room?.settings.level_filter ?? null,
      room?.settings.play_style ?? null,
    ]);
    if (!force && search === this.lastSearch) return;
    this.lastSearch = search;
    const picking = room?.room_state === "PICKING";
    if (picking && levelValid(level)) this.loadPage(null, false);
    else this.clearResults();
  }

  private clearResults(): void {
    this.generation++;
    this.setState((state) => ({ ...state, loading: false, charts: [], nextCursor: null }));
  }

  private loadPage(cursor: string | null, append: boolean): void {
    const { room, baseUrl } = this.context;
    if (room === null || room.room_state !== "PICKING") return;
    const { difficulty, level, searchedKeyword } = this.getState();
    if (!levelValid(level)) {
      this.clearResults();
      return;
    }
    const generation = ++this.generation;
    this.setState((state) => ({ ...state, loading: true }));
    const keyword = searchedKeyword.trim();
    const query: ChartQuery = {
      play_style: room.settings.play_style,
      level_filter: room.settings.level_filter,
      limit: CHART_PAGE_SIZE,
      ...(difficulty ? { difficulty } : {}),
      ...(level !== "" ? { level: Number(level) } : {}),
      ...(keyword !== "" ? { keyword } : {}),
      ...(cursor !== null ? { cursor } : {}),
    };
    requestCharts(this.fetchCharts, baseUrl, query)
      .then((answer) => {
        const page = readChartPage(answer);
        if (page === null) throw new Error("Not a chart page.");
        return page;
      })
      .then(
        (page) => {
          if (generation !== this.generation) return;
          this.setState((state) => ({
            ...state,
            charts: withoutDuplicates(append ? state.charts : [], page.charts),
            nextCursor: page.nextCursor,
            loading: false,
          }));
        },
        () => {
          if (generation !== this.generation) return;
          // A failed further page keeps the list so that scrolling can ask again.
          this.setState((state) =>
            append ? { ...state, loading: false } : { ...state, charts: [], nextCursor: null, loading: false },
          );
        },
      );
  }
}

// The page's charts that are not listed yet, appended in page order.
function withoutDuplicates(listed: readonly ChartRecord[], page: readonly ChartRecord[]): ChartRecord[] {
  const seen = new Set(listed.map((chart) => chart.chart_key));
  const next = [...listed];
  for (const chart of page) {
    if (seen.has(chart.chart_key)) continue;
    seen.add(chart.chart_key);
    next.push(chart);
  }
  return next;
}
