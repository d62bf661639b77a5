import { describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, playingSnapshot, player } from "../testSnapshots";
import { clockRestartKey, nextRefreshDelay } from "./clockRule";
import { secondsRemaining } from "./countdown";
import {
  inResultPhase,
  lobbyTimerSeconds,
  pickingTimerSeconds,
  playTimeSeconds,
  resultTimerSeconds,
  roundTimeline,
  screenStatus,
} from "./timeline";

const T0 = Date.parse("2026-12-15T12:00:00.000Z");

function playing(roundIndex: number, startedAt: string, overrides: Partial<RoomStateSnapshot> = {}): RoomStateSnapshot {
  const room = playingSnapshot(2, 3);
  return {
    ...room,
    current_round: { ...room.current_round!, round_index: roundIndex, round_started_at: startedAt, soft_ttl_seconds: 180 },
    ...overrides,
  };
}

describe("seconds remaining", () => {
  it.each([
    ["2026-12-15T12:00:10.000Z", T0, 10],
    ["2026-12-15T12:00:10.000Z", T0 + 9001, 1],
    ["2026-12-15T12:00:10.000Z", T0 + 20000, 0],
    ["not a time", T0, null],
    [null, T0, null],
  ])("until %s", (deadline, now, expected) => {
    expect(secondsRemaining(deadline, now)).toBe(expected);
  });
});

describe("round timeline", () => {
  const room = playing(0, "2026-12-15T12:00:00.000Z");
  it.each([
    // offset from T0 in ms, phase, countdown, play time
    [-10_000, "MUSIC_SELECT", 55, 0],
    [0, "MUSIC_SELECT", 45, 0],
    [44_500, "MUSIC_SELECT", 1, 44],
    [45_000, "PLAY_START", 10, 45],
    [54_900, "PLAY_START", 1, 54],
    [55_000, "IN_PLAY", 180, 55],
    [55_000 + 179_001, "IN_PLAY", 1, 234],
    [55_000 + 180_000, "IN_PLAY", 0, 235],
    [400_000, "IN_PLAY", 0, 400],
  ])("at T0%+d ms: %s %i, play time %i", (offset, phase, countdown, playTime) => {
    const timeline = roundTimeline(room, T0 + offset);
    expect([timeline.phase, timeline.countdownSeconds, timeline.playTimeSeconds]).toEqual([phase, countdown, playTime]);
    expect(playTimeSeconds(room, T0 + offset)).toBe(playTime);
  });

  it("without a readable start the round waits in MUSIC SELECT at 45", () => {
    expect(roundTimeline(playing(0, "soon"), T0)).toEqual({
      phase: "MUSIC_SELECT",
      phaseLabel: "MUSIC SELECT",
      countdownSeconds: 45,
      playTimeSeconds: 0,
    });
    expect(roundTimeline({ room_state: "PLAYING", current_round: null }, T0).countdownSeconds).toBe(45);
  });
});

