// The UI side of result capture: keeps the backend's source watcher running with the saved
// settings, follows its events, and turns every parsed play into a room action — an immediate
// RESULT_SUBMIT when the play is the current round's chart, a dialog for the player when it cannot
// be decided, and otherwise one "Source auto-submit skipped" line in the room's event log. A play
// captured while the room connection is down is held and sent once the room is back.

import { ObservableStore } from "../base/store/observableStore";
import type { RoomLogStore } from "../arena/roomLogStore";
import type { RoomSessionState, RoomSessionStore } from "../arena/roomSessionStore";
import { memoryDocument, type DurableDocument } from "../persistence/clientState";
import type { SettingsRecord } from "../persistence/settings";
import {
  aliasRecord,
  attemptSubmit,
  dialogRecordsFromCases,
  forcedSubmit,
  type SubmitContext,
  type UnresolvedDialogRecord,
} from "./autoSubmit";
import { errorText } from "./backend";
import {
  alreadyHeldMessage,
  droppedLine,
  heldForSameRound,
  heldLine,
  heldNotStoredLine,
  heldResultsFrom,
  heldVerdict,
  type HeldResult,
} from "./heldResults";
import * as backendCommands from "./commands";
import type { SourcePaths, SourceType } from "../base/sourceTypes";
import type { SourceWatcherEvent, SourceWatcherState, StartSourceWatcherRequest, WatcherStatus } from "./records";

export type {
  AmbiguousRecentRecord,
  ForceSubmitPayload,
  ForceSubmitSourceMeta,
  MetricLabel,
  ResolvedPartialRecord,
  ResultCard,
  UnresolvedAliasRecord,
  UnresolvedDialogRecord,
} from "./autoSubmit";
export type { HeldResult } from "./heldResults";

export type UnresolvedAction = "accept" | "skip" | "close";

export interface BridgeWatcherState {
  status: WatcherStatus;
  source: SourceType | null;
  watchedPaths: string[];
  detail: string;
  // ISO 8601; the backend's lastEventAtMs.
  lastEventAt: string | null;
}

export interface SourceWatcherBridgeState {
  watcherState: BridgeWatcherState;
  activeUnresolvedDialog: UnresolvedDialogRecord | null;
  // Oldest first.
  unresolvedDialogQueue: UnresolvedDialogRecord[];
  // Plays waiting for the room connection, oldest first.
  heldResults: HeldResult[];
}

// The backend wrappers the bridge uses; the real ones live in ./commands.
export interface WatcherCommands {
  isDesktopShell(): boolean;
  getSourceWatcherState(): Promise<SourceWatcherState>;
  startSourceWatcher(request: StartSourceWatcherRequest): Promise<SourceWatcherState>;
  stopSourceWatcher(): Promise<SourceWatcherState>;
  onSourceWatcherEvent(handler: (event: SourceWatcherEvent) => void): () => void;
}

export interface SourceWatcherBridgeDependencies {
  // The session, and its log for the lines and the source-unavailable dialog.
  roomSession: Pick<RoomSessionStore, "getState" | "subscribe" | "submitResult"> & {
    log: Pick<RoomLogStore, "noteLocalEvent" | "reportSourceUnavailable">;
  };
  // The saved settings' playerId, read at each use.
  playerId: () => string;
  commands?: WatcherCommands;
  // Epoch milliseconds.
  now?: () => number;
  developerLog?: (message: string, details: Record<string, unknown>) => void;
  // Where held results are kept across restarts; without it they live in memory only.
  held?: DurableDocument;
}

export const SKIPPED_PREFIX = "Source auto-submit skipped: ";
export const START_FAILED_TEXT = "Failed to start watcher.";
export const ALIAS_DECISION_LOG = "inf-notebook unresolved_alias decision";

export function initialBridgeState(heldResults: HeldResult[] = []): SourceWatcherBridgeState {
  return {
    watcherState: {
      status: "IDLE",
      source: null,
      watchedPaths: [],
      detail: "Watcher not attached.",
      lastEventAt: null,
    },
    activeUnresolvedDialog: null,
    unresolvedDialogQueue: [],
    heldResults,
  };
}

