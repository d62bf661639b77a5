import { ObservableStore } from "../base/store/observableStore";
import { fitSourceMeta } from "./sourceMeta";
import { randomUuid } from "../base/uuid";
import type { SourceType } from "../base/sourceTypes";
import { displayNameError } from "../base/djName";
import type { ClientMessageType, ExpectedKey, ServerEnvelope, SkipReason } from "./protocol";
import {
  RoomSocket,
  type RoomSocketOptions,
  type SocketState,
} from "./roomSocket";
import {
  connectionFailedDialog,
  joinRejectionDialog,
  notice,
  pickRejectedDialog,
  roomClosedDialog,
  serverErrorDialog,
  startRejectedDialog,
} from "./roomDialogs";
import { logLine, RoomLogStore } from "./roomLogStore";
import {
  closedBySnapshot,
  closedLocally,
  initialRoomSessionState,
  isRepeat,
  ROOM_STATE_LOST_LOG,
  withAudioEvent,
  withConfirmation,
  withRoomClosed,
  withRoundEnded,
  withSnapshot,
  type ConnectionStatus,
  type RoomSessionState,
} from "./roomSessionState";
import { checkServerMessage, type ServerMessage } from "./schemas";
import { joinClosedText, joinUnreadableText } from "./roomSessionTexts";
import { availableJoinProver, type JoinProver } from "./joinIdentity";
import {
  backendCertificateChecker,
  CERTIFICATE_ERROR_CODE,
  CERTIFICATE_ERROR_TITLE,
  certificateFailure,
  isTlsAddress,
  type CertificateChecker,
} from "./serverCertificate";
import { memoryDocument, type DurableDocument } from "../persistence/clientState";
import { seatsFrom, type RoomSeat } from "../persistence/roomSeats";

export type { ConnectionStatus, RoomAudioEvent, RoomSessionState } from "./roomSessionState";
export { AUDIO_EVENT_LIMIT, initialRoomSessionState, ROOM_STATE_LOST_LOG } from "./roomSessionState";

export interface ConnectionSettings {
  apiBaseUrl: string;
  playerId: string;
  displayName: string;
  source: SourceType;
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
  // Where the seats' secrets are kept across restarts (and crashes); without it, in memory only.
  seats?: DurableDocument;
  // Tells a refused certificate from other failures of a join to an https server.
  certificates?: CertificateChecker;
  // The proof of the player id a join carries; asked at each connection (null: none here).
  joinProver?: () => JoinProver | null;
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

// The client's one room session: the connection and the room's state (latest server snapshot,
// confirmations, ended rounds, result, audio events). Its lines and dialogs go to its log store.
// Failures end in state, the log's dialog and return values, never in throws.
export class RoomSessionStore extends ObservableStore<RoomSessionState> {
  // The room's event log and dialog; the services beside the session write there too.
  readonly log: RoomLogStore;
  private socket: RoomSocketHandle | null = null;
  private context: ReconnectContext | null = null;
  private reconnectTimer: unknown = null;
  private reconnectAttempts = 0;
  private readonly requestIds = new Map<string, string>();
  // Each seat's secret from its room's ROOM_JOIN_ACCEPTED, by room and player, the latest last:
  // every later join of that player to that room (reconnects, a rejoin after the reconnect
  // limit, the app started again) must carry it. Stored after each change; a seat given up, a
  // room closed or a join refused forgets it.
  private readonly seats = new Map<string, RoomSeat>();
  private readonly seatStore: DurableDocument;
  private readonly certificates: CertificateChecker;
  private readonly joinProver: () => JoinProver | null;
  private seatsLoad: Promise<void> | null = null;
  private seatWrites: Promise<void> = Promise.resolve();

  private readonly now: () => number;
  private readonly newUuid: () => string;
  private readonly timers: TimerApi;
  private readonly createSocket: (options: RoomSocketOptions) => RoomSocketHandle;

