// Canned room states for development: every screen of both room modes, shown without a server
// (launch parameter `scenario`). Each scenario builds its room from the moment it is shown, so
// that countdowns and round phases read as intended whenever it is opened.
import type { UnresolvedDialogRecord } from "../capture/autoSubmit";
import type { ExpectedKey, ResultSummary, RoomMode, RoomPlayer, RoomStateSnapshot, RoundConfirmation, WinMetric } from "../arena/protocol";
import type { ScreenStatus } from "../arena/match/viewModel";
import { closeReasonText } from "../arena/roomSessionTexts";
import { confirmation, lobbySnapshot, player } from "../arena/testSnapshots";
import type { MockScenarioState } from "./mockScenario";

export interface ScenarioBuild {
  // A settings record as `SettingsStore.replaceAll` takes it.
  settings: Record<string, unknown>;
  room: MockScenarioState;
  // A window-wide unresolved-result dialog shown over the room, as the watcher bridge would.
  unresolvedDialog?: UnresolvedDialogRecord;
}

export interface VisualScenario {
  id: string;
  label: string;
  mode: RoomMode;
  // What the room view shows: a screen status, or the room-closed panel.
  expected: ScreenStatus | "ROOM_CLOSED";
  build(nowMs: number): ScenarioBuild;
}

const SELF_ID = "dev-self";
const API_BASE_URL = "http://127.0.0.1:8787";

const iso = (ms: number) => new Date(ms).toISOString();

function member(id: string, name: string, role: "HOST" | "GUEST", ready: boolean, joinedAtMs: number): RoomPlayer {
  return { ...player(id, role), display_name: name, ready: role === "HOST" || ready, joined_at: iso(joinedAtMs) };
}

function settingsFor(name: string): Record<string, unknown> {
  return {
    apiBaseUrl: API_BASE_URL,
    playerId: SELF_ID,
    displayName: name,
    source: "inf_daken_counter",
    sourceDirectories: { dakenDirectory: "C:\\inf_daken_counter", notebookDirectory: "" },
    voiceVolume: 80,
    voiceMuted: true,
  };
}

interface Cast {
  self: "HOST" | "GUEST";
  selfReady: boolean;
  // Display names of the members other than the local player, in order.
  others: string[];
  othersReady: boolean;
}

const SELF_NAME = "KAZE";

function members(cast: Cast, nowMs: number): RoomPlayer[] {
  const joined = nowMs - 4 * 60_000;
  const self = member(SELF_ID, SELF_NAME, cast.self, cast.selfReady, joined);
  const others = cast.others.map((name, i) =>
    member(`dev-p${i + 2}`, name, cast.self === "GUEST" && i === 0 ? "HOST" : "GUEST", cast.othersReady, joined + (i + 1) * 1000),
  );
  return cast.self === "HOST" ? [self, ...others] : [others[0]!, self, ...others.slice(1)];
}

const SONGS: Array<{ key: ExpectedKey; title: string; level: number }> = [
  { key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "stargaze" }, title: "Stargaze", level: 12 },
  { key: { play_style: "SP", difficulty: "HYPER", title_search_key: "neon tide" }, title: "Neon Tide", level: 10 },
  { key: { play_style: "SP", difficulty: "LEGGENDARIA", title_search_key: "iron bloom" }, title: "Iron Bloom", level: 12 },
  { key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: "paper comet" }, title: "Paper Comet", level: 11 },
];

const pickKey = (key: ExpectedKey) => `${key.play_style}::${key.difficulty}::${key.title_search_key}`;

interface RoomShape {
  mode: RoomMode;
  metric: WinMetric;
  cast: Cast;
}

function baseRoom(shape: RoomShape, nowMs: number, overrides: Partial<RoomStateSnapshot>): RoomStateSnapshot {
  const players = members(shape.cast, nowMs);
  const host = players.find((p) => p.role === "HOST")!;
  return lobbySnapshot({
    room_id: `dev-${shape.mode.toLowerCase()}-room`,
    host_player_id: host.player_id,
    players,
    settings: {
      visibility: "PUBLIC",
      join_code: null,
      mode: shape.mode,
      win_metric: shape.metric,
      play_style: "SP",
      level_filter: "LV12",
      room_comment: shape.mode === "BPL" ? "" : "Friday night arena",
      max_players: shape.mode === "BPL" ? 2 : 4,
    },
    created_at: iso(nowMs - 12 * 60_000),
    ...overrides,
  });
}

