// Audible timing for a played round and the sounds the room's audio events name. It follows the
// room session and the saved sound settings, schedules each cue once on an injected clock, and
// publishes a small status record that any screen may watch.
import { ObservableStore, type ReadableStore } from "../base/store/observableStore";
import type { RoomSessionState } from "../arena/roomSessionState";
import type { CurrentRound } from "../arena/protocol";
import type { ClockApi } from "../arena/match/roomClock";
import { MUSIC_SELECT_END_S, PLAY_START_END_S } from "../arena/match/timeline";
import { isSoundOn, soundGain, type SettingsRecord } from "../persistence/settings";
import { SOUND_FILES } from "./soundFiles";
import { playMediaElement, sharedAudioOutput, SoundLoadError, type PlayingSound } from "./soundPlayer";

export type CueKind = "round_intro" | "count_beep" | "phase_locked" | "count_go" | "match_found" | "cancel" | "error";

export const CUE_FILES: Record<CueKind, string> = {
  round_intro: SOUND_FILES.roundIntro,
  count_beep: SOUND_FILES.countBeep,
  phase_locked: SOUND_FILES.phaseLocked,
  count_go: SOUND_FILES.countGo,
  match_found: SOUND_FILES.matchFound,
  cancel: SOUND_FILES.cancel,
  error: SOUND_FILES.error,
};

// A cue due later than this is still played at once; one later still is dropped as useless.
export const LATE_CUE_LIMIT_MS = 3000;
// Server notifications of a match arriving in a burst sound once.
export const MATCH_FOUND_GAP_MS = 400;
const MUSIC_SELECT_BEEPS = 10;
const PLAY_START_BEEPS = 3;

export type SoundCuePhase = "IDLE" | "DISABLED" | "ARMED" | "PLAYING" | "ERROR";

export interface SoundCueStatus {
  phase: SoundCuePhase;
  enabled: boolean;
  roundToken: string | null;
  pendingCues: number;
  detail: string;
  lastUpdatedAt: string | null;
}

export const IDLE_DETAIL = "Sound cues idle.";
export const DISABLED_DETAIL = "Sound notifications are turned off.";

export function initialSoundCueStatus(): SoundCueStatus {
  return { phase: "IDLE", enabled: true, roundToken: null, pendingCues: 0, detail: IDLE_DETAIL, lastUpdatedAt: null };
}

export interface ScheduledCue {
  kind: string;
  eventId: string;
  dueAt: number;
  closeReason?: string;
}

// Where cues sound: Web Audio with decoded buffers first, a plain media player when that fails.
// `onEnded` is called once the sound has played out or was stopped.
export interface CueOutput {
  playBuffered(url: string, gain: number, onEnded: () => void): Promise<PlayingSound>;
  playDirect(url: string, gain: number, onEnded: () => void): Promise<PlayingSound>;
}

export type SoundSessionPort = ReadableStore<Pick<RoomSessionState, "snapshot" | "audioEvents">>;
export type SoundSettingsPort = ReadableStore<{ saved: SettingsRecord }>;

export interface SoundCuePlayerOptions {
  clock?: ClockApi;
  output?: CueOutput;
}

const systemClock: ClockApi = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const pageCueOutput: CueOutput = {
  playBuffered: (url, gain, onEnded) => sharedAudioOutput.start(url, gain, onEnded),
  playDirect: (url, gain, onEnded) => playMediaElement(url, gain, onEnded),
};