// The backend numbers its events in the order it emits them; older backends send none.
function eventSequence(event: SourceWatcherEvent): number | null {
  const sequence: unknown = event.sequence;
  return typeof sequence === "number" && Number.isSafeInteger(sequence) ? sequence : null;
}

// Largest time a Date can hold; a number beyond it has no ISO form.
const MAX_DATE_MS = 8.64e15;

function isoTime(ms: number | null | undefined): string | null {
  if (typeof ms !== "number" || !Number.isFinite(ms) || Math.abs(ms) > MAX_DATE_MS) return null;
  return new Date(ms).toISOString();
}

function bridgeWatcherState(state: SourceWatcherState): BridgeWatcherState {
  return {
    status: state.status,
    source: state.source,
    watchedPaths: [...(state.watchedPaths ?? [])],
    detail: state.detail,
    lastEventAt: isoTime(state.lastEventAtMs),
  };
}

function isBlank(value: string): boolean {
  return value.trim() === "";
}

// The first file the selected source needs but the settings do not name, as the text shown.
export function missingPathMessage(settings: SettingsRecord): string | null {
  const paths = settings.sourcePaths;
  if (settings.source === "inf_daken_counter") {
    return isBlank(paths.dakenTodayUpdateXml)
      ? "Set inf_daken_counter / today_update.xml before starting the watcher."
      : null;
  }
  if (isBlank(paths.notebookExportRecentJson))
    return "Set inf-notebook / export/recent.json before starting the watcher.";
  if (isBlank(paths.notebookRecordsRecentJson))
    return "Set inf-notebook / records/summary.json before starting the watcher.";
  return null;
}

// The three members in a fixed order, so that the configuration text compares reliably.
function requestPaths(paths: SourcePaths): SourcePaths {
  return {
    dakenTodayUpdateXml: paths.dakenTodayUpdateXml,
    notebookExportRecentJson: paths.notebookExportRecentJson,
    notebookRecordsRecentJson: paths.notebookRecordsRecentJson,
  };
}

export class SourceWatcherBridge extends ObservableStore<SourceWatcherBridgeState> {
  private readonly roomSession: SourceWatcherBridgeDependencies["roomSession"];
  private readonly playerId: () => string;
  private readonly commands: WatcherCommands;
  private readonly now: () => number;
  private readonly developerLog: (message: string, details: Record<string, unknown>) => void;
  private readonly held: DurableDocument;
  // The stored held results read back (started by the first attach), and every write of the list
  // after it, in order.
  private heldLoad: Promise<void> | null = null;
  private heldWrites: Promise<void> = Promise.resolve();

  private unsubscribe: (() => void) | null = null;
  private unsubscribeSession: (() => void) | null = null;
  private attaching: Promise<void> | null = null;
  // JSON of {source, sourcePaths} of the last successful start.
  private lastStartedConfiguration: string | null = null;
  // The start under way, by its configuration text: an identical request joins it, so that one
  // save (seen by the frame and by the settings screen) restarts the watcher once.
  private startInFlight: { configuration: string; done: Promise<void> } | null = null;
  // The sequence number of the last event applied.
  private lastSequence: number | null = null;
  private flushing = false;
  private dialogCounter = 0;

  constructor(dependencies: SourceWatcherBridgeDependencies) {
    super(initialBridgeState());
    this.held = dependencies.held ?? memoryDocument();
    this.roomSession = dependencies.roomSession;
    this.playerId = dependencies.playerId;
    this.commands = dependencies.commands ?? backendCommands;
    this.now = dependencies.now ?? (() => Date.now());
    this.developerLog = dependencies.developerLog ?? ((message, details) => console.info(message, details));
  }

