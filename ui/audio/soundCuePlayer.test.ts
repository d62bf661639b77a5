// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ObservableStore } from "../base/store/observableStore";
import { ManualClock } from "../arena/match/testClock";
import type { RoomStateSnapshot } from "../arena/protocol";
import type { RoomAudioEvent, RoomSessionState } from "../arena/roomSessionState";
import { playingSnapshot } from "../arena/testSnapshots";
import { parseLaunchConfig } from "../persistence/launchConfig";
import { normalizeSettings, type SettingsRecord } from "../persistence/settings";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { hydrateMockScenario } from "../dev/mockScenario";
import { createDocumentStorage } from "../persistence/documentStorage";
import { SettingsStore } from "../persistence/settingsStore";
import { roundCues, SoundCuePlayer, type CueOutput } from "./soundCuePlayer";
import type { PlayingSound } from "./soundPlayer";

// Round 1 of room-1 starts at T0; every time below is counted from there.
const T0 = Date.parse("2026-12-15T12:00:00.000Z");
const at = (seconds: number) => T0 + seconds * 1000;
const iso = (ms: number) => new Date(ms).toISOString();

function sound(volume = 80, muted = false): SettingsRecord {
  return normalizeSettings({ voiceVolume: volume, voiceMuted: muted }, parseLaunchConfig(""), () => "p1");
}

function roundSnapshot(roundIndex = 0, startedAt = T0, roomId = "room-1"): RoomStateSnapshot {
  const snapshot = playingSnapshot(2, 4);
  return {
    ...snapshot,
    room_id: roomId,
    current_round: { ...snapshot.current_round!, round_index: roundIndex, round_started_at: iso(startedAt) },
  };
}

interface Played {
  second: number;
  kind: string;
  gain: number;
  path: "buffered" | "direct";
}

// Records what would sound, and when, on the test's clock. Failing paths are switched per test.
class RecordingOutput implements CueOutput {
  played: Played[] = [];
  stopped: string[] = [];
  failBuffered: Error | null = null;
  failDirect: Error | null = null;
  private active: Array<{ kind: string; end: () => void }> = [];

  constructor(private readonly clock: ManualClock) {}

  private record(path: Played["path"], url: string, gain: number, onEnded: () => void): PlayingSound {
    const kind = url.replace(/^\/se\/(.*)\.mp3$/, "$1");
    this.played.push({ second: (this.clock.now() - T0) / 1000, kind, gain, path });
    const entry = { kind, end: onEnded };
    this.active.push(entry);
    return {
      stop: () => {
        this.stopped.push(kind);
        this.active = this.active.filter((candidate) => candidate !== entry);
        onEnded();
      },
    };
  }

  playBuffered = async (url: string, gain: number, onEnded: () => void) => {
    if (this.failBuffered) throw this.failBuffered;
    return this.record("buffered", url, gain, onEnded);
  };

  playDirect = async (url: string, gain: number, onEnded: () => void) => {
    if (this.failDirect) throw this.failDirect;
    return this.record("direct", url, gain, onEnded);
  };

  // Every sound still playing ends on its own.
  finishAll(): void {
    const active = this.active;
    this.active = [];
    for (const entry of active) entry.end();
  }

  summary(): string[] {
    return this.played.map((entry) => `${entry.second} ${entry.kind}`);
  }
}

function setup(options: { now?: number; snapshot?: RoomStateSnapshot | null; settings?: SettingsRecord } = {}) {
  const clock = new ManualClock(options.now ?? at(-5));
  const session = new ObservableStore<Pick<RoomSessionState, "snapshot" | "audioEvents">>({
    snapshot: options.snapshot === undefined ? roundSnapshot() : options.snapshot,
    audioEvents: [],
  });
  const settings = new ObservableStore({ saved: options.settings ?? sound() });
  const output = new RecordingOutput(clock);
  const player = new SoundCuePlayer(session, settings, { clock, output });
  // Lets the cue playback that was started settle.
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const addEvent = (event: RoomAudioEvent) =>
    session.setState((state) => ({ ...state, audioEvents: [event, ...state.audioEvents].slice(0, 24) }));
  return { clock, session, settings, output, player, settle, addEvent };
}

const FULL_ROUND = [
  "0 round_intro",
  ...[35, 36, 37, 38, 39, 40, 41, 42, 43, 44].map((s) => `${s} count_beep`),
  "45 phase_locked",
  "52 count_beep",
  "53 count_beep",
  "54 count_beep",
  "55 count_go",
];

