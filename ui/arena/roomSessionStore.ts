import { ObservableStore } from "../base/store/observableStore";
import { randomUuid } from "../base/uuid";
import type { SourceType } from "../base/sourceTypes";
import { displayNameError } from "../base/djName";
import type {
  ClientMessageType,
  ExpectedKey,
  ResultSummary,
  RoomStateSnapshot,
  RoundConfirmation,
  ServerEnvelope,
  SkipReason,
} from "./protocol";
import {
  RoomSocket,
  type RoomSocketOptions,
  type SocketState,
} from "./roomSocket";
import {
  closedLocally,
  initialRoomSessionState,
  isRepeat,
  logLine,
  withAudioEvent,
  withConfirmation,
  withLogLine,
  withRoomClosed,
  withRoundEnded,
  withSnapshot,
  type ConnectionStatus,
  type RoomAudioEvent,
  type RoomSessionState,
} from "./roomSessionState";
import { checkServerMessage, type ServerMessage } from "./schemas";
import {
  CONNECTION_FAILED_TITLE,
  errorTitle,
  joinClosedText,
  joinRejectionDialog,
  joinUnreadableText,
  pickRejectionText,
  ROOM_STATE_LOST_SUFFIX,
  startRejectionText,
  TECH_SKIP_HINT,
  type ErrorDialogRecord,
} from "./roomSessionTexts";

export type { ConnectionStatus, RoomAudioEvent, RoomSessionState } from "./roomSessionState";
export { AUDIO_EVENT_LIMIT, EVENT_LOG_LIMIT, initialRoomSessionState, ROOM_STATE_LOST_LOG } from "./roomSessionState";

export interface ConnectionSettings {
  apiBaseUrl: string;
  playerId: string;
  displayName: string;
  source: SourceType;
}

export interface MockScenarioState {
  roomId: string | null;
  joinCode: string | null;
  connectionStatus: ConnectionStatus;
  connectionDetail: string;
  snapshot: RoomStateSnapshot | null;
  resultReady: ResultSummary | null;
  errorDialog?: ErrorDialogRecord | null;
  roundConfirmations: Record<number, RoundConfirmation[]>;
  endedRoundIndices: number[];
  eventLog?: string[];
  audioEvents?: RoomAudioEvent[];
}

export interface ResultSubmission {
  round_index: number;
  observed_key: ExpectedKey;
  metric_value: number;
  source_meta?: Record<string, unknown> | null;
}

// What the store needs of a socket; the real one is RoomSocket.
export interface RoomSocketHandle {
  connect(): void;
  send(type: ClientMessageType, payload: Record<string, unknown>): void;
  disconnect(sendLeave: boolean): void;
}

export interface TimerApi {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface RoomSessionDependencies {
  now?: () => number;
  randomUuid?: () => string;
  timers?: TimerApi;
  createSocket?: (options: RoomSocketOptions) => RoomSocketHandle;
}

export const RECONNECT_DELAY_MS = 1200;
export const MAX_RECONNECT_ATTEMPTS = 5;
export const RECONNECT_LIMIT_TEXT = "Reconnect limit reached. Rejoin the room.";

function seatKey(roomId: string, playerId: string): string {
  return `${roomId}\u0000${playerId}`;
}

interface ReconnectContext {
  roomId: string;
  joinCode: string | null;
  settings: ConnectionSettings;
}

// The client's one room session: connection, latest server snapshot, confirmations, event log,
// audio events and the error dialog. Failures end in state and return values, never in throws.
export class RoomSessionStore extends ObservableStore<RoomSessionState> {
  private socket: RoomSocketHandle | null = null;
  private context: ReconnectContext | null = null;
  private reconnectTimer: unknown = null;
  private reconnectAttempts = 0;
  private readonly requestIds = new Map<string, string>();
  // Each seat's secret from its room's ROOM_JOIN_ACCEPTED, by room and player: every later
  // join of that player to that room (reconnects, a rejoin after the reconnect limit) must
  // carry it. Memory only; a seat given up or a room closed forgets it.
  private readonly memberTokens = new Map<string, string>();
  private scenarioMode = false;

  private readonly now: () => number;
  private readonly newUuid: () => string;
  private readonly timers: TimerApi;
  private readonly createSocket: (options: RoomSocketOptions) => RoomSocketHandle;

