// Room view models for the screens' tests and for looking at the screens by hand. They are
// written out as the rules would derive them; nothing here derives anything.
import type {
  ArenaModel,
  ArenaSlot,
  BplModel,
  BplSlot,
  ChartDisplay,
  ChartSearchView,
  PlayerRoundCard,
  PlayerRoundStatus,
  RoomViewModel,
  RoomViewState,
  RoundPhase,
  RoundTimeline,
  ScreenStatus,
  SlotMember,
} from "../../arena/match/viewModel";
import type { RoomMode, RoomStateSnapshot } from "../../arena/protocol";
import { lobbySnapshot } from "../../arena/testSnapshots";

export const ROOM_ID = "room-7f3a";
export const LONG_ROOM_ID = "4f9c2d1e-8b7a-4c3d-9e2f-1a0b3c5d7e9f"; // 36 characters

export function member(displayName: string, flags: Partial<Omit<SlotMember, "displayName">> = {}): SlotMember {
  const isHost = flags.isHost ?? false;
  return {
    playerId: flags.playerId ?? `p-${displayName.toLowerCase()}`,
    displayName,
    isHost,
    isSelf: flags.isSelf ?? false,
    ready: flags.ready ?? isHost,
  };
}

export function chart(title: string, overrides: Partial<ChartDisplay> = {}): ChartDisplay {
  return {
    title,
    artist: "dj TAKA",
    playStyle: "SP",
    difficultyLetter: "A",
    difficulty: "ANOTHER",
    level: "12",
    ...overrides,
  };
}

const PHASE_LABELS = { MUSIC_SELECT: "MUSIC SELECT", PLAY_START: "PLAY START", IN_PLAY: "IN PLAY" } as const;

export function timeline(phase: RoundPhase, countdownSeconds: number, playTimeSeconds: number): RoundTimeline {
  return { phase, phaseLabel: PHASE_LABELS[phase], countdownSeconds, playTimeSeconds };
}

export function roundCard(
  cardMember: SlotMember,
  status: PlayerRoundStatus = "UNCONFIRMED",
  metricValue: number | null = null,
): PlayerRoundCard {
  return { member: cardMember, status, metricValue, canSkip: cardMember.isSelf && status === "UNCONFIRMED" };
}

const ROOM_STATES: Record<ScreenStatus, RoomStateSnapshot["room_state"]> = {
  WAITING: "LOBBY",
  SELECTING: "PICKING",
  PLAYING: "PLAYING",
  RESULT: "PLAYING",
  CLOSED: "RESULT",
};

interface BaseOptions {
  status?: ScreenStatus;
  members?: SlotMember[];
  roomId?: string;
  joinCode?: string | null;
  isPrivate?: boolean;
  roomComment?: string;
  lobbyTimerSeconds?: number;
  pickingTimerSeconds?: number;
  primaryEnabled?: boolean;
  canForceFinalize?: boolean;
  metric?: "SCORE" | "MISSCOUNT";
  roomClosed?: boolean;
}

function baseModel(mode: RoomMode, options: BaseOptions, maxPlayers: number): RoomViewModel {
  const status = options.status ?? "WAITING";
  const members = options.members ?? [member("KAZE", { isHost: true, isSelf: true }), member("MIO")];
  const self = members.find((entry) => entry.isSelf) ?? null;
  const isHost = self?.isHost ?? false;
  const roomId = options.roomId ?? ROOM_ID;
  const joinCode = options.joinCode ?? null;
  const metric = options.metric ?? "SCORE";
  const room = lobbySnapshot({
    room_id: roomId,
    room_state: options.roomClosed ? "CLOSED" : ROOM_STATES[status],
    settings: {
      visibility: options.isPrivate ? "PRIVATE" : "PUBLIC",
      join_code: joinCode,
      mode,
      win_metric: metric,
      play_style: "SP",
      level_filter: "LV12",
      room_comment: options.roomComment ?? "",
      max_players: maxPlayers,
    },
  });
  return {
    room,
    mode,
    status,
    roomClosed: options.roomClosed ?? false,
    self,
    isHost,
    playStyle: "SP",
    header: {
      roomId,
      joinCode,
      isPrivate: options.isPrivate ?? false,
      roomName: options.roomComment?.trim() || (mode === "BPL" ? "BPL (3 STAGE) SP" : "ARENA SP"),
      battleModeLabel: "SP / Lv12",
      memberCount: members.length,
      maxPlayers,
      lobbyTimerSeconds: options.lobbyTimerSeconds ?? 272,
      pickingTimerSeconds: options.pickingTimerSeconds ?? 95,
      metricLabel: metric === "MISSCOUNT" ? "MISS COUNT" : "EX SCORE",
    },
    primary: { isHost, selfReady: self?.ready ?? false, enabled: options.primaryEnabled ?? status === "WAITING" },
    leaveDisabled: status === "SELECTING" || status === "PLAYING",
    canForceFinalize: options.canForceFinalize ?? false,
    canRemake: status === "CLOSED" && isHost,
    currentRoundIndex: status === "PLAYING" || status === "RESULT" ? 1 : null,
    systemLog: [],
    arena: null,
    bpl: null,
  };
}

export interface ArenaOptions extends BaseOptions {
  maxPlayers?: number;
  picks?: Array<ChartDisplay | null>;
}

export function arenaSlots(members: SlotMember[], maxPlayers: number, picks: Array<ChartDisplay | null> = []): ArenaSlot[] {
  return [1, 2, 3, 4].map((number) => {
    const slotMember = members[number - 1] ?? null;
    const kind = slotMember ? "MEMBER" : number <= maxPlayers ? "OPEN" : "BEYOND";
    return { number, kind, member: slotMember, pick: picks[number - 1] ?? null };
  });
}