  // Subscribes to the watcher's events and reads its state. Callers that arrive while an attach
  // is under way wait for that one. Never rejects.
  attach(): Promise<void> {
    this.heldLoad ??= this.loadHeldResults();
    if (this.unsubscribeSession === null) {
      this.unsubscribeSession = this.roomSession.subscribe((state, previous) => this.onSessionChange(state, previous));
    }
    // The subscription exists from the start of an attach; callers during it still wait for the
    // watcher's state.
    if (this.attaching !== null) return this.attaching;
    if (this.unsubscribe !== null) return Promise.resolve();
    const attempt: Promise<void> = this.runAttach().finally(() => {
      if (this.attaching === attempt) this.attaching = null;
    });
    this.attaching = attempt;
    return attempt;
  }

  private async runAttach(): Promise<void> {
    if (!this.commands.isDesktopShell()) {
      this.setWatcherState(backendCommands.unavailableWatcherState());
      return;
    }
    const unsubscribe = this.commands.onSourceWatcherEvent((event) => this.handleEvent(event));
    this.unsubscribe = unsubscribe;
    try {
      const state = await this.commands.getSourceWatcherState();
      // A detach while the answer was on its way has dropped this attach.
      if (this.unsubscribe === unsubscribe) this.setWatcherState(state);
    } catch {
      // The backend answers this command always; should it not, the next event or start brings
      // the state, and the subscription stays.
    }
  }

  detach(): void {
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    this.attaching = null;
    unsubscribe?.();
    this.unsubscribeSession?.();
    this.unsubscribeSession = null;
    this.setState((state) => ({ ...state, activeUnresolvedDialog: null, unresolvedDialogQueue: [] }));
  }

  // (Re)starts the watcher for the settings' source and files; unchanged settings leave a running
  // watcher alone unless `force` is given. A call for the configuration a start is already under
  // way for waits for that start instead of starting again.
  start(settings: SettingsRecord, options: { force?: boolean } = {}): Promise<void> {
    const configuration = JSON.stringify({ source: settings.source, sourcePaths: requestPaths(settings.sourcePaths) });
    const inFlight = this.startInFlight;
    if (inFlight !== null && inFlight.configuration === configuration) return inFlight.done;
    const done: Promise<void> = this.runStart(settings, configuration, options.force === true).finally(() => {
      if (this.startInFlight?.done === done) this.startInFlight = null;
    });
    this.startInFlight = { configuration, done };
    return done;
  }

  private async runStart(settings: SettingsRecord, configuration: string, force: boolean): Promise<void> {
    await this.attach();
    if (!this.commands.isDesktopShell()) return;

    const source = settings.source;
    const missing = missingPathMessage(settings);
    if (missing !== null) {
      this.lastStartedConfiguration = null;
      const current = this.getState().watcherState;
      if (current.source !== null && current.status !== "IDLE") {
        try {
          this.setWatcherState(await this.commands.stopSourceWatcher());
        } catch {
          // The state below replaces whatever the stop would have said.
        }
      }
      this.setWatcher({ status: "IDLE", source, watchedPaths: [], detail: missing, lastEventAt: null });
      this.roomSession.log.reportSourceUnavailable(missing);
      return;
    }

    const sourcePaths = requestPaths(settings.sourcePaths);
    if (
      !force &&
      configuration === this.lastStartedConfiguration &&
      this.getState().watcherState.status === "RUNNING"
    ) {
      return;
    }
    try {
      const state = await this.commands.startSourceWatcher({ source, sourcePaths });
      this.lastStartedConfiguration = configuration;
      this.setWatcherState(state);
    } catch (error) {
      const detail = errorText(error) || START_FAILED_TEXT;
      this.setWatcher({ status: "ERROR", source, watchedPaths: [], detail, lastEventAt: isoTime(this.now()) });
      this.roomSession.log.reportSourceUnavailable(detail);
    }
  }