function roomState(snapshot: RoomStateSnapshot, extra: Partial<MockScenarioState> = {}): MockScenarioState {
  return {
    roomId: snapshot.room_id,
    joinCode: snapshot.settings.join_code,
    connectionStatus: snapshot.room_state === "CLOSED" ? "CLOSED" : "CONNECTED",
    connectionDetail: `Connected to ${snapshot.room_state}.`,
    snapshot,
    resultReady: null,
    roundConfirmations: {},
    endedRoundIndices: [],
    ...extra,
  };
}

// Every member's metric in a round, better for the earlier members (or as given).
function metricFor(metric: WinMetric, rank: number): number {
  return metric === "SCORE" ? 3100 - rank * 87 : 4 + rank * 3;
}

function played(roundIndex: number, playerId: string, value: number, atMs: number): RoundConfirmation {
  return { ...confirmation(roundIndex, playerId, value), submitted_at: iso(atMs) };
}

function pickedRoom(players: RoomPlayer[], nowMs: number, count = players.length) {
  return players.slice(0, count).map((p, i) => ({
    player_id: p.player_id,
    pick_chart_key: pickKey(SONGS[i % SONGS.length]!.key),
    accepted_at: iso(nowMs - 60_000 + i * 1000),
  }));
}

// A match in progress at round `roundIndex`, started `roundAgeMs` ago (negative: still ahead),
// every earlier round played by all and ended.
function matchInPlay(shape: RoomShape, nowMs: number, roundIndex: number, roundAgeMs: number) {
  const players = members(shape.cast, nowMs);
  const rounds = shape.mode === "BPL" ? 3 : players.length;
  const roundStart = nowMs - roundAgeMs;
  const frozen = Array.from({ length: rounds }, (_, i) => ({
    round_index: i,
    expected_key: SONGS[i % SONGS.length]!.key,
    display: { title: SONGS[i % SONGS.length]!.title, level: SONGS[i % SONGS.length]!.level },
    started_at: i < roundIndex ? iso(roundStart - (roundIndex - i) * 5 * 60_000) : i === roundIndex ? iso(roundStart) : null,
    soft_ttl_seconds: 180,
  }));
  const roundConfirmations: Record<number, RoundConfirmation[]> = {};
  const endedRoundIndices: number[] = [];
  for (let i = 0; i < roundIndex; i += 1) {
    // The winner moves from round to round so that the history shows more than one name.
    roundConfirmations[i] = players.map((p, slot) =>
      played(i, p.player_id, metricFor(shape.metric, (slot + i) % players.length), roundStart - 60_000),
    );
    endedRoundIndices.push(i);
  }
  // Part of the current round is already decided once it is being played.
  const confirmed = roundAgeMs > 60_000 ? [played(roundIndex, players[1]!.player_id, metricFor(shape.metric, 1), nowMs - 20_000)] : [];
  const snapshot = baseRoom(shape, nowMs, {
    room_state: "PLAYING",
    players,
    picks: pickedRoom(players, roundStart - roundIndex * 5 * 60_000, shape.mode === "BPL" ? 2 : players.length),
    frozen_rounds: frozen,
    current_round: {
      round_index: roundIndex,
      expected_key: frozen[roundIndex]!.expected_key,
      round_started_at: iso(roundStart),
      soft_ttl_seconds: 180,
      confirmed,
    },
    timers: { ready_check_deadline: null, picking_deadline: null, match_deadline: iso(nowMs + 18 * 60_000), result_deadline: null },
  });
  return { snapshot, roundConfirmations, endedRoundIndices };
}

function summary(shape: RoomShape, players: RoomPlayer[], totals: number[], winners: string[], nowMs: number): ResultSummary {
  return {
    summary: {
      mode: shape.mode,
      win_metric: shape.metric,
      total_rounds: shape.mode === "BPL" ? 3 : players.length,
      completed_rounds: shape.mode === "BPL" ? 3 : players.length,
      winner_player_ids: winners,
      is_draw: winners.length === 0,
      is_rated: true,
      rated_block_reason: null,
      rating_before: 1500,
      rating_after: 1512,
      rating_delta: 12,
    },
    per_player: {
      players: players.map((p, i) => ({
        player_id: p.player_id,
        display_name: p.display_name,
        total_points: totals[i] ?? 0,
        total_ex_score: shape.metric === "SCORE" ? 9000 - i * 150 : null,
        round_wins: shape.mode === "BPL" ? (totals[i] ?? 0) : null,
        last_confirmed_at: iso(nowMs - 90_000),
      })),
    },
    per_round: { rounds: [] },
  };
}