  constructor(dependencies: RoomSessionDependencies = {}) {
    super(initialRoomSessionState());
    this.log = new RoomLogStore(() => this.getState().snapshot);
    this.now = dependencies.now ?? (() => Date.now());
    this.newUuid = dependencies.randomUuid ?? randomUuid;
    // Looked up at call time so that test clocks installed later take effect.
    this.timers = dependencies.timers ?? {
      setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.createSocket = dependencies.createSocket ?? ((options) => new RoomSocket(options));
    this.seatStore = dependencies.seats ?? memoryDocument();
    this.certificates = dependencies.certificates ?? backendCertificateChecker;
    this.joinProver = dependencies.joinProver ?? availableJoinProver;
  }

  // ---- seats -------------------------------------------------------------------------------

  // Reads the stored seats back (once) and answers the last one taken: the room the app was in
  // when it ended without leaving, or null.
  async restoreSeats(): Promise<RoomSeat | null> {
    this.seatsLoad ??= this.seatStore.load().then(
      (stored) => {
        const taken = [...this.seats.entries()];
        this.seats.clear();
        for (const seat of seatsFrom(stored)) this.seats.set(seatKey(seat.roomId, seat.playerId), seat);
        // Seats taken while the stored ones were read are newer.
        for (const [key, seat] of taken) {
          this.seats.delete(key);
          this.seats.set(key, seat);
        }
      },
      () => {
        console.error("Reading the room seats failed.");
      },
    );
    await this.seatsLoad;
    return [...this.seats.values()].at(-1) ?? null;
  }

  // Resolves once every change of the seats is stored (or has failed). Never rejects.
  seatsSettled(): Promise<void> {
    return Promise.all([this.seatsLoad, this.seatWrites]).then(() => undefined);
  }

  private memberToken(roomId: string, playerId: string): string | null {
    return this.seats.get(seatKey(roomId, playerId))?.memberToken ?? null;
  }

  private takeSeat(roomId: string, playerId: string, memberToken: string): void {
    const key = seatKey(roomId, playerId);
    const context = this.context;
    const known = this.seats.get(key);
    this.seats.delete(key);
    this.seats.set(key, {
      apiBaseUrl: context?.settings.apiBaseUrl ?? known?.apiBaseUrl ?? "",
      roomId,
      playerId,
      joinCode: context?.joinCode ?? known?.joinCode ?? null,
      memberToken,
    });
    this.storeSeats();
  }

  private forgetSeat(roomId: string | null, playerId: string | null): void {
    if (roomId === null || playerId === null || !this.seats.delete(seatKey(roomId, playerId))) return;
    this.storeSeats();
  }

  // The list as it stands when the write's turn comes, after the stored one was read back. The
  // failure is logged without the list: it holds the secrets.
  private storeSeats(): void {
    this.seatWrites = Promise.all([this.seatsLoad, this.seatWrites])
      .then(() => this.seatStore.save([...this.seats.values()]))
      .catch(() => console.error("Storing the room seats failed."));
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
    this.forgetSeat(roomId, connectionPlayerId);
    this.stopReconnect();
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect(true);
    this.requestIds.clear();
    this.setState(initialRoomSessionState());
    this.log.reset();
  }

  // Holds a room no server serves (the visual scenarios): the given handle takes the room
  // messages in place of a socket, and nothing reconnects. Ends with leaveRoom or the next connect.
  holdOffline(state: RoomSessionState, handle: RoomSocketHandle): void {
    this.stopReconnect();
    this.dropSocket();
    this.requestIds.clear();
    this.setState(state);
    this.socket = handle;
  }

  // ---- actions -----------------------------------------------------------------------------

  send(type: ClientMessageType, payload: Record<string, unknown>): boolean {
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
      ...(result.source_meta != null ? { source_meta: fitSourceMeta(result.source_meta) } : {}),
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
    this.log.show(notice("DJ NAME invalid", error));
    return false;
  }

  private openConnection(context: ReconnectContext, fresh: boolean, attempt: number): boolean {
    const { roomId, joinCode, settings } = context;
    if (!this.checkDisplayName(settings.displayName)) return false;
    this.dropSocket();
    if (fresh) {
      this.requestIds.clear();
      this.log.reset();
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
      memberToken: this.memberToken(roomId, settings.playerId),
      randomUuid: this.newUuid,
      prove: this.joinProver() ?? undefined,
      onStateChange: (state, detail) => {
        if (this.socket === socket) this.onSocketState(state, detail);
      },
      onError: (error) => {
        if (this.socket !== socket) return;
        // One message the client cannot read says nothing about the connection, which goes on
        // carrying the room (and the results sent to it), nor does a join sent without its proof
        // (the server says whether it takes it): it is logged, the status stays.
        if (error.code === "UNREADABLE_MESSAGE" || error.code === "PROOF_FAILED") {
          this.log.note(error.message);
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
      this.setState((state) => ({ ...state, connectionStatus: "ERROR", connectionDetail: message }));
      if (fresh) this.log.show(connectionFailedDialog(message));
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
    const { connectionStatus, snapshot, roomId } = this.getState();
    if (connectionStatus !== "CLOSED") {
      this.setState((state) => ({
        ...state,
        connectionStatus: mayReconnect || code === 1000 ? "DISCONNECTED" : "ERROR",
        connectionDetail: detail,
      }));
      // Closed before the room ever answered (server down, upgrade refused, dropped): the join
      // failed, and the player is told so rather than left looking at an unchanged lobby.
      if (snapshot === null && roomId !== null) this.reportJoinClosed(roomId, detail);
    }
    if (mayReconnect) this.scheduleReconnect();
    else this.resetReconnect();
  }

  // A join to an https server is told apart once the backend has checked the server's certificate;
  // others at once.
  private reportJoinClosed(roomId: string, detail: string): void {
    const baseUrl = this.context?.settings.apiBaseUrl ?? "";
    if (!isTlsAddress(baseUrl)) {
      this.log.show(connectionFailedDialog(joinClosedText(roomId, detail)));
      return;
    }
    void certificateFailure(baseUrl, this.certificates).then((refused) => {
      if (refused === null) {
        this.log.show(connectionFailedDialog(joinClosedText(roomId, detail)));
        return;
      }
      if (this.getState().roomId === roomId && this.getState().snapshot === null)
        this.setState((state) => ({ ...state, connectionDetail: refused }));
      this.log.show({ title: CERTIFICATE_ERROR_TITLE, description: refused, code: CERTIFICATE_ERROR_CODE, blocking: false });
    });
  }

  private reconnectAllowed(): boolean {
    const { snapshot, connectionStatus } = this.getState();
    return (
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
      this.setState((state) => ({ ...state, connectionStatus: "ERROR", connectionDetail: RECONNECT_LIMIT_TEXT }));
      this.log.show(notice("Connection lost", RECONNECT_LIMIT_TEXT));
      this.stopReconnect();
      return;
    }
    this.reconnectAttempts += 1;
    const attempt = this.reconnectAttempts;
    this.log.note(`Connection lost. Reconnecting (${attempt}/${MAX_RECONNECT_ATTEMPTS})...`);
    this.setState((state) => ({
      ...state,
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
    this.setState((state) =>
      withAudioEvent(state, {
        kind: "error",
        eventId: `error:local:${now}:${suffix}`,
        scheduledAt: new Date(now).toISOString(),
      }),
    );
    this.log.show(notice(title, description));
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
    if (line !== null) this.log.note(line);
    const { roomId, connectionPlayerId } = this.getState();
    if (message.type === "ROOM_JOIN_ACCEPTED" && message.payload.member_token !== undefined && roomId !== null && connectionPlayerId !== null) {
      this.takeSeat(roomId, connectionPlayerId, message.payload.member_token);
    }
    switch (message.type) {
      case "ROOM_JOIN_ACCEPTED":
      case "ROOM_UPDATED":
      case "STATE_SNAPSHOT": {
        const snapshot = message.payload.room_state_snapshot;
        this.requestIds.clear();
        const closedLine = closedBySnapshot(this.getState(), snapshot);
        if (closedLine !== null) this.log.note(closedLine);
        this.setState((state) => withSnapshot(state, snapshot));
        return;
      }
      case "ROOM_NOTIFICATION": {
        const p = message.payload;
        this.setState((state) => withAudioEvent(state, { kind: p.kind, eventId: p.event_id, scheduledAt: p.scheduled_at }));
        return;
      }
      case "ROOM_JOIN_REJECTED":
        // A refused join holds no seat: a stored one would only be refused again at every start.
        this.forgetSeat(roomId, connectionPlayerId);
        this.applyJoinRejection(message.payload.reason, message.server_time ?? null);
        return;
      case "START_MATCH_REJECTED":
        this.log.show(startRejectedDialog(message.payload.reason));
        return;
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
      case "PICK_REJECTED":
        this.log.show(pickRejectedDialog(message.payload.reason));
        return;
      case "RESULT_READY": {
        const summary = message.payload;
        this.setState((state) => ({ ...state, resultReady: summary }));
        return;
      }
      case "ROOM_CLOSED": {
        const payload = message.payload;
        this.forgetSeat(roomId, connectionPlayerId);
        this.stopReconnect();
        this.requestIds.clear();
        this.setState((state) => withRoomClosed(state, payload));
        const dialog = roomClosedDialog(payload.close_reason);
        if (dialog !== null) this.log.show(dialog);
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
    this.log.note(line);
    if (type !== "ROOM_JOIN_ACCEPTED" || snapshot !== null) return;
    this.stopReconnect();
    const socket = this.socket;
    this.socket = null;
    socket?.disconnect(true);
    const description = joinUnreadableText(roomId ?? "");
    this.setState((state) => ({ ...state, connectionStatus: "ERROR", connectionDetail: description }));
    this.log.show(connectionFailedDialog(description));
  }

  private applyJoinRejection(reason: string, serverTime: string | null): void {
    const dialog = joinRejectionDialog(reason, this.getState().snapshot !== null);
    this.stopReconnect();
    this.dropSocket();
    const lost = dialog.code === "ROOM_STATE_LOST";
    if (lost && this.getState().snapshot !== null) this.log.note(ROOM_STATE_LOST_LOG);
    this.setState((state) => {
      const next: RoomSessionState = {
        ...state,
        connectionStatus: dialog.blocking ? "CLOSED" : "ERROR",
        connectionDetail: dialog.description,
      };
      return lost ? closedLocally(next, serverTime) : next;
    });
    this.log.show(dialog);
  }

  private applyError(code: string, message: string, serverTime: string): void {
    const dialog = serverErrorDialog(code, message, this.getState().snapshot);
    const lost = code === "ROOM_STATE_LOST";
    if (lost) {
      this.stopReconnect();
      this.dropSocket();
      if (this.getState().snapshot !== null) this.log.note(ROOM_STATE_LOST_LOG);
    }
    this.setState((state) => {
      const next = withAudioEvent(state, { kind: "error", eventId: `error:${serverTime}:${code}`, scheduledAt: serverTime });
      return lost
        ? { ...closedLocally(next, serverTime || null), connectionStatus: "CLOSED", connectionDetail: "Room state lost." }
        : next;
    });
    this.log.show(dialog);
  }
}
