// Shared by the archive's tests: a backend saver whose answers the test gives one by one, and a
// session/status/clock set wired to a RoomResultsArchive.
import { RoomSessionStore } from "../arena/roomSessionStore";
import { withConfirmation, withRoundEnded, withSnapshot, withRoomClosed } from "../arena/roomSessionState";
import { confirmation, lobbySnapshot, player, resultSummary } from "../arena/testSnapshots";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import type { SaveLocalResultJsonRequest, SaveLocalResultJsonResult } from "../capture/records";
import { ArchiveStatusStore } from "./archiveStatus";
import { createArchiveFallbackStorage, RoomResultsArchive, type ArchiveFallbackStorage } from "./roomResultsArchive";

interface PendingSave {
  request: SaveLocalResultJsonRequest;
  resolve: (result: SaveLocalResultJsonResult) => void;
  reject: (reason: unknown) => void;
}

export class ScriptedSaver {
  readonly calls: PendingSave[] = [];
  // Saves started while an earlier one had not finished; must stay 0.
  overlapping = 0;
  private running = 0;
  private waiters: Array<{ count: number; wake: () => void }> = [];

  save = (request: SaveLocalResultJsonRequest): Promise<SaveLocalResultJsonResult> => {
    if (this.running > 0) this.overlapping += 1;
    this.running += 1;
    return new Promise<SaveLocalResultJsonResult>((resolve, reject) => {
      const done = () => (this.running -= 1);
      this.calls.push({
        request,
        resolve: (result) => {
          done();
          resolve(result);
        },
        reject: (reason) => {
          done();
          reject(reason);
        },
      });
      for (const waiter of this.waiters.filter((w) => this.calls.length >= w.count)) waiter.wake();
      this.waiters = this.waiters.filter((w) => this.calls.length < w.count);
    });
  };

  // Resolves once the saver has been called `count` times in all.
  called(count: number): Promise<void> {
    if (this.calls.length >= count) return Promise.resolve();
    return new Promise((wake) => this.waiters.push({ count, wake }));
  }

  requestDocument(index: number): { entries: unknown[] } & Record<string, unknown> {
    const call = this.calls[index];
    if (!call) throw new Error(`no save number ${index}`);
    return JSON.parse(call.request.jsonText) as { entries: unknown[] } & Record<string, unknown>;
  }
}

export const START_MS = Date.parse("2026-12-15T10:00:30.000Z");

export interface ArchiveHarness {
  session: RoomSessionStore;
  status: ArchiveStatusStore;
  saver: ScriptedSaver;
  archive: RoomResultsArchive;
  clock: { ms: number };
  // Moves the clock by a second and applies the change to the session.
  change(update: (state: ReturnType<RoomSessionStore["getState"]>) => ReturnType<RoomSessionStore["getState"]>): void;
}

export function archiveHarness(
  options: {
    desktop?: boolean;
    storage?: ArchiveFallbackStorage;
    instanceId?: string | null;
    // The result files on disk before the run, by room.
    files?: Map<string, string>;
  } = {},
): ArchiveHarness {
  const session = new RoomSessionStore();
  const status = new ArchiveStatusStore();
  const saver = new ScriptedSaver();
  const clock = { ms: START_MS };
  const archive = new RoomResultsArchive({
    session,
    status,
    storage: options.storage ?? createArchiveFallbackStorage(options.instanceId ?? null),
    saveResultFile: saver.save,
    readResultFile: ({ roomId }) => Promise.resolve(options.files?.get(roomId) ?? null),
    isDesktopShell: () => options.desktop ?? true,
    now: () => clock.ms,
  });
  return {
    session,
    status,
    saver,
    archive,
    clock,
    change(update) {
      clock.ms += 1000;
      session.setState(update);
    },
  };
}

export function iso(ms: number): string {
  return new Date(ms).toISOString();
}

// The states a two-player match passes through, as the session's own reducers build them, each
// followed by store changes that leave snapshot and summary alone (connection detail, confirmations,
// log lines), which must not be recorded.
export type SessionStep = (state: ReturnType<RoomSessionStore["getState"]>) => ReturnType<RoomSessionStore["getState"]>;

export function wholeMatch(): { steps: SessionStep[]; recorded: Array<{ snapshot: RoomStateSnapshot; summary: ResultSummary | null }> } {
  const lobby = lobbySnapshot({ players: [player("p1", "HOST"), player("p2")] });
  const ready = lobbySnapshot({ players: [player("p1", "HOST"), { ...player("p2"), ready: true }] });
  const round = (index: number, state: RoomStateSnapshot["room_state"]): RoomStateSnapshot => ({
    ...ready,
    room_state: state,
    frozen_rounds: [0, 1].map((i) => ({
      round_index: i,
      expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: `song ${i}` },
      display: { title: `Song ${i}`, level: 12 },
      started_at: `2026-12-15T10:0${2 + i}:00.000Z`,
      soft_ttl_seconds: 180,
    })),
    current_round: {
      round_index: index,
      expected_key: { play_style: "SP", difficulty: "ANOTHER", title_search_key: `song ${index}` },
      round_started_at: `2026-12-15T10:0${2 + index}:00.000Z`,
      soft_ttl_seconds: 180,
      confirmed: [],
    },
  });
  const playing0 = round(0, "PLAYING");
  const playing1 = round(1, "PLAYING");
  const result = { ...round(1, "RESULT"), result_ready: true };
  const summary = resultSummary();
  const steps: SessionStep[] = [
    (s) => ({ ...s, connectionStatus: "CONNECTING", connectionDetail: "Opening room room-1." }),
    (s) => withSnapshot(s, lobby),
    (s) => ({ ...s, connectionDetail: "ROOM_JOIN_ACCEPTED received." }),
    // The same room state again, as a fresh object from a STATE_SNAPSHOT.
    (s) => withSnapshot(s, structuredClone(lobby)),
    (s) => withSnapshot(s, ready),
    (s) => withSnapshot(s, playing0),
    (s) => withConfirmation(s, confirmation(0, "p1", 3600)),
    (s) => withRoundEnded(s, 0),
    (s) => withSnapshot(s, playing1),
    (s) => withSnapshot(s, result),
    (s) => ({ ...s, resultReady: summary }),
    (s) => ({ ...s, connectionDetail: "Result ready." }),
    (s) =>
      withRoomClosed(s, {
        close_reason: "ALL_ROUNDS_COMPLETED",
        closed_at: "2026-12-15T10:20:00.000Z",
        result_ready: true,
        event_id: "close-1",
      }),
  ];
  const closed = { ...result, room_state: "CLOSED" as const, close_reason: "ALL_ROUNDS_COMPLETED", closed_at: "2026-12-15T10:20:00.000Z" };
  const recorded = [
    { snapshot: lobby, summary: null },
    { snapshot: ready, summary: null },
    { snapshot: playing0, summary: null },
    { snapshot: playing1, summary: null },
    { snapshot: result, summary: null },
    { snapshot: result, summary },
    { snapshot: closed, summary },
  ];
  return { steps, recorded };
}