  resolveActiveUnresolvedDialog(action: UnresolvedAction): void {
    const active = this.getState().activeUnresolvedDialog;
    if (active === null) return;
    // The next record is shown before the effects run, so that a second call made from inside
    // them cannot act on this record again.
    this.setState((state) => ({
      ...state,
      activeUnresolvedDialog: state.unresolvedDialogQueue[0] ?? null,
      unresolvedDialogQueue: state.unresolvedDialogQueue.slice(1),
    }));

    switch (active.kind) {
      case "unresolved_alias": {
        const accepted = action === "accept";
        this.developerLog(ALIAS_DECISION_LOG, {
          expected_target: active.expectedTarget,
          parsed_result: active.parsedResult,
          mismatch_reason: active.mismatchReason,
          user_accepted: accepted,
          ...(accepted ? {} : { user_skipped: true }),
        });
        if (!accepted) {
          this.noteSkipped("unresolved_alias was not approved.");
          return;
        }
        const outcome = forcedSubmit(active.forcePayload, active.originLabel, this.submitContext());
        if (outcome.held !== undefined) this.hold(outcome.held);
        else this.roomSession.log.noteLocalEvent(outcome.ok ? outcome.message : SKIPPED_PREFIX + outcome.message);
        return;
      }
      case "resolved_partial":
        this.noteSkipped("inf-notebook resolved_partial requires re-registration.");
        return;
      case "ambiguous_recent":
        this.noteSkipped(`${active.errorCode} (candidates=${active.candidateCount}).`);
        return;
    }
  }

  // ---- watcher events ----------------------------------------------------------------------

  private handleEvent(event: SourceWatcherEvent): void {
    if (typeof event !== "object" || event === null || typeof event.state !== "object" || event.state === null) return;
    // An event emitted before the last one applied (a stopped watcher's, overtaken by a newer
    // start's) would put an old state back.
    const sequence = eventSequence(event);
    if (sequence !== null) {
      if (this.lastSequence !== null && sequence <= this.lastSequence) return;
      this.lastSequence = sequence;
    }
    this.setWatcherState(event.state);
    if (event.kind === "ERROR") this.roomSession.log.reportSourceUnavailable(event.detail);
    const output = event.parserOutput;
    if (event.kind !== "FILE_CHANGED" || output == null) return;

    const caseRecords = dialogRecordsFromCases(output, this.roomSession.getState().snapshot, () => this.nextDialogId());
    const outcome = attemptSubmit(output, output.source, this.submitContext());
    if (outcome.ok) this.roomSession.log.noteLocalEvent(outcome.message);
    if (outcome.held !== undefined) {
      this.hold(outcome.held);
      this.enqueue(caseRecords);
      return;
    }
    const records = [...caseRecords];
    if (outcome.pendingUnresolvedAlias !== undefined) {
      records.push(aliasRecord(outcome.pendingUnresolvedAlias, output, this.nextDialogId()));
    }
    this.enqueue(records);
    if (!outcome.ok && outcome.pendingUnresolvedAlias === undefined && caseRecords.length === 0) {
      this.noteSkipped(outcome.message);
    }
  }

  private enqueue(records: UnresolvedDialogRecord[]): void {
    if (records.length === 0) return;
    this.setState((state) =>
      state.activeUnresolvedDialog === null
        ? {
            ...state,
            activeUnresolvedDialog: records[0]!,
            unresolvedDialogQueue: [...state.unresolvedDialogQueue, ...records.slice(1)],
          }
        : { ...state, unresolvedDialogQueue: [...state.unresolvedDialogQueue, ...records] },
    );
  }

  // ---- held results ------------------------------------------------------------------------

  // Resolves once the stored held results are read back and every write of the list since has
  // finished (or failed). Never rejects.
  heldResultsSettled(): Promise<void> {
    return Promise.all([this.heldLoad, this.heldWrites]).then(() => undefined);
  }

