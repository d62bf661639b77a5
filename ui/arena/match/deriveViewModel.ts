// Assembles the record both room screens render from the session state, the saved player id, the
// clock and the room view's own chart knowledge. Pure: the same inputs give an equal model.
import type { RoomStateSnapshot } from "../protocol";
import { canForceFinalize, canRemake, canSkip, leaveDisabled, playerRoundStatus } from "./availability";
import type { ChartSources } from "./chartResolution";
import { bplTurnPlayerId } from "./chartSearchStore";
import { arenaSlotPicks, bplStages, bplTurn, roundDisplayEntries } from "./displayEntries";
import { arenaDurationText, arenaFinalRows, bplFinal, perPlayerTotals } from "./finalResults";
import { arenaHistory, bplHistory } from "./history";
import { battleModeLabel, closeReasonLabel, metricLabel, roomName, stageOrdinal } from "./labels";
import { findMember, localIsHost, resolveSelfId, slotMember, slotMembers } from "./players";
import { primaryControl } from "./readiness";
import { arenaResultCards, bplResultSides, resultPhaseRow, shownRoundNumber, songOfRow } from "./resultPhase";
import { roundResults, type RoundResultRow } from "./roundResults";
import {
  inResultPhase,
  lobbyTimerSeconds,
  pickingTimerSeconds,
  resultTimerSeconds,
  roundTimeline,
  screenStatus,
} from "./timeline";
import type {
  ArenaModel,
  ArenaSlot,
  BplModel,
  BplSlot,
  HeaderModel,
  PlayerRoundCard,
  RoomViewInputs,
  RoomViewModel,
  RoundTimeline,
  ScreenStatus,
  SlotMember,
} from "./viewModel";

export const BPL_PROGRESS_SEGMENTS = 10;
export const BPL_PROGRESS_FULL_S = 120;

// The part of the derivation both modes share.
interface Common {
  room: RoomStateSnapshot;
  inputs: RoomViewInputs;
  selfId: string;
  status: ScreenStatus;
  members: Array<SlotMember | null>;
  rows: RoundResultRow[];
  entries: ReturnType<typeof roundDisplayEntries>;
  sources: ChartSources;
  phaseRow: RoundResultRow | null;
  roundNumber: number;
}

function header(room: RoomStateSnapshot, nowMs: number): HeaderModel {
  const settings = room.settings;
  return {
    roomId: room.room_id,
    joinCode: settings.join_code ? settings.join_code : null,
    isPrivate: settings.visibility === "PRIVATE",
    roomName: roomName(settings),
    battleModeLabel: battleModeLabel(settings),
    memberCount: room.players.length,
    maxPlayers: settings.max_players,
    lobbyTimerSeconds: lobbyTimerSeconds(room, nowMs),
    pickingTimerSeconds: pickingTimerSeconds(room, nowMs, 0),
    metricLabel: metricLabel(settings.win_metric),
  };
}

function roundCard(common: Common, member: SlotMember): PlayerRoundCard {
  const { status, metricValue } = playerRoundStatus(common.room, member.playerId);
  return {
    member,
    status,
    metricValue,
    canSkip: member.isSelf && status === "UNCONFIRMED" && canSkip(common.room, common.selfId),
  };
}

function seated(members: ReadonlyArray<SlotMember | null>): SlotMember[] {
  return members.flatMap((member) => (member ? [member] : []));
}

function arenaModel(common: Common, timeline: RoundTimeline): ArenaModel {
  const { room, inputs, status, members, rows, entries, phaseRow, roundNumber } = common;
  const settings = room.settings;
  const picks = arenaSlotPicks(room, members, entries, common.sources);
  const slots: ArenaSlot[] = members.map((member, index) => ({
    number: index + 1,
    kind: member ? "MEMBER" : index < settings.max_players ? "OPEN" : "BEYOND",
    member,
    pick: picks[index] ?? null,
  }));

  let playing: ArenaModel["playing"] = null;
  if (status === "PLAYING") {
    // Round n's chart sits in slot n; past the last slot, or in an empty one, the first slot stands in.
    const own = slots[roundNumber - 1];
    const shown = own && (own.pick || own.member) ? own : slots[0]!;
    playing = {
      timeline,
      song: shown.pick,
      selectedBy: shown.member?.displayName ?? "",
      roundNumber,
      cards: seated(members).map((member) => roundCard(common, member)),
    };
  }

  const result: ArenaModel["result"] =
    status === "RESULT" && phaseRow
      ? {
          roundNumber,
          song: songOfRow(phaseRow, entries, settings.play_style),
          resultTimerSeconds: resultTimerSeconds(room, inputs.nowMs),
          cards: arenaResultCards(phaseRow, seated(members), settings.win_metric),
        }
      : null;

  let final: ArenaModel["final"] = null;
  if (status === "CLOSED") {
    const totals = perPlayerTotals(inputs.session.resultReady, room, rows);
    final = {
      closeReason: closeReasonLabel(room.close_reason),
      durationText: arenaDurationText(room, totals, inputs.nowMs),
      rows: arenaFinalRows(totals, seated(members)),
    };
  }

  return {
    slots,
    history: arenaHistory(rows, members),
    matchInfo: [
      { label: "Mode", value: settings.mode },
      { label: "Scoring", value: metricLabel(settings.win_metric) },
      { label: "Players", value: `${room.players.length} / ${settings.max_players}` },
      { label: "Visibility", value: settings.visibility },
    ],
    regulationRounds: settings.max_players,
    totalRounds: room.frozen_rounds.length > 0 ? room.frozen_rounds.length : room.players.length,
    playing,
    result,
    final,
  };
}