// The match over, all rounds played (room RESULT) with the server's summary.
function finishedMatch(shape: RoomShape, nowMs: number, totals: number[], winnersBySlot: number[]) {
  const rounds = shape.mode === "BPL" ? 3 : shape.cast.others.length + 1;
  const { snapshot, roundConfirmations, endedRoundIndices } = matchInPlay(shape, nowMs, rounds - 1, 6 * 60_000);
  const players = snapshot.players;
  const last = rounds - 1;
  roundConfirmations[last] = players.map((p, slot) => played(last, p.player_id, metricFor(shape.metric, slot), nowMs - 90_000));
  endedRoundIndices.push(last);
  const finished: RoomStateSnapshot = {
    ...snapshot,
    room_state: "RESULT",
    current_round: null,
    result_ready: true,
    timers: { ...snapshot.timers, result_deadline: iso(nowMs + 60_000) },
  };
  const winners = winnersBySlot.map((slot) => players[slot]!.player_id);
  return roomState(finished, {
    resultReady: summary(shape, players, totals, winners, nowMs),
    roundConfirmations,
    endedRoundIndices,
  });
}

const ARENA_HOST: Cast = { self: "HOST", selfReady: true, others: ["RIN", "SORA", "MIKU"], othersReady: true };
const ARENA: RoomShape = { mode: "ARENA", metric: "SCORE", cast: ARENA_HOST };
const BPL: RoomShape = { mode: "BPL", metric: "SCORE", cast: { self: "HOST", selfReady: true, others: ["RIN"], othersReady: true } };

function lobbyScenario(id: string, label: string, shape: RoomShape, cast: Cast): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: "WAITING",
    build: (nowMs) => {
      const snapshot = baseRoom({ ...shape, cast }, nowMs, {
        timers: { ready_check_deadline: iso(nowMs + 95_000), picking_deadline: null, match_deadline: null, result_deadline: null },
      });
      return { settings: settingsFor(SELF_NAME), room: roomState(snapshot) };
    },
  };
}

function selectingScenario(id: string, label: string, shape: RoomShape, picks: (players: RoomPlayer[]) => RoomPlayer[]): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: "SELECTING",
    build: (nowMs) => {
      const players = members(shape.cast, nowMs);
      const pickers = picks(players);
      const snapshot = baseRoom(shape, nowMs, {
        room_state: "PICKING",
        players,
        picks: pickers.map((p, i) => ({
          player_id: p.player_id,
          pick_chart_key: pickKey(SONGS[i % SONGS.length]!.key),
          accepted_at: iso(nowMs - 20_000 + i * 1000),
        })),
        timers: { ready_check_deadline: null, picking_deadline: iso(nowMs + 72_000), match_deadline: null, result_deadline: null },
      });
      return { settings: settingsFor(SELF_NAME), room: roomState(snapshot) };
    },
  };
}

function playingScenario(id: string, label: string, shape: RoomShape, roundIndex: number, roundAgeMs: number): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: "PLAYING",
    build: (nowMs) => {
      const { snapshot, roundConfirmations, endedRoundIndices } = matchInPlay(shape, nowMs, roundIndex, roundAgeMs);
      return { settings: settingsFor(SELF_NAME), room: roomState(snapshot, { roundConfirmations, endedRoundIndices }) };
    },
  };
}

// Between rounds: round `roundIndex` starts a few seconds from now, the one before has its results.
function resultScenario(id: string, label: string, shape: RoomShape, roundIndex: number): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: "RESULT",
    build: (nowMs) => {
      const { snapshot, roundConfirmations, endedRoundIndices } = matchInPlay(shape, nowMs, roundIndex, -8_000);
      return { settings: settingsFor(SELF_NAME), room: roomState(snapshot, { roundConfirmations, endedRoundIndices }) };
    },
  };
}

function closedScenario(id: string, label: string, shape: RoomShape, reason: string): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: "ROOM_CLOSED",
    build: (nowMs) => {
      const { snapshot, roundConfirmations, endedRoundIndices } = matchInPlay(shape, nowMs, 1, 2 * 60_000);
      const closed: RoomStateSnapshot = { ...snapshot, room_state: "CLOSED", closed_at: iso(nowMs - 5_000), close_reason: reason };
      return {
        settings: settingsFor(SELF_NAME),
        room: { ...roomState(closed, { roundConfirmations, endedRoundIndices }), connectionDetail: closeReasonText(reason).description },
      };
    },
  };
}