describe("result phase and screen status", () => {
  const future = "2026-12-15T12:00:08.000Z";
  const past = "2026-12-15T11:59:00.000Z";
  it.each([
    ["a first round starting later", playing(0, future), false],
    ["a later round starting later", playing(1, future), true],
    ["a later round already running", playing(1, past), false],
    ["a lobby", lobbySnapshot(), false],
  ])("%s: result phase %s", (_name, room, expected) => {
    expect(inResultPhase(room, T0)).toBe(expected);
  });

  it.each([
    [lobbySnapshot(), true, "WAITING"],
    [lobbySnapshot({ room_state: "PICKING" }), true, "SELECTING"],
    [playing(1, future), true, "RESULT"],
    [playing(1, future), false, "PLAYING"],
    [playing(0, future), true, "PLAYING"],
    [playing(1, past), true, "PLAYING"],
    [lobbySnapshot({ room_state: "RESULT" }), true, "CLOSED"],
    [lobbySnapshot({ room_state: "CLOSED" }), true, "CLOSED"],
  ] as const)("%# -> %s", (room, hasRow, status) => {
    expect(screenStatus(room, T0, () => hasRow)).toBe(status);
  });

  it("asks for the row of the round before the current one", () => {
    const asked: number[] = [];
    screenStatus(playing(2, future), T0, (index) => (asked.push(index), true));
    expect(asked).toEqual([1]);
  });

  it("result timer: until the next start between rounds, else the result deadline, else 10", () => {
    expect(resultTimerSeconds(playing(1, future), T0)).toBe(8);
    const timers = { ready_check_deadline: null, picking_deadline: null, match_deadline: null, result_deadline: "2026-12-15T12:00:30.000Z" };
    expect(resultTimerSeconds(lobbySnapshot({ room_state: "RESULT", timers }), T0)).toBe(30);
    expect(resultTimerSeconds(lobbySnapshot({ room_state: "RESULT" }), T0)).toBe(10);
  });

  it("lobby and picking timers fall back when no deadline is known", () => {
    const timers = {
      ready_check_deadline: "2026-12-15T12:01:00.000Z",
      picking_deadline: "2026-12-15T12:00:59.500Z",
      match_deadline: null,
      result_deadline: null,
    };
    expect(lobbyTimerSeconds(lobbySnapshot({ timers }), T0)).toBe(60);
    expect(pickingTimerSeconds(lobbySnapshot({ timers }), T0, 0)).toBe(60);
    expect(lobbyTimerSeconds(lobbySnapshot(), T0)).toBe(0);
    expect(pickingTimerSeconds(lobbySnapshot(), T0, 0)).toBe(0);
    expect(pickingTimerSeconds(lobbySnapshot(), T0, 120)).toBe(120);
  });
});

describe("clock refresh", () => {
  const startedAt = "2026-12-15T12:00:00.400Z";
  const t0 = Date.parse(startedAt);
  it.each([
    ["PLAYING, 3.25 s into the round", playing(0, startedAt), t0 + 3250, 750],
    ["PLAYING, on a whole second of the round", playing(0, startedAt), t0 + 3000, 1000],
    ["PLAYING, before the round starts", playing(1, startedAt), t0 - 250, 250],
    ["PLAYING, on a whole second of the clock only", playing(0, startedAt), T0 + 1000, 400],
    ["PLAYING without a readable start", playing(0, "later"), T0 + 300, 700],
    ["LOBBY", lobbySnapshot(), T0 + 300, 700],
    ["LOBBY on a whole second", lobbySnapshot(), T0, 1000],
    ["PICKING", lobbySnapshot({ room_state: "PICKING" }), T0 + 999, 1],
    ["RESULT", lobbySnapshot({ room_state: "RESULT" }), T0 + 10, 990],
    ["CLOSED", lobbySnapshot({ room_state: "CLOSED" }), T0 + 10, null],
    ["no room", null, T0, null],
  ])("%s -> %s", (_name, room, now, delay) => {
    expect(nextRefreshDelay(room, now)).toBe(delay);
  });

  it("restarts on the state, the round start and the deadlines, not on other changes", () => {
    const base = lobbySnapshot();
    const key = clockRestartKey(base);
    const joined: RoomStateSnapshot = { ...base, players: [...base.players, player("p3")] };
    expect(clockRestartKey(joined)).toBe(key);
    const timers = base.timers;
    const changed: RoomStateSnapshot[] = [
      { ...base, room_state: "PICKING" },
      { ...base, timers: { ...timers, picking_deadline: "2026-12-15T12:02:00.000Z" } },
      { ...base, timers: { ...timers, ready_check_deadline: "2026-12-15T12:02:00.000Z" } },
      { ...base, timers: { ...timers, result_deadline: "2026-12-15T12:02:00.000Z" } },
      playing(0, "2026-12-15T12:00:00.000Z", { room_state: "LOBBY", timers }),
    ];
    for (const room of changed) expect(clockRestartKey(room)).not.toBe(key);
    expect(clockRestartKey(null)).not.toBe(key);
  });
});
