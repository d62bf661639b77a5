import { describe, expect, it } from "vitest";
import type { ResultSummary, RoomStateSnapshot, RoundConfirmation } from "../protocol";
import { confirmation, lobbySnapshot, playingSnapshot, player } from "../testSnapshots";
import { deriveRoomViewModel, litSegments, syncIndicator } from "./deriveViewModel";
import { viewInputs } from "./testInputs";
import type { RoomViewModel } from "./viewModel";

const T0 = Date.parse("2026-12-15T10:05:00.000Z"); // round_started_at of playingSnapshot's current round

function derive(snapshot: RoomStateSnapshot | null, nowMs = T0, overrides: Parameters<typeof viewInputs>[2] = {}): RoomViewModel | null {
  return deriveRoomViewModel(viewInputs(snapshot, nowMs, overrides));
}

function model(snapshot: RoomStateSnapshot, nowMs = T0, overrides: Parameters<typeof viewInputs>[2] = {}): RoomViewModel {
  const derived = derive(snapshot, nowMs, overrides);
  if (!derived) throw new Error("no model");
  return derived;
}

function bpl(snapshot: RoomStateSnapshot): RoomStateSnapshot {
  return { ...snapshot, settings: { ...snapshot.settings, mode: "BPL", max_players: 2 } };
}

// Round 2 (index 1) of a two-round match, starting `secondsAhead` after T0; round 1 is over.
function betweenRounds(secondsAhead: number, players = 2): RoomStateSnapshot {
  const room = playingSnapshot(players, 2);
  return {
    ...room,
    current_round: {
      ...room.current_round!,
      round_started_at: new Date(T0 + secondsAhead * 1000).toISOString(),
      confirmed: [],
    },
  };
}

describe("the room view model", () => {
  it("is null without a room", () => {
    expect(derive(null)).toBeNull();
  });

  it("in the lobby: slots by capacity, header, controls and the log", () => {
    const room = lobbySnapshot({
      settings: { ...lobbySnapshot().settings, max_players: 3, join_code: "", visibility: "PRIVATE", room_comment: " " },
      timers: { ready_check_deadline: "2026-12-15T10:06:00.000Z", picking_deadline: null, match_deadline: null, result_deadline: null },
    });
    const log = [{ id: "arena-log-1", text: "System: P1 がルームを作成しました", tone: "default" as const }];
    const view = model(room, T0, { systemLog: log, session: { connectionPlayerId: "p2" } });
    expect(view.status).toBe("WAITING");
    expect(view.arena!.slots.map((slot) => [slot.number, slot.kind, slot.member?.playerId ?? null])).toEqual([
      [1, "MEMBER", "p1"],
      [2, "MEMBER", "p2"],
      [3, "OPEN", null],
      [4, "BEYOND", null],
    ]);
    expect(view.header).toMatchObject({ joinCode: null, isPrivate: true, roomName: "ARENA SP", lobbyTimerSeconds: 60, pickingTimerSeconds: 0, metricLabel: "EX SCORE" });
    expect(view.self).toMatchObject({ playerId: "p2", isSelf: true, isHost: false });
    expect(view.primary).toEqual({ isHost: false, selfReady: false, enabled: true });
    expect(view.systemLog).toBe(log);
    expect(view.arena!.matchInfo).toEqual([
      { label: "Mode", value: "ARENA" },
      { label: "Scoring", value: "EX SCORE" },
      { label: "Players", value: "2 / 3" },
      { label: "Visibility", value: "PRIVATE" },
    ]);
    expect([view.arena!.regulationRounds, view.arena!.totalRounds]).toEqual([3, 2]);
    expect(view.bpl).toBeNull();
  });

  it("a BPL room has its own model, no ARENA log, and names empty slots", () => {
    const room = bpl(lobbySnapshot({ players: [player("p1", "HOST")] }));
    const view = model(room, T0, { systemLog: [{ id: "arena-log-1", text: "x", tone: "default" }] });
    expect(view.arena).toBeNull();
    expect(view.systemLog).toEqual([]);
    expect(view.bpl!.slots.map((slot) => slot.name)).toEqual(["P1", "GUEST"]);
  });

  it("a CLOSED room is flagged for its own panel", () => {
    const view = model(lobbySnapshot({ room_state: "CLOSED", close_reason: "HOST_ABORTED" }));
    expect([view.roomClosed, view.status, view.leaveDisabled, view.canRemake]).toEqual([true, "CLOSED", false, false]);
  });
});