// A playing room with a window-wide dialog over it.
function dialogScenario(
  id: string,
  label: string,
  shape: RoomShape,
  dialog: Pick<ScenarioBuild, "unresolvedDialog"> & { errorDialog?: MockScenarioState["errorDialog"]; closedLocally?: boolean },
): VisualScenario {
  return {
    id,
    label,
    mode: shape.mode,
    expected: dialog.closedLocally ? "ROOM_CLOSED" : "PLAYING",
    build: (nowMs) => {
      const match = matchInPlay(shape, nowMs, 0, 100_000);
      // A room whose state the server lost is closed on this side and kept for its partial results.
      const snapshot: RoomStateSnapshot = dialog.closedLocally
        ? { ...match.snapshot, room_state: "CLOSED", close_reason: "FORCE_CLOSED", closed_at: iso(nowMs - 3_000) }
        : match.snapshot;
      const { roundConfirmations, endedRoundIndices } = match;
      return {
        settings: settingsFor(SELF_NAME),
        room: {
          ...roomState(snapshot, { roundConfirmations, endedRoundIndices, errorDialog: dialog.errorDialog ?? null }),
          ...(dialog.closedLocally ? { connectionDetail: "Room state lost." } : {}),
        },
        unresolvedDialog: dialog.unresolvedDialog,
      };
    },
  };
}

const NOTEBOOK_CHART = {
  title: "Stargaze",
  titleSearchKey: "stargaze",
  playStyle: "SP" as const,
  difficulty: "ANOTHER",
  metricLabel: "EXSCORE" as const,
  metricValue: 2841,
};

const ALIAS_DIALOG: UnresolvedDialogRecord = {
  id: "dev-unresolved-alias",
  source: "inf-notebook",
  originLabel: "inf-notebook",
  kind: "unresolved_alias",
  expectedTarget: NOTEBOOK_CHART,
  parsedResult: { ...NOTEBOOK_CHART, title: "Stargaze (Remix)", titleSearchKey: "stargaze remix" },
  mismatchReason: "不一致: 曲名",
  forcePayload: {
    roundIndex: 0,
    expectedKey: SONGS[0]!.key,
    expectedTarget: NOTEBOOK_CHART,
    parsedResult: { ...NOTEBOOK_CHART, title: "Stargaze (Remix)", titleSearchKey: "stargaze remix" },
    mismatchReason: "不一致: 曲名",
    source: "inf-notebook",
    sourceMeta: {
      timestamp: "2026-12-15T10:05:00.000Z",
      difficulty: "ANOTHER",
      title: "Stargaze (Remix)",
      titleSearchKey: "stargaze remix",
      score: 2841,
      misscount: 7,
      filePath: "D:\\inf-notebook\\export\\recent.json",
    },
  },
};