function parseInstant(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export function roundToken(roomId: string, round: CurrentRound): string {
  return `${roomId}:${round.round_index}:${round.round_started_at}`;
}

// The sixteen timed cues of a round that started at `startedAt`.
export function roundCues(roomId: string, roundIndex: number, startedAt: number): ScheduledCue[] {
  const round = `${roomId}:${roundIndex}`;
  const at = (seconds: number) => startedAt + seconds * 1000;
  const cues: ScheduledCue[] = [{ kind: "round_intro", eventId: `round_intro:${round}`, dueAt: at(0) }];
  for (let label = MUSIC_SELECT_BEEPS; label >= 1; label--) {
    cues.push({
      kind: "count_beep",
      eventId: `count_beep:${round}:music_select:${label}`,
      dueAt: at(MUSIC_SELECT_END_S - label),
    });
  }
  cues.push({ kind: "phase_locked", eventId: `phase_locked:${round}`, dueAt: at(MUSIC_SELECT_END_S) });
  for (let label = PLAY_START_BEEPS; label >= 1; label--) {
    cues.push({
      kind: "count_beep",
      eventId: `count_beep:${round}:play_start:${label}`,
      dueAt: at(PLAY_START_END_S - label),
    });
  }
  cues.push({ kind: "count_go", eventId: `count_go:${round}`, dueAt: at(PLAY_START_END_S) });
  return cues;
}

function errorMessage(error: unknown, kind: string): string | null {
  if (error instanceof SoundLoadError) return `Failed to load ${kind} (${error.status}).`;
  if (error instanceof Error && error.message !== "") return error.message;
  return null;
}

export class SoundCuePlayer extends ObservableStore<SoundCueStatus> {
  private readonly session: SoundSessionPort;
  private readonly settings: SoundSettingsPort;
  private readonly clock: ClockApi;
  private readonly output: CueOutput;

  private unsubscribes: Array<() => void> = [];
  private running = false;
  // Played, skipped or dropped; kept across rounds and sound toggling within one room.
  private readonly handled = new Set<string>();
  private readonly scheduled = new Map<string, unknown>();
  private readonly lastStartedAt = new Map<string, number>();
  private lastRoomId: string | null = null;
  private currentToken: string | null = null;
  private readonly playing = new Set<PlayingSound>();
  // Moves on with every reset, so that a cue still loading when its round was cancelled stays silent.
  private generation = 0;

  constructor(session: SoundSessionPort, settings: SoundSettingsPort, options: SoundCuePlayerOptions = {}) {
    super(initialSoundCueStatus());
    this.session = session;
    this.settings = settings;
    this.clock = options.clock ?? systemClock;
    this.output = options.output ?? pageCueOutput;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.unsubscribes = [this.session.subscribe(() => this.update()), this.settings.subscribe(() => this.update())];
    this.update();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    for (const unsubscribe of this.unsubscribes) unsubscribe();
    this.unsubscribes = [];
    this.reset("IDLE", IDLE_DETAIL, this.soundOn());
  }

  private soundOn(): boolean {
    return isSoundOn(this.settings.getState().saved);
  }

  private publish(fields: Omit<SoundCueStatus, "lastUpdatedAt">): void {
    const current = this.getState();
    const same = (Object.keys(fields) as Array<keyof typeof fields>).every((key) => current[key] === fields[key]);
    if (same) return;
    this.setState({ ...fields, lastUpdatedAt: new Date(this.clock.now()).toISOString() });
  }

  private reset(phase: SoundCuePhase, detail: string, enabled: boolean): void {
    for (const timer of this.scheduled.values()) this.clock.clearTimeout(timer);
    this.scheduled.clear();
    this.generation += 1;
    const playing = [...this.playing];
    this.playing.clear();
    for (const sound of playing) sound.stop();
    if (phase === "IDLE" || phase === "DISABLED") this.currentToken = null;
    this.publish({ phase, enabled, pendingCues: 0, detail, roundToken: this.currentToken });
  }

  private update(): void {
    if (!this.running) return;
    const { snapshot } = this.session.getState();
    const roomId = snapshot?.room_id ?? null;
    if (roomId !== this.lastRoomId) {
      this.reset("IDLE", IDLE_DETAIL, this.soundOn());
      this.lastRoomId = roomId;
      this.handled.clear();
      this.lastStartedAt.clear();
      this.publish({
        phase: "IDLE",
        enabled: this.soundOn(),
        pendingCues: 0,
        detail: roomId === null ? IDLE_DETAIL : `Sound cues reset for room ${roomId}.`,
        roundToken: null,
      });
    }

    if (!this.soundOn()) {
      this.reset("DISABLED", DISABLED_DETAIL, false);
      return;
    }

    const round = snapshot?.room_state === "PLAYING" ? snapshot.current_round : null;
    if (!snapshot || !round) {
      if (this.currentToken !== null) this.reset("IDLE", IDLE_DETAIL, true);
      this.scheduleAudioEvents();
      return;
    }

    const token = roundToken(snapshot.room_id, round);
    if (token !== this.currentToken) {
      this.reset("IDLE", `Arming sound cues for round ${round.round_index + 1}.`, true);
      this.currentToken = token;
      this.arm(snapshot.room_id, round);
    }
    this.scheduleAudioEvents();
  }

  private arm(roomId: string, round: CurrentRound): void {
    const startedAt = parseInstant(round.round_started_at);
    if (startedAt === null) return;
    let accepted = 0;
    for (const cue of roundCues(roomId, round.round_index, startedAt)) {
      if (this.scheduleOne(cue)) accepted += 1;
    }
    const number = round.round_index + 1;
    this.publish({
      phase: accepted > 0 ? "ARMED" : "IDLE",
      enabled: true,
      pendingCues: this.scheduled.size,
      detail:
        accepted > 0
          ? `Queued ${accepted} sound cue(s) for round ${number}.`
          : `Sound cues already elapsed for round ${number}.`,
      roundToken: this.currentToken,
    });
  }

  private scheduleAudioEvents(): void {
    const events = this.session.getState().audioEvents;
    for (let i = events.length - 1; i >= 0; i--) {
      const event = events[i]!;
      if (this.handled.has(event.eventId) || this.scheduled.has(event.eventId)) continue;
      const cue: ScheduledCue = {
        kind: event.kind,
        eventId: event.eventId,
        dueAt: parseInstant(event.scheduledAt) ?? this.clock.now(),
      };
      if (event.closeReason !== undefined) cue.closeReason = event.closeReason;
      this.scheduleOne(cue);
    }
  }

  private scheduleOne(cue: ScheduledCue): boolean {
    if (this.handled.has(cue.eventId) || this.scheduled.has(cue.eventId)) return false;
    const delay = cue.dueAt - this.clock.now();
    if (delay < -LATE_CUE_LIMIT_MS) {
      this.handled.add(cue.eventId);
      return false;
    }
    if (delay <= 0) {
      this.play(cue);
      return true;
    }
    const timer = this.clock.setTimeout(() => {
      this.scheduled.delete(cue.eventId);
      this.play(cue);
    }, delay);
    this.scheduled.set(cue.eventId, timer);
    return true;
  }

  private play(cue: ScheduledCue): void {
    if (this.handled.has(cue.eventId)) return;
    if (cue.kind === "cancel" && cue.closeReason === "ALL_ROUNDS_COMPLETED") {
      this.handled.add(cue.eventId);
      return;
    }
    const now = this.clock.now();
    if (cue.kind === "match_found") {
      const last = this.lastStartedAt.get("match_found");
      if (last !== undefined && now - last < MATCH_FOUND_GAP_MS) {
        this.handled.add(cue.eventId);
        return;
      }
    }
    if (!this.soundOn()) return;

    this.handled.add(cue.eventId);
    this.lastStartedAt.set(cue.kind, now);
    this.publish({
      phase: "PLAYING",
      enabled: true,
      pendingCues: this.scheduled.size,
      detail: `Playing ${cue.kind}.`,
      roundToken: this.currentToken,
    });
    void this.sound(cue.kind);
  }

  private async sound(kind: string): Promise<void> {
    const generation = this.generation;
    const url = (CUE_FILES as Record<string, string | undefined>)[kind];
    const gain = soundGain(this.settings.getState().saved);
    let handle: PlayingSound | null = null;
    let ended = false;
    const onEnded = () => {
      ended = true;
      if (handle) this.playing.delete(handle);
    };

    let firstError: unknown = null;
    try {
      if (url === undefined) throw new Error("");
      handle = await this.output.playBuffered(url, gain, onEnded);
    } catch (error) {
      firstError = error;
    }
    if (!handle) {
      try {
        if (url === undefined) throw new Error("");
        handle = await this.output.playDirect(url, gain, onEnded);
      } catch (fallbackError) {
        if (generation !== this.generation) return;
        this.publish({
          phase: "ERROR",
          enabled: true,
          pendingCues: this.scheduled.size,
          detail: errorMessage(fallbackError, kind) ?? errorMessage(firstError, kind) ?? `Failed to play ${kind}.`,
          roundToken: this.currentToken,
        });
        return;
      }
    }
    if (generation !== this.generation) handle.stop();
    else if (!ended) this.playing.add(handle);
  }
}