  constructor(dependencies: RoomSessionDependencies = {}) {
    super(initialRoomSessionState());
    this.now = dependencies.now ?? (() => Date.now());
    this.newUuid = dependencies.randomUuid ?? randomUuid;
    // Looked up at call time so that test clocks installed later take effect.
    this.timers = dependencies.timers ?? {
      setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.createSocket = dependencies.createSocket ?? ((options) => new RoomSocket(options));
  }

  // ---- session lifecycle -------------------------------------------------------------------

  connect(connection: { roomId: string; joinCode?: string | null }, settings: ConnectionSettings): boolean {
    // Checked before anything else so that a refused name leaves a running session untouched.
    if (!this.checkDisplayName(settings.displayName)) return false;
    const joinCode = connection.joinCode?.trim() || null;
    this.context = {
      roomId: connection.roomId,
      joinCode,
      settings: { ...settings, displayName: settings.displayName.trim() },
    };
    this.resetReconnect();
    return this.openConnection(this.context, true, 0);
  }

  leaveRoom(): void {
    const { roomId, connectionPlayerId } = this.getState();
    if (roomId !== null && connectionPlayerId !== null) this.memberTokens.delete(seatKey(roomId, connectionPlayerId));
    this.stopReconnect();
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect(true);
    this.requestIds.clear();
    this.scenarioMode = false;
    this.setState(initialRoomSessionState());
  }

  clearError(): void {
    this.setState((state) => ({ ...state, errorDialog: null }));
  }

  noteLocalEvent(line: string): void {
    if (this.getState().snapshot === null) return;
    this.setState((state) => withLogLine(state, line));
  }

  reportSourceUnavailable(detail: string): void {
    const { snapshot, errorDialog } = this.getState();
    if (snapshot === null || snapshot.room_state === "CLOSED") return;
    const playing = snapshot.room_state === "PLAYING";
    const description = playing ? detail + TECH_SKIP_HINT : detail;
    if (errorDialog?.code === "SOURCE_UNAVAILABLE" && errorDialog.description === description) return;
    this.setState((state) => ({
      ...withLogLine(state, `Source unavailable: ${detail}`),
      errorDialog: { title: "Source unavailable", description, code: "SOURCE_UNAVAILABLE", blocking: playing },
    }));
  }

  hydrateMockScenario(scenarioId: string, values: MockScenarioState): void {
    this.stopReconnect();
    this.dropSocket();
    this.requestIds.clear();
    this.scenarioMode = true;
    this.setState({
      ...initialRoomSessionState(),
      ...values,
      errorDialog: values.errorDialog ?? null,
      eventLog: values.eventLog ?? [`Mock scenario: ${scenarioId}`],
      audioEvents: values.audioEvents ?? [],
    });
  }

  // ---- actions -----------------------------------------------------------------------------

  send(type: ClientMessageType, payload: Record<string, unknown>): boolean {
    if (this.scenarioMode) {
      this.setState((state) => withLogLine(state, `[mock] ${type}`));
      return true;
    }
    const socket = this.socket;
    if (socket === null) {
      if (this.reconnectUnderWay()) return false;
      this.showLocalError("No active room", "Join a room before sending room actions.", "no-active-room");
      return false;
    }
    try {
      socket.send(type, payload);
      return true;
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : "Failed to send message.";
      this.showLocalError("Send failed", message, "send-failed");
      return false;
    }
  }

  startMatch(): boolean {
    return this.send("START_MATCH", { request_id: this.requestId("START_MATCH") });
  }

  returnToLobby(): boolean {
    return this.send("RETURN_TO_LOBBY", { request_id: this.requestId("RETURN_TO_LOBBY") });
  }

  submitPick(chartKey: string): boolean {
    return this.send("PICK_SUBMIT", { request_id: this.requestId(`PICK_SUBMIT:${chartKey}`), pick_chart_key: chartKey });
  }

  submitResult(result: ResultSubmission): boolean {
    const key = result.observed_key;
    const requestKey = `RESULT_SUBMIT:${result.round_index}:${result.metric_value}:${key.play_style}:${key.difficulty}:${key.title_search_key}`;
    return this.send("RESULT_SUBMIT", {
      request_id: this.requestId(requestKey),
      round_index: result.round_index,
      observed_key: key,
      metric_value: result.metric_value,
      ...(result.source_meta != null ? { source_meta: result.source_meta } : {}),
    });
  }

  skipSelf(roundIndex: number, reason: SkipReason): boolean {
    return this.send("SKIP_SELF", {
      request_id: this.requestId(`SKIP_SELF:${roundIndex}:${reason}`),
      round_index: roundIndex,
      reason,
    });
  }

  skipHostAssign(roundIndex: number, targetPlayerId: string, reason: SkipReason): boolean {
    return this.send("SKIP_HOST_ASSIGN", {
      request_id: this.requestId(`SKIP_HOST_ASSIGN:${roundIndex}:${targetPlayerId}:${reason}`),
      round_index: roundIndex,
      target_player_id: targetPlayerId,
      reason,
    });
  }

  forceAdvance(roundIndex: number): boolean {
    return this.send("FORCE_ADVANCE", { request_id: this.requestId(`FORCE_ADVANCE:${roundIndex}`) });
  }

  // ---- connection --------------------------------------------------------------------------

  private checkDisplayName(name: string): boolean {
    const error = displayNameError(name);
    if (error === null) return true;
    this.setState((state) => ({ ...state, errorDialog: { title: "DJ NAME invalid", description: error, blocking: false } }));
    return false;
  }

  private openConnection(context: ReconnectContext, fresh: boolean, attempt: number): boolean {
    const { roomId, joinCode, settings } = context;
    if (!this.checkDisplayName(settings.displayName)) return false;
    this.dropSocket();
    this.scenarioMode = false;
    if (fresh) {
      this.requestIds.clear();
      this.setState({
        ...initialRoomSessionState(),
        roomId,
        joinCode,
        connectionPlayerId: settings.playerId,
        connectionStatus: "CONNECTING",
        connectionDetail: `Opening room ${roomId}.`,
      });
    } else {
      this.setState((state) => ({
        ...state,
        roomId,
        joinCode,
        connectionPlayerId: settings.playerId,
        connectionStatus: "CONNECTING",
        connectionDetail: `Reconnecting room ${roomId} (${attempt}/${MAX_RECONNECT_ATTEMPTS}).`,
      }));
    }

    const socket: RoomSocketHandle = this.createSocket({
      apiBaseUrl: settings.apiBaseUrl,
      roomId,
      playerId: settings.playerId,
      displayName: settings.displayName.trim(),
      source: settings.source,
      joinCode,
      memberToken: this.memberTokens.get(seatKey(roomId, settings.playerId)) ?? null,
      randomUuid: this.newUuid,
      onStateChange: (state, detail) => {
        if (this.socket === socket) this.onSocketState(state, detail);
      },
      onError: (error) => {
        if (this.socket !== socket) return;
        // One message the client cannot read says nothing about the connection, which goes on
        // carrying the room (and the results sent to it): it is logged, the status stays.
        if (error.code === "UNREADABLE_MESSAGE") {
          this.setState((s) => withLogLine(s, error.message));
          return;
        }
        this.setState((s) => ({ ...s, connectionStatus: "ERROR", connectionDetail: error.message }));
      },
      onClose: (code, reason) => {
        if (this.socket !== socket) return;
        this.socket = null;
        this.onSocketClosed(code, reason);
      },
      onMessage: (message) => {
        if (this.socket === socket) this.handleServerMessage(message);
      },
    });
    this.socket = socket;
    try {
      socket.connect();
      return true;
    } catch (error) {
      if (this.socket === socket) this.socket = null;
      const message = error instanceof Error && error.message ? error.message : "Failed to connect.";
      this.setState((state) => ({
        ...state,
        connectionStatus: "ERROR",
        connectionDetail: message,
        errorDialog: fresh ? { title: CONNECTION_FAILED_TITLE, description: message, blocking: false } : state.errorDialog,
      }));
      return false;
    }
  }

  private onSocketState(state: SocketState, detail: string): void {
    if (state === "CONNECTED") this.resetReconnect();
    const reported: ConnectionStatus = state === "DISCONNECTED" ? "DISCONNECTED" : state;
    this.setState((s) => ({
      ...s,
      connectionStatus: s.connectionStatus === "CLOSED" ? "CLOSED" : reported,
      connectionDetail: detail,
    }));
  }

  private onSocketClosed(code: number, reason: string): void {
    const mayReconnect = code !== 1000 && this.reconnectAllowed();
    const detail = reason !== "" ? reason : `Socket closed (${code}).`;
    this.setState((state) => {
      if (state.connectionStatus === "CLOSED") return state;
      const next: RoomSessionState = {
        ...state,
        connectionStatus: mayReconnect || code === 1000 ? "DISCONNECTED" : "ERROR",
        connectionDetail: detail,
      };
      // Closed before the room ever answered (server down, upgrade refused, dropped): the join
      // failed, and the player is told so rather than left looking at an unchanged lobby.
      if (state.snapshot !== null || state.roomId === null) return next;
      return {
        ...next,
        errorDialog: { title: CONNECTION_FAILED_TITLE, description: joinClosedText(state.roomId, detail), blocking: false },
      };
    });
    if (mayReconnect) this.scheduleReconnect();
    else this.resetReconnect();
  }

  private reconnectAllowed(): boolean {
    const { snapshot, connectionStatus } = this.getState();
    return (
      !this.scenarioMode &&
      this.context !== null &&
      snapshot !== null &&
      snapshot.room_state !== "CLOSED" &&
      connectionStatus !== "CLOSED"
    );
  }

  private reconnectUnderWay(): boolean {
    const { snapshot, connectionStatus } = this.getState();
    return (
      this.context !== null &&
      snapshot !== null &&
      snapshot.room_state !== "CLOSED" &&
      (this.reconnectTimer !== null ||
        this.reconnectAttempts > 0 ||
        connectionStatus === "CONNECTING" ||
        connectionStatus === "JOINING")
    );
  }

  private scheduleReconnect(): void {
    if (!this.reconnectAllowed()) return;
    if (this.reconnectAttempts >= MAX_RECONNECT_ATTEMPTS) {
      this.setState((state) => ({
        ...state,
        connectionStatus: "ERROR",
        connectionDetail: RECONNECT_LIMIT_TEXT,
        errorDialog: { title: "Connection lost", description: RECONNECT_LIMIT_TEXT, blocking: false },
      }));
      this.stopReconnect();
      return;
    }
    this.reconnectAttempts += 1;
    const attempt = this.reconnectAttempts;
    this.setState((state) => ({
      ...withLogLine(state, `Connection lost. Reconnecting (${attempt}/${MAX_RECONNECT_ATTEMPTS})...`),
      connectionStatus: "CONNECTING",
      connectionDetail: `Reconnecting (${attempt}/${MAX_RECONNECT_ATTEMPTS})...`,
    }));
    this.cancelReconnectTimer();
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      const context = this.context;
      if (context === null || this.socket !== null) return;
      if (!this.openConnection(context, false, attempt)) this.scheduleReconnect();
    }, RECONNECT_DELAY_MS);
  }