describe("the cues of a round", () => {
  it("plays the round's sixteen cues on the timeline when armed before the start", async () => {
    const { clock, output, player, settle } = setup();
    player.start();

    expect(player.getState()).toMatchObject({
      phase: "ARMED",
      enabled: true,
      pendingCues: 16,
      detail: "Queued 16 sound cue(s) for round 1.",
      roundToken: `room-1:0:${iso(T0)}`,
      lastUpdatedAt: iso(at(-5)),
    });

    clock.advance(65_000);
    await settle();

    expect(output.summary()).toEqual(FULL_ROUND);
    expect(output.played.every((entry) => entry.gain === 0.8 && entry.path === "buffered")).toBe(true);
    expect(player.getState()).toMatchObject({ phase: "PLAYING", pendingCues: 0, detail: "Playing count_go." });
    expect(clock.pendingCount).toBe(0);
  });

  it("names each cue by room, round, phase and label", () => {
    const cues = roundCues("room-9", 2, T0);
    expect(cues.map((cue) => [cue.eventId, (cue.dueAt - T0) / 1000])).toEqual([
      ["round_intro:room-9:2", 0],
      ...[10, 9, 8, 7, 6, 5, 4, 3, 2, 1].map((label) => [`count_beep:room-9:2:music_select:${label}`, 45 - label]),
      ["phase_locked:room-9:2", 45],
      ...[3, 2, 1].map((label) => [`count_beep:room-9:2:play_start:${label}`, 55 - label]),
      ["count_go:room-9:2", 55],
    ]);
  });

  it.each([
    {
      joinAt: 40,
      expected: [
        ...[40, 40, 40, 40, 41, 42, 43, 44].map((s) => `${s} count_beep`),
        "45 phase_locked",
        "52 count_beep",
        "53 count_beep",
        "54 count_beep",
        "55 count_go",
      ],
      detail: "Queued 13 sound cue(s) for round 1.",
    },
    { joinAt: 3, expected: ["3 round_intro", ...FULL_ROUND.slice(1)], detail: "Queued 16 sound cue(s) for round 1." },
    { joinAt: 58, expected: ["58 count_go"], detail: "Queued 1 sound cue(s) for round 1." },
    { joinAt: 58.5, expected: [], detail: "Sound cues already elapsed for round 1." },
    { joinAt: 300, expected: [], detail: "Sound cues already elapsed for round 1." },
  ])("joining $joinAt s after the start plays only what is at most 3 s late", async ({ joinAt, expected, detail }) => {
    const { clock, output, player, settle } = setup({ now: at(joinAt) });
    player.start();
    expect(player.getState().detail).toBe(detail);

    clock.advance(70_000);
    await settle();
    expect(output.summary()).toEqual(expected);
  });

  it("re-arms for the next round and cancels what the previous one still had pending", async () => {
    const { clock, session, output, player, settle } = setup({ now: at(0) });
    player.start();
    clock.advance(40_000);

    session.setState((state) => ({ ...state, snapshot: roundSnapshot(1, at(41)) }));
    expect(player.getState()).toMatchObject({ phase: "ARMED", roundToken: `room-1:1:${iso(at(41))}` });
    clock.advance(60_000);
    await settle();

    const afterSwitch = output.summary().filter((line) => Number(line.split(" ")[0]) >= 41);
    expect(afterSwitch).toEqual(FULL_ROUND.map((line) => line.replace(/^\d+/, (s) => String(Number(s) + 41))));
  });

  it.each([
    { label: "leaves PLAYING", snapshot: { ...roundSnapshot(), room_state: "RESULT" } as RoomStateSnapshot },
    { label: "loses its current round", snapshot: { ...roundSnapshot(), current_round: null } },
  ])("cancels the pending cues when the room $label", async ({ snapshot }) => {
    const { clock, session, output, player, settle } = setup();
    player.start();
    clock.advance(36_500);
    await settle();
    const heard = output.played.length;

    session.setState((state) => ({ ...state, snapshot }));
    expect(player.getState()).toMatchObject({ phase: "IDLE", detail: "Sound cues idle.", roundToken: null, pendingCues: 0 });
    expect(output.stopped.length).toBeGreaterThan(0);
    clock.advance(30_000);
    await settle();
    expect(output.played).toHaveLength(heard);
  });

  it("arms nothing for an unreadable round start", () => {
    const broken = roundSnapshot();
    broken.current_round!.round_started_at = "soon";
    const { clock, player } = setup({ snapshot: broken });
    player.start();
    expect(player.getState()).toMatchObject({ phase: "IDLE", pendingCues: 0, detail: "Arming sound cues for round 1." });
    expect(clock.pendingCount).toBe(0);
  });
});