  private async loadHeldResults(): Promise<void> {
    let stored: HeldResult[] = [];
    try {
      stored = heldResultsFrom(await this.held.load());
    } catch (error) {
      console.error(`Reading the held results failed: ${errorText(error)}`);
    }
    if (stored.length === 0) return;
    // Plays held before the list was read stay; a stored one for the same round comes first.
    const merged = [...stored];
    for (const held of this.getState().heldResults) if (heldForSameRound(merged, held) === undefined) merged.push(held);
    this.setState((state) => ({ ...state, heldResults: merged }));
    this.storeHeldResults().catch(() => {});
    const session = this.roomSession.getState();
    if (session.connectionStatus === "CONNECTED" && session.snapshot !== null && !this.flushing) {
      this.flushHeldResults(session.snapshot, session.connectionPlayerId ?? this.playerId());
    }
  }

  // A play is said to be held only once it is stored: a crash right after the line keeps it.
  private hold(held: HeldResult): void {
    const list = this.getState().heldResults;
    if (heldForSameRound(list, held) !== undefined) {
      this.noteSkipped(alreadyHeldMessage(held));
      return;
    }
    const connectionStatus = this.roomSession.getState().connectionStatus;
    this.setHeldResults([...list, held]).then(
      () => this.roomSession.log.noteLocalEvent(heldLine(held, connectionStatus)),
      (error: unknown) =>
        this.roomSession.log.noteLocalEvent(heldNotStoredLine(held, connectionStatus, errorText(error) || "not stored")),
    );
  }

  // Held results go out once the room has sent a snapshot over a live connection: the one held
  // when the connection came back may show a round the server has since closed.
  private onSessionChange(state: RoomSessionState, previous: RoomSessionState): void {
    const snapshot = state.snapshot;
    if (state.connectionStatus !== "CONNECTED" || snapshot === null || snapshot === previous.snapshot) return;
    if (this.getState().heldResults.length === 0 || this.flushing) return;
    this.flushHeldResults(snapshot, state.connectionPlayerId ?? this.playerId());
  }

  private flushHeldResults(snapshot: NonNullable<RoomSessionState["snapshot"]>, playerId: string): void {
    this.flushing = true;
    try {
      const kept: HeldResult[] = [];
      const lines: string[] = [];
      for (const held of this.getState().heldResults) {
        const verdict = heldVerdict(held, snapshot, playerId);
        if (verdict.action === "drop") lines.push(droppedLine(held, verdict.reason));
        else if (this.roomSession.submitResult(held.submission)) lines.push(held.successMessage);
        // A send that fails over a live connection is tried again with the next snapshot.
        else kept.push(held);
      }
      if (kept.length !== this.getState().heldResults.length) void this.setHeldResults(kept).catch(() => {});
      for (const line of lines) this.roomSession.log.noteLocalEvent(line);
    } finally {
      this.flushing = false;
    }
  }

  // The list changes at once; the returned promise settles with its write.
  private setHeldResults(heldResults: HeldResult[]): Promise<void> {
    this.setState((state) => ({ ...state, heldResults }));
    return this.storeHeldResults();
  }

  // Writes the list as it stands when the write's turn comes, after the stored one is read back
  // (so that it never replaces plays not read yet).
  private storeHeldResults(): Promise<void> {
    const load = this.heldLoad ?? Promise.resolve();
    const write = Promise.all([load, this.heldWrites]).then(() => this.held.save(this.getState().heldResults));
    this.heldWrites = write.catch((error: unknown) => console.error(`Storing the held results failed: ${errorText(error)}`));
    return write;
  }

  // ---- helpers -----------------------------------------------------------------------------

  private submitContext(): SubmitContext {
    return { session: this.roomSession, playerId: this.playerId(), now: this.now };
  }

  private nextDialogId(): string {
    this.dialogCounter += 1;
    return `source-unresolved-${this.now()}-${this.dialogCounter}`;
  }

  private noteSkipped(message: string): void {
    this.roomSession.log.noteLocalEvent(SKIPPED_PREFIX + message);
  }

  private setWatcherState(state: SourceWatcherState): void {
    this.setWatcher(bridgeWatcherState(state));
  }

  private setWatcher(watcherState: BridgeWatcherState): void {
    this.setState((state) => ({ ...state, watcherState }));
  }
}