describe("ARENA playing", () => {
  const room = playingSnapshot(4, 4); // round 4 (index 3) current, p1 and p2 confirmed

  it("shows round 4's chart from slot 4, selected by that slot's member", () => {
    const view = model(room, T0 + 10_000, { session: { endedRoundIndices: [0, 1, 2] } });
    const playing = view.arena!.playing!;
    expect(view.status).toBe("PLAYING");
    expect([playing.roundNumber, playing.song?.title, playing.selectedBy]).toEqual([4, "Song 3", "P4"]);
    expect(playing.timeline).toMatchObject({ phase: "MUSIC_SELECT", countdownSeconds: 35 });
    expect(view.arena!.totalRounds).toBe(4);
  });

  it("falls back to the first member's slot past the last slot", () => {
    const fifth = { ...room, current_round: { ...room.current_round!, round_index: 4 } };
    const playing = model(fifth).arena!.playing!;
    expect([playing.roundNumber, playing.song?.title, playing.selectedBy]).toEqual([5, "Song 0", "P1"]);
  });

  it("offers SKIP only on the local player's own card while unconfirmed", () => {
    const cards = (selfId: string) =>
      model(room, T0, { settingsPlayerId: selfId }).arena!.playing!.cards.map((card) => [card.member.playerId, card.status, card.metricValue, card.canSkip]);
    expect(cards("p3")).toEqual([
      ["p1", "PLAYED", 1800, false],
      ["p2", "PLAYED", 1801, false],
      ["p3", "UNCONFIRMED", null, true],
      ["p4", "UNCONFIRMED", null, false],
    ]);
    expect(cards("p1").every((card) => card[3] === false)).toBe(true);
  });

  it("a first round whose start lies ahead is PLAYING with a countdown above 45", () => {
    const first = playingSnapshot(2, 1);
    const view = model(first, T0 - 5_000);
    expect(view.status).toBe("PLAYING");
    expect(view.arena!.playing!.timeline.countdownSeconds).toBe(50);
  });

  it.each([
    ["host at 295 s of play", "p1", 295, true],
    ["host at 294 s of play", "p1", 294, false],
    ["guest at 400 s of play", "p2", 400, false],
  ])("force finalize: %s -> %s", (_name, selfId, seconds, offered) => {
    const long = { ...room, current_round: { ...room.current_round!, soft_ttl_seconds: 600 } };
    expect(model(long, T0 + seconds * 1000, { settingsPlayerId: selfId }).canForceFinalize).toBe(offered);
  });

  it("force finalize is not offered outside IN PLAY, even at 295 s into the round", () => {
    // A round restarted in the future (between rounds) is in MUSIC SELECT whatever the clock says.
    expect(model(betweenRounds(10), T0).canForceFinalize).toBe(false);
    expect(model(room, T0 + 50_000).canForceFinalize).toBe(false);
  });

  it("leaving is disabled while picking or playing", () => {
    expect(model(room).leaveDisabled).toBe(true);
    expect(model(lobbySnapshot({ room_state: "PICKING" })).leaveDisabled).toBe(true);
    expect(model(lobbySnapshot()).leaveDisabled).toBe(false);
  });
});