export const VISUAL_SCENARIOS: readonly VisualScenario[] = [
  lobbyScenario("arena-lobby-host", "ARENA lobby (host, guests ready)", ARENA, ARENA_HOST),
  lobbyScenario("arena-lobby-host-waiting", "ARENA lobby (host, a guest not ready)", ARENA, {
    ...ARENA_HOST,
    others: ["RIN", "SORA"],
    othersReady: false,
  }),
  lobbyScenario("arena-lobby-guest", "ARENA lobby (guest, not ready)", ARENA, {
    self: "GUEST",
    selfReady: false,
    others: ["RIN", "SORA"],
    othersReady: false,
  }),
  lobbyScenario("arena-lobby-guest-ready", "ARENA lobby (guest, ready)", ARENA, {
    self: "GUEST",
    selfReady: true,
    others: ["RIN", "SORA"],
    othersReady: true,
  }),
  selectingScenario("arena-selecting", "ARENA selecting (picking)", ARENA, (players) => players.slice(1, 3)),
  selectingScenario("arena-selecting-picked", "ARENA selecting (own pick made)", ARENA, (players) => players.slice(0, 2)),
  playingScenario("arena-music-select", "ARENA round 2, MUSIC SELECT", ARENA, 1, 12_000),
  playingScenario("arena-play-start", "ARENA round 2, PLAY START", ARENA, 1, 50_000),
  playingScenario("arena-in-play", "ARENA round 2, IN PLAY", ARENA, 1, 130_000),
  playingScenario("arena-force-advance", "ARENA round 2, past 295 s (force finalize)", ARENA, 1, 300_000),
  resultScenario("arena-result", "ARENA results of round 2", ARENA, 2),
  {
    id: "arena-final",
    label: "ARENA final standings",
    mode: "ARENA",
    expected: "CLOSED",
    build: (nowMs) => ({ settings: settingsFor(SELF_NAME), room: finishedMatch(ARENA, nowMs, [6, 4, 4, 2], [0]) }),
  },
  closedScenario("arena-closed", "ARENA room closed", ARENA, "HOST_DISCONNECTED"),
  dialogScenario("arena-room-error", "ARENA room error dialog", ARENA, {
    errorDialog: {
      title: "Source unavailable",
      description: "today_update.xml could not be read. Use TECH skip if this round cannot be auto-submitted.",
      code: "SOURCE_UNAVAILABLE",
      blocking: true,
    },
  }),
  dialogScenario("arena-unresolved-alias", "ARENA unresolved result (chart mismatch)", ARENA, { unresolvedDialog: ALIAS_DIALOG }),
  dialogScenario("arena-unresolved-partial", "ARENA unresolved result (partial)", ARENA, {
    unresolvedDialog: { id: "dev-partial", source: "inf-notebook", originLabel: "inf-notebook", kind: "resolved_partial", chart: { ...NOTEBOOK_CHART, metricValue: null } },
  }),
  dialogScenario("arena-unresolved-ambiguous", "ARENA unresolved result (ambiguous)", ARENA, {
    unresolvedDialog: {
      id: "dev-ambiguous",
      source: "inf-notebook",
      originLabel: "inf-notebook",
      kind: "ambiguous_recent",
      chart: NOTEBOOK_CHART,
      candidateCount: 3,
      errorCode: "NB-AMBIGUOUS-RECENT",
    },
  }),
  lobbyScenario("bpl-lobby-host", "BPL lobby (host, guest ready)", BPL, BPL.cast),
  lobbyScenario("bpl-lobby-guest", "BPL lobby (guest, not ready)", BPL, { self: "GUEST", selfReady: false, others: ["RIN"], othersReady: false }),
  lobbyScenario("bpl-lobby-guest-ready", "BPL lobby (guest, ready)", BPL, { self: "GUEST", selfReady: true, others: ["RIN"], othersReady: true }),
  selectingScenario("bpl-selecting", "BPL selecting (stage 1 to pick)", BPL, () => []),
  selectingScenario("bpl-selecting-picked", "BPL selecting (stage 1 picked)", BPL, (players) => players.slice(0, 1)),
  playingScenario("bpl-music-select", "BPL stage 1, MUSIC SELECT", BPL, 0, 12_000),
  playingScenario("bpl-play-start", "BPL stage 2, PLAY START", { ...BPL, metric: "MISSCOUNT" }, 1, 50_000),
  playingScenario("bpl-in-play", "BPL stage 2, IN PLAY", BPL, 1, 130_000),
  playingScenario("bpl-force-advance", "BPL stage 2, past 295 s (force finalize)", BPL, 1, 300_000),
  resultScenario("bpl-result", "BPL results of stage 1", BPL, 1),
  {
    id: "bpl-final-win",
    label: "BPL final (win)",
    mode: "BPL",
    expected: "CLOSED",
    build: (nowMs) => ({ settings: settingsFor(SELF_NAME), room: finishedMatch(BPL, nowMs, [2, 1], [0]) }),
  },
  {
    id: "bpl-final-draw",
    label: "BPL final (draw)",
    mode: "BPL",
    expected: "CLOSED",
    build: (nowMs) => ({ settings: settingsFor(SELF_NAME), room: finishedMatch({ ...BPL, metric: "MISSCOUNT" }, nowMs, [2, 2], []) }),
  },
  closedScenario("bpl-closed", "BPL room closed", BPL, "HOST_ABORTED"),
  dialogScenario("bpl-room-state-lost", "BPL room state lost dialog", BPL, {
    errorDialog: {
      title: "Room state lost",
      description: "The room could not be recovered. The room has been closed locally. Review the latest saved snapshot for partial results.",
      code: "ROOM_STATE_LOST",
      blocking: true,
    },
    closedLocally: true,
  }),
];

export function findVisualScenario(id: string | null): VisualScenario | null {
  if (id === null) return null;
  return VISUAL_SCENARIOS.find((scenario) => scenario.id === id) ?? null;
}