describe("sound settings", () => {
  it("muting cancels the rest at once; unmuting plays only what is still due, without repeats", async () => {
    const { clock, settings, output, player, settle } = setup({ now: at(0) });
    player.start();
    clock.advance(40_500);
    await settle();
    output.finishAll();
    clock.advance(1_000);
    await settle();
    expect(output.played).toHaveLength(8);

    settings.setState({ saved: sound(80, true) });
    expect(player.getState()).toMatchObject({
      phase: "DISABLED",
      enabled: false,
      pendingCues: 0,
      roundToken: null,
      detail: "Sound notifications are turned off.",
    });
    expect(clock.pendingCount).toBe(0);
    // The beep of 41 s was still sounding.
    expect(output.stopped).toEqual(["count_beep"]);

    clock.advance(8_500);
    settings.setState({ saved: sound(40, false) });
    expect(player.getState()).toMatchObject({ phase: "ARMED", enabled: true, detail: "Queued 4 sound cue(s) for round 1." });
    clock.advance(10_000);
    await settle();

    expect(output.summary().slice(8)).toEqual(["52 count_beep", "53 count_beep", "54 count_beep", "55 count_go"]);
    expect(output.played.slice(8).map((entry) => entry.gain)).toEqual([0.4, 0.4, 0.4, 0.4]);
  });

  it.each([
    { label: "volume 0", record: sound(0, false) },
    { label: "muted", record: sound(80, true) },
    { label: "switched off", record: { ...sound(80, false), voiceEnabled: false } },
  ])("$label counts as sound off: nothing is scheduled or played", async ({ record }) => {
    const { clock, output, player, settle, addEvent } = setup({ settings: record });
    player.start();
    addEvent({ kind: "error", eventId: "error:local:1:send-failed", scheduledAt: iso(clock.now()) });
    clock.advance(60_000);
    await settle();

    expect(player.getState()).toMatchObject({ phase: "DISABLED", enabled: false, pendingCues: 0 });
    expect(output.played).toEqual([]);
    expect(clock.pendingCount).toBe(0);
  });

  it("reads the gain from the saved settings when each cue starts", async () => {
    const { clock, settings, output, player, settle } = setup({ now: at(0) });
    player.start();
    clock.advance(35_000);
    settings.setState({ saved: sound(25.4, false) });
    clock.advance(1_000);
    await settle();
    expect(output.played.map((entry) => [entry.second, entry.gain])).toEqual([
      [0, 0.8],
      [35, 0.8],
      [36, 0.25],
    ]);
  });
});