describe("between rounds", () => {
  const confirmations: Record<number, RoundConfirmation[]> = { 0: [confirmation(0, "p1", 1500), confirmation(0, "p2", 1600)] };

  it("shows the result of the previous round once it has a row, with its timer", () => {
    const view = model(betweenRounds(8), T0, { session: { roundConfirmations: confirmations, endedRoundIndices: [0] } });
    expect(view.status).toBe("RESULT");
    const result = view.arena!.result!;
    expect([result.roundNumber, result.resultTimerSeconds, result.song?.title]).toEqual([1, 8, "Song 0"]);
    expect(result.cards.map((card) => [card.member.playerId, card.rank, card.stagePoints, card.winner])).toEqual([
      ["p1", 2, 1, false],
      ["p2", 1, 2, true],
    ]);
    expect(view.arena!.history.map((entry) => [entry.roundNumber, entry.cells, entry.winnerSlot])).toEqual([[1, [1, 2, 0, 0], 2]]);
  });

  it("without a row the coming round is shown as playing", () => {
    const view = model(betweenRounds(8), T0);
    expect([view.status, view.arena!.playing!.roundNumber, view.arena!.result]).toEqual(["PLAYING", 2, null]);
  });

  it("BPL: a draw gives both DRAW and a point; the stage heading follows the shown round", () => {
    const drawn = { 0: [confirmation(0, "p1", 1500), confirmation(0, "p2", 1500)] };
    const view = model(bpl(betweenRounds(5)), T0, { session: { roundConfirmations: drawn, endedRoundIndices: [0] } });
    expect(view.status).toBe("RESULT");
    expect(view.bpl!.result!.sides.map((side) => [side.outcome, side.stagePoints, side.runningTotal])).toEqual([
      ["DRAW", 1, 1],
      ["DRAW", 1, 1],
    ]);
  });

  it("BPL: a stage won by a lone metric shows at once, as the server scores it, and the summary's row replaces it", () => {
    const partial = { 0: [confirmation(0, "p1", 1500), { ...confirmation(0, "p2", 0), status: "SKIPPED" as const, metric_value: null }] };
    const before = model(bpl(betweenRounds(5)), T0, { session: { roundConfirmations: partial, endedRoundIndices: [0] } });
    expect(before.bpl!.history.map((entry) => [entry.roundNumber, entry.values, entry.winnerSlot])).toEqual([[1, [1500, null], 1]]);
    expect(before.status).toBe("RESULT");
    expect(before.bpl!.result!.sides.map((side) => [side.outcome, side.stagePoints, side.runningTotal])).toEqual([
      ["WINNER", 1, 1],
      ["LOSER", 0, 0],
    ]);

    const summary = {
      summary: { winner_player_ids: [] },
      per_player: { players: [] },
      per_round: {
        rounds: [
          {
            round_index: 0,
            display: { title: "Song 0", level: 12 },
            winner_player_ids: ["p1"],
            results: [
              { player_id: "p1", display_name: "P1", metric_value: 1500 },
              { player_id: "p2", display_name: "P2", metric_value: 0 },
            ],
          },
        ],
      },
    } as unknown as ResultSummary;
    const after = model(bpl(betweenRounds(5)), T0, { session: { roundConfirmations: partial, endedRoundIndices: [0], resultReady: summary } });
    expect(after.bpl!.history.map((entry) => [entry.roundNumber, entry.values, entry.winnerSlot])).toEqual([[1, [1500, 0], 1]]);
  });
});

describe("BPL picking", () => {
  it.each<[string, string[], string, boolean]>([
    ["the guest while the host picks", [], "p2", true],
    ["the host on its own turn", [], "p1", false],
    ["the host once it has picked", ["p1"], "p1", true],
    ["the guest on its own turn", ["p1"], "p2", false],
    ["nobody once both have picked", ["p1", "p2"], "p2", false],
    ["a watcher who is not one of the two", [], "p9", false],
  ])("%s waits for the rival -> %s", (_case, pickers, selfId, waiting) => {
    const picks = pickers.map((id) => ({ player_id: id, pick_chart_key: `SP::HYPER::${id}`, accepted_at: "t" }));
    const room = bpl(lobbySnapshot({ room_state: "PICKING", picks }));
    expect(model(room, T0, { session: { connectionPlayerId: selfId } }).bpl!.waitingForRival).toBe(waiting);
  });
});