export function litSegments(playTimeSeconds: number): number {
  let lit = 0;
  for (let k = 0; k < BPL_PROGRESS_SEGMENTS; k++) {
    if (k < (playTimeSeconds / BPL_PROGRESS_FULL_S) * BPL_PROGRESS_SEGMENTS) lit++;
  }
  return lit;
}

// Matches the count-down sound cues: the sync beeps before 45 s and "Ready... GO!" before 55 s.
export function syncIndicator(playTimeSeconds: number): "TIME_SYNC_BEEP" | "READY_GO" | null {
  if (playTimeSeconds >= 35 && playTimeSeconds < 45) return "TIME_SYNC_BEEP";
  if (playTimeSeconds >= 52 && playTimeSeconds < 55) return "READY_GO";
  return null;
}

function bplModel(common: Common, timeline: RoundTimeline): BplModel {
  const { room, inputs, status, members, rows, entries, phaseRow, roundNumber } = common;
  const settings = room.settings;
  const slot = (index: 0 | 1): BplSlot => {
    const member = members[index] ?? null;
    return { number: index === 0 ? 1 : 2, member, name: member ? member.displayName : index === 0 ? "HOST" : "GUEST" };
  };
  const slots: [BplSlot, BplSlot] = [slot(0), slot(1)];
  const shownRound = inResultPhase(room, inputs.nowMs) ? room.current_round!.round_index - 1 : null;
  const stages = bplStages(room, members, entries, inputs.session.endedRoundIndices, shownRound, common.sources);

  const playing: BplModel["playing"] =
    status === "PLAYING"
      ? {
          timeline,
          roundNumber,
          stageOrdinal: stageOrdinal(roundNumber),
          litSegments: litSegments(timeline.playTimeSeconds),
          stage: stages[roundNumber - 1] ?? stages[2],
          syncIndicator: syncIndicator(timeline.playTimeSeconds),
          cards: [
            slots[0].member ? roundCard(common, slots[0].member) : null,
            slots[1].member ? roundCard(common, slots[1].member) : null,
          ],
        }
      : null;

  const result: BplModel["result"] =
    status === "RESULT" && phaseRow
      ? {
          roundNumber,
          stage: songOfRow(phaseRow, entries, settings.play_style),
          resultTimerSeconds: resultTimerSeconds(room, inputs.nowMs),
          sides: bplResultSides(phaseRow, slots, rows, settings.win_metric),
        }
      : null;

  let final: BplModel["final"] = null;
  if (status === "CLOSED") {
    const settled = bplFinal(inputs.session.resultReady, slots, rows, room);
    final = { closeReason: closeReasonLabel(room.close_reason), winningName: settled.winningName, sides: settled.sides };
  }

  const turnPlayerId = bplTurnPlayerId(room);
  const waitingForRival = turnPlayerId !== null && turnPlayerId !== common.selfId && slots.some((s) => s.member?.isSelf === true);
  return { slots, turn: bplTurn(room), waitingForRival, stages, history: bplHistory(rows, members), playing, result, final };
}

export function deriveRoomViewModel(inputs: RoomViewInputs): RoomViewModel | null {
  const { session, nowMs } = inputs;
  const room = session.snapshot;
  if (room === null) return null;
  const selfId = resolveSelfId(session.connectionPlayerId, inputs.settingsPlayerId);
  const rows = roundResults({
    room,
    resultReady: session.resultReady,
    roundConfirmations: session.roundConfirmations,
    endedRoundIndices: session.endedRoundIndices,
    expectedCharts: inputs.expectedCharts,
  });
  const status = screenStatus(room, nowMs, (roundIndex) => rows.some((row) => row.roundIndex === roundIndex));
  const selfPlayer = findMember(room, selfId);
  const common: Common = {
    room,
    inputs,
    selfId,
    status,
    members: slotMembers(room, selfId),
    rows,
    entries: roundDisplayEntries(room, session.endedRoundIndices, inputs.expectedCharts),
    sources: {
      searchResults: inputs.searchResults,
      pickCharts: inputs.pickCharts,
      pendingPick: inputs.pendingPick,
      cutInChart: inputs.cutInChart,
    },
    phaseRow: resultPhaseRow(room, rows, nowMs),
    roundNumber: shownRoundNumber(room, rows, nowMs),
  };
  const timeline = roundTimeline(room, nowMs);
  const isArena = room.settings.mode !== "BPL";
  return {
    room,
    mode: room.settings.mode,
    status,
    roomClosed: room.room_state === "CLOSED",
    self: selfPlayer ? slotMember(room, selfPlayer, selfId) : null,
    isHost: localIsHost(room, selfId),
    playStyle: room.settings.play_style,
    header: header(room, nowMs),
    primary: primaryControl(room, selfId),
    leaveDisabled: leaveDisabled(room),
    canForceFinalize: canForceFinalize(room, selfId, nowMs),
    canRemake: canRemake(room, selfId),
    currentRoundIndex: room.current_round?.round_index ?? null,
    systemLog: isArena ? inputs.systemLog : [],
    arena: isArena ? arenaModel(common, timeline) : null,
    bpl: isArena ? null : bplModel(common, timeline),
  };
}