describe("each cue once", () => {
  it("a reconnect that delivers the same round and events again repeats nothing", async () => {
    const { clock, session, output, player, settle, addEvent } = setup({ now: at(30) });
    player.start();
    addEvent({ kind: "match_found", eventId: "n-1", scheduledAt: iso(at(30)) });
    clock.advance(7_000);
    await settle();
    expect(output.summary()).toEqual(["30 match_found", "35 count_beep", "36 count_beep", "37 count_beep"]);

    // The connection drops and the rejoin brings an equal snapshot and the same notification.
    session.setState((state) => ({ ...state, snapshot: structuredClone(state.snapshot) }));
    session.setState((state) => ({ ...state, snapshot: structuredClone(state.snapshot), audioEvents: [...state.audioEvents] }));
    // The frame is shown again: the player is stopped and started.
    player.stop();
    player.start();
    clock.advance(30_000);
    await settle();

    expect(output.summary()).toEqual([
      "30 match_found",
      ...[35, 36, 37, 38, 39, 40, 41, 42, 43, 44].map((s) => `${s} count_beep`),
      "45 phase_locked",
      "52 count_beep",
      "53 count_beep",
      "54 count_beep",
      "55 count_go",
    ]);
  });

  it("leaving the room forgets what was heard in it", async () => {
    const { session, output, player, settle, addEvent } = setup({ now: at(1) });
    player.start();
    addEvent({ kind: "match_found", eventId: "m-1", scheduledAt: iso(at(1)) });
    await settle();
    session.setState(() => ({ snapshot: null, audioEvents: [] }));
    expect(player.getState()).toMatchObject({ phase: "IDLE", detail: "Sound cues idle.", roundToken: null });

    session.setState((state) => ({ ...state, snapshot: roundSnapshot(0, T0, "room-2") }));
    expect(player.getState()).toMatchObject({ phase: "ARMED", roundToken: `room-2:0:${iso(T0)}` });
    session.setState((state) => ({ ...state, snapshot: roundSnapshot() }));
    addEvent({ kind: "match_found", eventId: "m-2", scheduledAt: iso(at(1)) });
    await settle();
    expect(output.summary()).toEqual(["1 round_intro", "1 match_found", "1 round_intro", "1 round_intro", "1 match_found"]);
  });

  it("publishes the room change", () => {
    const { session, player } = setup({ snapshot: null });
    player.start();
    const details: string[] = [];
    player.subscribe((status) => details.push(`${status.phase} ${status.detail}`));
    session.setState((state) => ({ ...state, snapshot: { ...roundSnapshot(), room_state: "LOBBY", current_round: null } }));
    expect(details).toEqual(["IDLE Sound cues reset for room room-1."]);
  });

  it.each([
    { gapMs: 300, sounds: 1 },
    { gapMs: 399, sounds: 1 },
    { gapMs: 400, sounds: 2 },
    { gapMs: 500, sounds: 2 },
  ])("two match_found $gapMs ms apart make $sounds sound(s)", async ({ gapMs, sounds }) => {
    const { clock, player, output, settle, addEvent } = setup({ snapshot: null, now: at(100) });
    player.start();
    addEvent({ kind: "match_found", eventId: "m-1", scheduledAt: iso(at(100)) });
    addEvent({ kind: "match_found", eventId: "m-2", scheduledAt: iso(at(100) + gapMs) });
    clock.advance(1_000);
    await settle();
    expect(output.played.filter((entry) => entry.kind === "match_found")).toHaveLength(sounds);
  });

  it.each([
    { reason: "ALL_ROUNDS_COMPLETED", sounds: [] },
    { reason: "MATCH_TTL_EXPIRED", sounds: ["100 cancel"] },
    { reason: "HOST_LEFT", sounds: ["100 cancel"] },
  ])("a room closed with $reason plays $sounds", async ({ reason, sounds }) => {
    const closed: RoomStateSnapshot = { ...roundSnapshot(), room_state: "CLOSED", close_reason: reason, closed_at: iso(at(100)) };
    const { player, output, settle, addEvent } = setup({ snapshot: closed, now: at(100) });
    player.start();
    addEvent({ kind: "cancel", eventId: "close-1", scheduledAt: iso(at(100)), closeReason: reason });
    addEvent({ kind: "error", eventId: "e-1", scheduledAt: "not a time" });
    await settle();
    expect(output.summary()).toEqual([...sounds, "100 error"]);
  });

  it("plays audio events oldest first, due ones at once and later ones on time", async () => {
    const { clock, player, output, settle, session } = setup({ snapshot: null, now: at(100) });
    session.setState((state) => ({
      ...state,
      audioEvents: [
        { kind: "error", eventId: "e-3", scheduledAt: iso(at(102)) },
        { kind: "error", eventId: "e-2", scheduledAt: iso(at(100)) },
        { kind: "match_found", eventId: "m-2", scheduledAt: iso(at(99)) },
        { kind: "error", eventId: "e-1", scheduledAt: iso(at(96)) },
      ],
    }));
    player.start();
    expect(player.getState()).toMatchObject({ phase: "PLAYING", detail: "Playing error." });
    expect(clock.pendingCount).toBe(1);
    clock.advance(5_000);
    await settle();
    expect(output.summary()).toEqual(["100 match_found", "100 error", "102 error"]);
  });
});

describe("start and stop", () => {
  it("stop clears every timer and subscription, and both are idempotent", async () => {
    const { clock, session, output, player, settle, addEvent } = setup();
    player.start();
    player.start();
    clock.advance(5_000);
    await settle();
    expect(output.summary()).toEqual(["0 round_intro"]);

    player.stop();
    player.stop();
    expect(clock.pendingCount).toBe(0);
    expect(player.getState()).toMatchObject({ phase: "IDLE", enabled: true, pendingCues: 0, detail: "Sound cues idle." });

    addEvent({ kind: "error", eventId: "e-1", scheduledAt: iso(clock.now()) });
    session.setState((state) => ({ ...state, snapshot: roundSnapshot(1, clock.now()) }));
    clock.advance(60_000);
    await settle();
    expect(output.summary()).toEqual(["0 round_intro"]);
  });

  it("a cue still starting when the round is cancelled is stopped as soon as it starts", async () => {
    const { clock, settings, output, player, settle } = setup({ now: at(0) });
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const record = output.playBuffered;
    output.playBuffered = async (url, gain, onEnded) => {
      await gate;
      return record(url, gain, onEnded);
    };
    player.start();
    settings.setState({ saved: sound(80, true) });
    release();
    await settle();

    expect(output.summary()).toEqual(["0 round_intro"]);
    expect(output.stopped).toEqual(["round_intro"]);
    expect(player.getState().phase).toBe("DISABLED");
    expect(clock.pendingCount).toBe(0);
  });
});