describe("BPL playing view", () => {
  it.each([
    [0, 0],
    [11, 1],
    [12, 1],
    [13, 2],
    [60, 5],
    [119, 10],
    [120, 10],
    [500, 10],
  ])("%i s of play light %i segments", (seconds, lit) => {
    expect(litSegments(seconds)).toBe(lit);
  });

  it.each([
    [34, null],
    [35, "TIME_SYNC_BEEP"],
    [44, "TIME_SYNC_BEEP"],
    [45, null],
    [51, null],
    [52, "READY_GO"],
    [54, "READY_GO"],
    [55, null],
  ])("sync indicator at %i s: %s", (seconds, indicator) => {
    expect(syncIndicator(seconds)).toBe(indicator);
  });

  it("assembles the stage, heading and both cards", () => {
    const room = bpl(playingSnapshot(2, 2));
    const playing = model(room, T0 + 44_000, { settingsPlayerId: "p2" }).bpl!.playing!;
    expect([playing.roundNumber, playing.stageOrdinal, playing.stage?.title, playing.litSegments, playing.syncIndicator]).toEqual([
      2,
      "2nd STAGE",
      "Song 1",
      4,
      "TIME_SYNC_BEEP",
    ]);
    expect(playing.cards.map((card) => card && [card.member.playerId, card.status, card.canSkip])).toEqual([
      ["p1", "PLAYED", false],
      ["p2", "PLAYED", false],
    ]);
  });
});

describe("final results", () => {
  const summary = (winners: string[], points: [number, number]) =>
    ({
      summary: { winner_player_ids: winners },
      per_player: {
        players: [
          { player_id: "p1", display_name: "P1", total_points: points[0], total_ex_score: 3000, round_wins: 1 },
          { player_id: "p2", display_name: "P2", total_points: points[1], total_ex_score: 3000, round_wins: 1 },
        ],
      },
      per_round: { rounds: [] },
    }) as unknown as ResultSummary;
  const finished = lobbySnapshot({ room_state: "RESULT", result_ready: true, created_at: "2026-12-15T10:00:00.000Z" });

  it("ARENA: equal points and EX both 1st, Duration, close reason and remake for the host", () => {
    const view = model(finished, T0, { session: { resultReady: summary([], [3, 3]) } });
    expect(view.status).toBe("CLOSED");
    expect(view.arena!.final).toEqual({
      closeReason: "ALL_ROUNDS_COMPLETED",
      durationText: "25M 00S",
      rows: [
        expect.objectContaining({ ordinal: "1st", totalPoints: 3, winner: true }),
        expect.objectContaining({ ordinal: "1st", totalPoints: 3, winner: true }),
      ],
    });
    expect(view.canRemake).toBe(true);
    expect(model(finished, T0, { settingsPlayerId: "p2" }).canRemake).toBe(false);
  });

  it("offers the remake only once the result is announced, with or without the summary held", () => {
    const announcing = { ...finished, result_ready: false };
    expect(model(announcing, T0).canRemake).toBe(false);
    expect(model(announcing, T0, { session: { resultReady: summary([], [3, 3]) } }).canRemake).toBe(false);
    expect(model(finished, T0, { session: { resultReady: null } }).canRemake).toBe(true);
  });

  it("ARENA before the summary arrives: places and points from the finished rounds", () => {
    const played = { ...playingSnapshot(3, 2), room_state: "RESULT" as const, current_round: null, result_ready: true };
    const roundConfirmations = {
      0: [confirmation(0, "p1", 1700), confirmation(0, "p2", 1800), confirmation(0, "p3", 1600)],
      1: [confirmation(1, "p1", 1900), confirmation(1, "p2", 1500), { ...confirmation(1, "p3", 0), status: "TIMEOUT" as const, metric_value: null }],
    };
    const view = model(played, T0, { session: { roundConfirmations, endedRoundIndices: [0, 1], resultReady: null } });
    expect(view.arena!.final!.rows.map((row) => [row.member.playerId, row.ordinal, row.totalPoints, row.winner])).toEqual([
      ["p1", "1st", 3, true],
      ["p2", "2nd", 3, false],
      ["p3", "3rd", 0, false],
    ]);
  });

  it("BPL: equal totals and no named winner give both names", () => {
    const view = model(bpl(finished), T0, { session: { resultReady: summary([], [1, 1]) } });
    expect(view.bpl!.final).toMatchObject({ closeReason: "ALL_ROUNDS_COMPLETED", winningName: "P1 / P2" });
  });
});
