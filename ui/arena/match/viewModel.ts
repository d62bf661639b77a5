// What a room screen shows, as one plain record derived from the session state, the saved
// settings, the clock and the chart look-ups (deriveRoomViewModel in ./deriveViewModel). The ARENA
// and BPL screens only render it and report input; every rule lives on this side of the seam.
import type { ReadableStore } from "../../base/store/observableStore";
import type { ChartRecord, PlayStyle, RoomMode, RoomStateSnapshot } from "../protocol";
import type { RoomSessionState } from "../roomSessionState";

export type ScreenStatus = "WAITING" | "SELECTING" | "PLAYING" | "RESULT" | "CLOSED";
export type RoundPhase = "MUSIC_SELECT" | "PLAY_START" | "IN_PLAY";
export type DifficultyLetter = "B" | "N" | "H" | "A" | "L" | "-";
export type PlayerRoundStatus = "PLAYED" | "SKIPPED" | "TIMEOUT" | "UNCONFIRMED";
export type BplOutcome = "WINNER" | "DRAW" | "LOSER";

// Chart look-up maps: a stored null means the server was asked and knew nothing.
export type ChartLookupMap = ReadonlyMap<string, ChartRecord | null>;

export interface ArenaLogEntry {
  id: string; // "arena-log-{n}"
  text: string;
  tone: "default" | "accent";
}

// Everything the derivation reads. The stateful parts of the room view (clock, look-ups, chart
// search, cut-in, system log) are kept by their own small services and passed in here.
export interface RoomViewInputs {
  session: Pick<
    RoomSessionState,
    | "snapshot"
    | "resultReady"
    | "roundConfirmations"
    | "endedRoundIndices"
    | "connectionPlayerId"
    | "connectionStatus"
    | "connectionDetail"
  >;
  settingsPlayerId: string;
  nowMs: number;
  expectedCharts: ChartLookupMap; // keyed "{play_style}:{difficulty}:{title_search_key}"
  pickCharts: ChartLookupMap; // keyed by pick_chart_key
  searchResults: readonly ChartRecord[];
  pendingPick: ChartRecord | null;
  cutInChart: ChartRecord | null;
  systemLog: readonly ArenaLogEntry[];
}

export interface SlotMember {
  playerId: string;
  displayName: string;
  isHost: boolean;
  isSelf: boolean;
  ready: boolean; // the shown ready flag: always true for the host
}

// A chart as a card or overlay shows it. level is text because the rules show "?" or "??" when
// it is unknown; difficulty is the full name when known ("ANOTHER"), else the raw value or "-".
export interface ChartDisplay {
  title: string;
  artist: string;
  playStyle: string;
  difficultyLetter: DifficultyLetter;
  difficulty: string;
  level: string;
}

export interface RoundTimeline {
  phase: RoundPhase;
  phaseLabel: "MUSIC SELECT" | "PLAY START" | "IN PLAY";
  countdownSeconds: number;
  playTimeSeconds: number;
}

export interface PlayerRoundCard {
  member: SlotMember;
  status: PlayerRoundStatus;
  metricValue: number | null;
  canSkip: boolean; // the local player's own card while UNCONFIRMED
}

export interface HeaderModel {
  roomId: string;
  joinCode: string | null;
  isPrivate: boolean;
  roomName: string; // ARENA room name rule
  battleModeLabel: string; // "{play_style} / {level label}"
  memberCount: number;
  maxPlayers: number;
  lobbyTimerSeconds: number;
  pickingTimerSeconds: number; // 0 without a deadline (the ARENA header)
  metricLabel: "EX SCORE" | "MISS COUNT";
}

export interface PrimaryControl {
  isHost: boolean;
  selfReady: boolean; // the self player's ready flag, false when the self player is missing
  enabled: boolean;
}

// ---- ARENA ----

export interface ArenaSlot {
  number: number; // 1..4
  kind: "MEMBER" | "OPEN" | "BEYOND"; // OPEN: within capacity, no member; BEYOND: over capacity
  member: SlotMember | null;
  pick: ChartDisplay | null; // after the round display entry replaced it
}

export interface ArenaHistoryEntry {
  roundIndex: number;
  roundNumber: number;
  title: string;
  cells: number[]; // P1..P4: arena points, else metric value, else 0
  winnerSlot: number | null; // 1-based, null on a draw
}

export interface ArenaResultCard {
  member: SlotMember;
  rank: number | null;
  stagePoints: number;
  metricValue: number | null;
  winner: boolean;
}

export interface ArenaFinalRow {
  member: SlotMember;
  rank: number | null;
  ordinal: string; // "1st", "2nd", … or "-"
  totalPoints: number;
  winner: boolean;
}

export interface ArenaModel {
  slots: ArenaSlot[]; // always four
  history: ArenaHistoryEntry[]; // newest first
  matchInfo: Array<{ label: "Mode" | "Scoring" | "Players" | "Visibility"; value: string }>;
  regulationRounds: number; // max_players
  totalRounds: number;
  playing: {
    timeline: RoundTimeline;
    song: ChartDisplay | null;
    selectedBy: string;
    roundNumber: number;
    cards: PlayerRoundCard[];
  } | null;
  result: {
    roundNumber: number;
    song: ChartDisplay | null;
    resultTimerSeconds: number;
    cards: ArenaResultCard[];
  } | null;
  final: {
    closeReason: string;
    durationText: string; // "{h}H {mm}M {ss}S", "{m}M {ss}S" or "-"
    rows: ArenaFinalRow[];
  } | null;
}