// An ARENA room; the overlays for PLAYING, RESULT and CLOSED are filled with a plausible round.
export function arenaModel(options: ArenaOptions = {}): RoomViewModel {
  const maxPlayers = options.maxPlayers ?? 4;
  const model = baseModel("ARENA", options, maxPlayers);
  const members = options.members ?? [member("KAZE", { isHost: true, isSelf: true }), member("MIO")];
  const [first, second] = members;
  const arena: ArenaModel = {
    slots: arenaSlots(members, maxPlayers, options.picks),
    history: [],
    matchInfo: [
      { label: "Mode", value: "ARENA" },
      { label: "Scoring", value: model.header.metricLabel },
      { label: "Players", value: `${members.length} / ${maxPlayers}` },
      { label: "Visibility", value: options.isPrivate ? "PRIVATE" : "PUBLIC" },
    ],
    regulationRounds: maxPlayers,
    totalRounds: members.length,
    playing:
      model.status === "PLAYING"
        ? {
            timeline: timeline("MUSIC_SELECT", 31, 14),
            song: chart("Verflucht"),
            selectedBy: second?.displayName ?? first?.displayName ?? "",
            roundNumber: 2,
            cards: members.map((entry) => roundCard(entry)),
          }
        : null,
    result:
      model.status === "RESULT"
        ? {
            roundNumber: 1,
            song: chart("Almagest", { difficultyLetter: "H", difficulty: "HYPER", level: "11" }),
            resultTimerSeconds: 7,
            cards: members.map((entry, index) => ({
              member: entry,
              rank: index + 1,
              stagePoints: index === 0 ? 2 : index === 1 ? 1 : 0,
              metricValue: 3500 - index * 120,
              winner: index === 0,
            })),
          }
        : null,
    final:
      model.status === "CLOSED"
        ? {
            closeReason: "ALL_ROUNDS_COMPLETED",
            durationText: "12M 04S",
            rows: members.map((entry, index) => ({
              member: entry,
              rank: index + 1,
              ordinal: ["1st", "2nd", "3rd", "4th"][index] ?? "-",
              totalPoints: 6 - index * 2,
              winner: index === 0,
            })),
          }
        : null,
  };
  return { ...model, arena };
}

export interface BplOptions extends BaseOptions {
  turn?: 0 | 1 | 2;
  waitingForRival?: boolean;
  stages?: BplModel["stages"];
}

export function bplSlots(members: SlotMember[]): [BplSlot, BplSlot] {
  const first = members[0] ?? null;
  const second = members[1] ?? null;
  return [
    { number: 1, member: first, name: first?.displayName ?? "HOST" },
    { number: 2, member: second, name: second?.displayName ?? "GUEST" },
  ];
}

export function bplModel(options: BplOptions = {}): RoomViewModel {
  const model = baseModel("BPL", options, 2);
  const members = options.members ?? [member("KAZE", { isHost: true, isSelf: true }), member("MIO")];
  const slots = bplSlots(members);
  const cards: [PlayerRoundCard | null, PlayerRoundCard | null] = [
    slots[0].member ? roundCard(slots[0].member) : null,
    slots[1].member ? roundCard(slots[1].member) : null,
  ];
  const bpl: BplModel = {
    slots,
    turn: options.turn ?? 0,
    waitingForRival: options.waitingForRival ?? false,
    stages: options.stages ?? [null, null, null],
    history: [],
    playing:
      model.status === "PLAYING"
        ? {
            timeline: timeline("MUSIC_SELECT", 21, 24),
            roundNumber: 2,
            stageOrdinal: "2nd STAGE",
            litSegments: 2,
            stage: chart("Elysium", { artist: "Ryu☆", difficultyLetter: "L", difficulty: "LEGGENDARIA" }),
            syncIndicator: null,
            cards,
          }
        : null,
    result:
      model.status === "RESULT"
        ? {
            roundNumber: 1,
            stage: chart("Almagest"),
            resultTimerSeconds: 8,
            sides: [
              { slot: slots[0], outcome: "WINNER", stagePoints: 1, metricValue: 3520, runningTotal: 1 },
              { slot: slots[1], outcome: "LOSER", stagePoints: 0, metricValue: 3411, runningTotal: 0 },
            ],
          }
        : null,
    final:
      model.status === "CLOSED"
        ? {
            closeReason: "ALL_ROUNDS_COMPLETED",
            winningName: slots[0].name,
            sides: [
              { slot: slots[0], totalPoints: 2, winner: true },
              { slot: slots[1], totalPoints: 1, winner: false },
            ],
          }
        : null,
  };
  return { ...model, bpl };
}

// Replaces parts of a model's mode record, keeping the rest.
export function withArena(model: RoomViewModel, patch: Partial<ArenaModel>): RoomViewModel {
  if (!model.arena) throw new Error("not an ARENA model");
  return { ...model, arena: { ...model.arena, ...patch } };
}

export function withBpl(model: RoomViewModel, patch: Partial<BplModel>): RoomViewModel {
  if (!model.bpl) throw new Error("not a BPL model");
  return { ...model, bpl: { ...model.bpl, ...patch } };
}

export function closedSearch(): ChartSearchView {
  return {
    open: false,
    searchText: "",
    selectedDifficulty: null,
    selectedLevel: null,
    timeLeftSeconds: 120,
    songs: [],
    total: 0,
    hasMore: false,
    loadingMore: false,
  };
}

export function initialViewState(overrides: Partial<RoomViewState> = {}): RoomViewState {
  return {
    model: null,
    connectionStatus: "DISCONNECTED",
    connectionDetail: "No active room.",
    search: closedSearch(),
    cutIn: null,
    leaveConfirmOpen: false,
    failure: null,
    ...overrides,
  };
}