describe("failed playback", () => {
  it.each([
    {
      label: "the buffered path fails: the media player plays instead",
      buffered: new Error("Audio output is suspended."),
      direct: null,
      phase: "PLAYING",
      detail: "Playing count_beep.",
      paths: ["direct"],
    },
    {
      label: "both fail: the media player's message",
      buffered: new Error("Web Audio is not available."),
      direct: new Error("NotAllowedError: play() failed"),
      phase: "ERROR",
      detail: "NotAllowedError: play() failed",
      paths: [],
    },
    {
      label: "both fail, the media player without a message: the first message",
      buffered: new Error("Web Audio is not available."),
      direct: new Error(""),
      phase: "ERROR",
      detail: "Web Audio is not available.",
      paths: [],
    },
    {
      label: "both fail without messages",
      buffered: new Error(""),
      direct: new Error(""),
      phase: "ERROR",
      detail: "Failed to play count_beep.",
      paths: [],
    },
  ])("$label", async ({ buffered, direct, phase, detail, paths }) => {
    const { clock, output, player, settle } = setup({ now: at(34) });
    output.failBuffered = buffered;
    output.failDirect = direct;
    player.start();
    clock.advance(1_000);
    await settle();

    expect(player.getState()).toMatchObject({ phase, detail, enabled: true });
    expect(output.played.map((entry) => entry.path)).toEqual(paths);
    expect(output.played.every((entry) => entry.gain === 0.8)).toBe(true);

    // The next cue is tried on the primary path again.
    output.failBuffered = null;
    output.failDirect = null;
    clock.advance(1_000);
    await settle();
    expect(output.played.at(-1)).toMatchObject({ second: 36, kind: "count_beep", path: "buffered" });
    expect(player.getState()).toMatchObject({ phase: "PLAYING", detail: "Playing count_beep." });
  });

  it("an audio event of an unknown kind sets ERROR without sounding", async () => {
    const { player, output, settle, addEvent } = setup({ snapshot: null, now: at(100) });
    player.start();
    addEvent({ kind: "fanfare", eventId: "f-1", scheduledAt: iso(at(100)) });
    await settle();
    expect(player.getState()).toMatchObject({ phase: "ERROR", detail: "Failed to play fanfare." });
    expect(output.played).toEqual([]);
  });

  it("forgets a sound once it has played out, so a later reset stops nothing", async () => {
    const { clock, settings, output, player, settle } = setup({ now: at(0) });
    player.start();
    await settle();
    output.finishAll();
    settings.setState({ saved: sound(80, true) });
    expect(output.stopped).toEqual([]);
    expect(clock.pendingCount).toBe(0);
  });
});

describe("with the app's own stores", () => {
  it("follows the room session and only the saved settings", async () => {
    const clock = new ManualClock(at(44));
    const roomSession = new RoomSessionStore();
    const settingsStore = new SettingsStore({ launch: parseLaunchConfig(""), storage: createDocumentStorage(null, () => null) });
    const output = new RecordingOutput(clock);
    const player = new SoundCuePlayer(roomSession, settingsStore, { clock, output });
    player.start();

    hydrateMockScenario(roomSession, "sound", {
      roomId: "room-1",
      joinCode: null,
      connectionStatus: "CONNECTED",
      connectionDetail: "Connected to PLAYING.",
      snapshot: roundSnapshot(),
      resultReady: null,
      roundConfirmations: {},
      endedRoundIndices: [],
      audioEvents: [{ kind: "match_found", eventId: "n-1", scheduledAt: iso(at(44)) }],
    });
    // A muted draft changes nothing until it is saved.
    settingsStore.updateVoiceMuted(true);
    clock.advance(1_000);
    settingsStore.save();
    clock.advance(20_000);
    await Promise.resolve();

    // Joined at 44 s: the beeps of 41 to 44 s are at most 3 s late.
    expect(output.summary()).toEqual([...Array(4).fill("44 count_beep"), "44 match_found", "45 phase_locked"]);
    expect(player.getState()).toMatchObject({ phase: "DISABLED", enabled: false });
    player.stop();
  });
});