  private cancelReconnectTimer(): void {
    if (this.reconnectTimer !== null) {
      this.timers.clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
  }

  private resetReconnect(): void {
    this.cancelReconnectTimer();
    this.reconnectAttempts = 0;
  }

  private stopReconnect(): void {
    this.resetReconnect();
    this.context = null;
  }

  private dropSocket(): void {
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect(false);
  }

  private requestId(key: string): string {
    let id = this.requestIds.get(key);
    if (id === undefined) {
      id = this.newUuid();
      this.requestIds.set(key, id);
    }
    return id;
  }

  private showLocalError(title: string, description: string, suffix: string): void {
    const now = this.now();
    this.setState((state) => ({
      ...withAudioEvent(state, {
        kind: "error",
        eventId: `error:local:${now}:${suffix}`,
        scheduledAt: new Date(now).toISOString(),
      }),
      errorDialog: { title, description, blocking: false },
    }));
  }

  // ---- server messages ---------------------------------------------------------------------

  private handleServerMessage(envelope: ServerEnvelope): void {
    const checked = checkServerMessage(envelope);
    if (!checked.ok) {
      this.ignoreUnreadable(envelope.type, checked.issue);
      return;
    }
    const message: ServerMessage = checked.value;
    if (isRepeat(this.getState(), message)) return;
    const line = logLine(message);
    if (line !== null) this.setState((state) => withLogLine(state, line));
    const { roomId, connectionPlayerId } = this.getState();
    if (message.type === "ROOM_JOIN_ACCEPTED" && message.payload.member_token !== undefined && roomId !== null && connectionPlayerId !== null) {
      this.memberTokens.set(seatKey(roomId, connectionPlayerId), message.payload.member_token);
    }
    switch (message.type) {
      case "ROOM_JOIN_ACCEPTED":
      case "ROOM_UPDATED":
      case "STATE_SNAPSHOT": {
        const snapshot = message.payload.room_state_snapshot;
        this.requestIds.clear();
        this.setState((state) => withSnapshot(state, snapshot));
        return;
      }
      case "ROOM_NOTIFICATION": {
        const p = message.payload;
        this.setState((state) => withAudioEvent(state, { kind: p.kind, eventId: p.event_id, scheduledAt: p.scheduled_at }));
        return;
      }
      case "ROOM_JOIN_REJECTED":
        this.applyJoinRejection(message.payload.reason, message.server_time ?? null);
        return;
      case "START_MATCH_REJECTED": {
        const reason = message.payload.reason;
        this.setDialog({ title: "Start rejected", description: startRejectionText(reason), code: reason, blocking: false });
        return;
      }
      case "PLAYER_ROUND_CONFIRMED": {
        const confirmation = message.payload;
        this.setState((state) => withConfirmation(state, confirmation));
        return;
      }
      case "ROUND_ENDED": {
        const roundIndex = message.payload.round_index;
        this.setState((state) => withRoundEnded(state, roundIndex));
        return;
      }
      case "PICK_REJECTED": {
        const reason = message.payload.reason;
        this.setDialog({ title: "Pick rejected", description: pickRejectionText(reason), code: reason, blocking: false });
        return;
      }
      case "RESULT_READY": {
        const summary = message.payload;
        this.setState((state) => ({ ...state, resultReady: summary }));
        return;
      }
      case "ROOM_CLOSED": {
        const payload = message.payload;
        if (roomId !== null && connectionPlayerId !== null) this.memberTokens.delete(seatKey(roomId, connectionPlayerId));
        this.stopReconnect();
        this.requestIds.clear();
        this.setState((state) => withRoomClosed(state, payload));
        return;
      }
      case "ERROR":
        this.applyError(message.payload.code, message.payload.message, message.server_time ?? "");
        return;
      default:
        return;
    }
  }

  // A message that fails its schema changes nothing but the event log: the held state stays as
  // it was. The one exception is the answer to the join itself, when no room is held yet: a
  // member that cannot see its room would only block a seat, so the room is left again and the
  // player told.
  private ignoreUnreadable(type: ServerEnvelope["type"], issue: string): void {
    const line = `Ignored unreadable ${type}: ${issue}`;
    const { snapshot, roomId } = this.getState();
    if (type !== "ROOM_JOIN_ACCEPTED" || snapshot !== null) {
      this.setState((state) => withLogLine(state, line));
      return;
    }
    this.stopReconnect();
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect(true);
    const description = joinUnreadableText(roomId ?? "");
    this.setState((state) => ({
      ...withLogLine(state, line),
      connectionStatus: "ERROR",
      connectionDetail: description,
      errorDialog: { title: CONNECTION_FAILED_TITLE, description, blocking: false },
    }));
  }

  private setDialog(dialog: ErrorDialogRecord): void {
    this.setState((state) => ({ ...state, errorDialog: dialog }));
  }

  private applyJoinRejection(reason: string, serverTime: string | null): void {
    const dialog = joinRejectionDialog(reason, this.getState().snapshot !== null);
    this.stopReconnect();
    this.dropSocket();
    this.setState((state) => {
      const next: RoomSessionState = {
        ...state,
        connectionStatus: dialog.blocking ? "CLOSED" : "ERROR",
        connectionDetail: dialog.description,
        errorDialog: dialog,
      };
      return dialog.code === "ROOM_STATE_LOST" ? closedLocally(next, serverTime) : next;
    });
  }

  private applyError(code: string, message: string, serverTime: string): void {
    const { snapshot } = this.getState();
    let description = message;
    if (code === "ROOM_STATE_LOST") description = message + ROOM_STATE_LOST_SUFFIX;
    else if (code === "SOURCE_UNAVAILABLE" && snapshot?.room_state === "PLAYING") description = message + TECH_SKIP_HINT;
    const lost = code === "ROOM_STATE_LOST";
    if (lost) {
      this.stopReconnect();
      this.dropSocket();
    }
    this.setState((state) => {
      const next: RoomSessionState = {
        ...withAudioEvent(state, { kind: "error", eventId: `error:${serverTime}:${code}`, scheduledAt: serverTime }),
        errorDialog: { title: errorTitle(code), description, code, blocking: lost || code === "SOURCE_UNAVAILABLE" },
      };
      return lost
        ? { ...closedLocally(next, serverTime || null), connectionStatus: "CLOSED", connectionDetail: "Room state lost." }
        : next;
    });
  }
}