// ---- BPL ----

export interface BplSlot {
  number: 1 | 2;
  member: SlotMember | null;
  name: string; // display name, or "HOST" / "GUEST" for an empty slot
}

export interface BplHistoryEntry {
  roundIndex: number;
  roundNumber: number;
  title: string;
  values: [number | null, number | null]; // P1, P2 metric values
  winnerSlot: 1 | 2 | null; // null on a draw
}

export interface BplResultSide {
  slot: BplSlot;
  outcome: BplOutcome;
  stagePoints: number;
  metricValue: number | null;
  runningTotal: number;
}

export interface BplModel {
  slots: [BplSlot, BplSlot];
  turn: 0 | 1 | 2; // accepted picks during PICKING, at most 2; 0 otherwise
  waitingForRival: boolean; // PICKING, the local player is one of the two and it is the other's turn
  stages: [ChartDisplay | null, ChartDisplay | null, ChartDisplay | null]; // item 7, stages 1..3
  history: BplHistoryEntry[]; // newest first
  playing: {
    timeline: RoundTimeline;
    roundNumber: number;
    stageOrdinal: string; // "1st STAGE", "2nd STAGE", "3rd STAGE"
    litSegments: number; // 0..10
    stage: ChartDisplay | null;
    syncIndicator: "TIME_SYNC_BEEP" | "READY_GO" | null;
    cards: [PlayerRoundCard | null, PlayerRoundCard | null];
  } | null;
  result: {
    roundNumber: number;
    stage: ChartDisplay | null;
    resultTimerSeconds: number;
    sides: [BplResultSide, BplResultSide];
  } | null;
  final: {
    closeReason: string;
    winningName: string; // names joined with " / ", or "DRAW"
    sides: Array<{ slot: BplSlot; totalPoints: number; winner: boolean }>;
  } | null;
}

export interface RoomViewModel {
  room: RoomStateSnapshot;
  mode: RoomMode;
  status: ScreenStatus;
  roomClosed: boolean; // room_state CLOSED: the room-closed panel instead of a mode screen
  self: SlotMember | null;
  isHost: boolean;
  playStyle: PlayStyle;
  header: HeaderModel;
  primary: PrimaryControl;
  leaveDisabled: boolean; // PICKING or PLAYING
  canForceFinalize: boolean;
  canRemake: boolean;
  currentRoundIndex: number | null;
  systemLog: readonly ArenaLogEntry[]; // ARENA only, else empty
  arena: ArenaModel | null; // mode ARENA
  bpl: BplModel | null; // mode BPL
}

// The controls of both screens. RoomView implements them on the session store (the rules of
// the primary control, skip, force finalize, remake, the leave rule and the copy action).
export interface RoomActions {
  primary(): void;
  skip(): void;
  forceFinalize(): void;
  remake(): void;
  leave(): void;
  copy(text: string): Promise<boolean>; // true once the clipboard write succeeded
}

// ---- The room view's own state, kept by RoomViewController outside React ----

export interface ChartSearchSong {
  id: string; // chart_key
  title: string;
  artist: string;
  difficultyLetter: DifficultyLetter;
  level: number;
  genre: string | null;
}

// The values handed to the chart search dialog.
export interface ChartSearchView {
  open: boolean; // PICKING and the local player has no accepted pick
  searchText: string;
  selectedDifficulty: Exclude<DifficultyLetter, "-"> | null;
  selectedLevel: number | null;
  timeLeftSeconds: number; // picking timer, 120 without a deadline
  songs: ChartSearchSong[];
  total: number;
  hasMore: boolean;
  loadingMore: boolean; // a request runs and at least one chart is listed
}

export interface ChartSearchActions {
  setSearchText(text: string): void;
  toggleDifficulty(letter: Exclude<DifficultyLetter, "-">): void;
  toggleLevel(level: number): void;
  loadMore(): void;
  choose(songId: string): void;
}

// The track-decided band: shown for 3 s from startedAtMs; a new startedAtMs restarts it.
export interface CutInView {
  title: string; // the chart title, or its display key when blank
  artist: string;
  level: string;
  startedAtMs: number;
}

export interface RoomViewState {
  model: RoomViewModel | null; // null while no room is held
  connectionStatus: RoomSessionState["connectionStatus"];
  connectionDetail: string;
  search: ChartSearchView;
  cutIn: CutInView | null;
  leaveConfirmOpen: boolean; // the host's LeaveRoomConfirm
  // A room the rules could not derive a view of; the room view raises it while drawing so that the
  // frame's error boundary offers the way out, and the session store is never disturbed by it.
  failure: Error | null;
}

// What the room view binds to: an observable state plus every control of the screens, panels and
// dialogs. leave() applies the leave rule (the host gets the confirmation, a guest leaves at once);
// confirmLeave()/cancelLeave() answer the confirmation; closeRoom() is the room-closed panel's OK.
export interface RoomViewControllerApi extends RoomActions, ChartSearchActions, ReadableStore<RoomViewState> {
  confirmLeave(): void;
  cancelLeave(): void;
  closeRoom(): void;
}
