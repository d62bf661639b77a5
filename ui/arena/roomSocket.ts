import { randomUuid } from "../base/uuid";
import type { SourceType } from "../base/sourceTypes";
import { apiUrl } from "./apiClient";
import type { JoinIdentity, JoinProver } from "./joinIdentity";
import {
  isServerMessageType,
  type ClientEnvelope,
  type ClientMessageType,
  type ServerEnvelope,
} from "./protocol";

export type SocketState = "CONNECTING" | "JOINING" | "CONNECTED" | "DISCONNECTED";

// What went wrong, for the session to act on, and the words for the player. UNREADABLE_MESSAGE is
// one message the client could not read, PROOF_FAILED a join that could not be signed (it is sent
// without its proof); the connection itself goes on.
export type SocketErrorCode = "TRANSPORT_ERROR" | "UNREADABLE_MESSAGE" | "PROOF_FAILED";
export interface SocketError {
  code: SocketErrorCode;
  message: string;
}

export const TRANSPORT_ERROR = "WebSocket transport error.";
export const NON_TEXT_MESSAGE = "Received non-text WebSocket message.";
export const UNPARSABLE_MESSAGE = "Failed to parse WebSocket message.";
export const UNKNOWN_MESSAGE = "Unknown server message received.";
export const SOCKET_NOT_OPEN = "WebSocket is not open.";
export const CLIENT_CLOSE_REASON = "Client disconnected.";
// How long a join with a prover waits for the server's challenge before it goes without one (a
// server that sends none).
export const CHALLENGE_WAIT_MS = 3000;

export function proofFailedText(reason: unknown): string {
  const detail = reason instanceof Error && reason.message ? reason.message : String(reason);
  return `The join was sent without the player key's proof: ${detail}`;
}

// The part of the platform WebSocket this module uses; tests may hand in another client.
export interface WebSocketLike {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

const OPEN = 1;

export interface RoomSocketOptions {
  apiBaseUrl: string;
  roomId: string;
  playerId: string;
  displayName: string;
  source: SourceType;
  joinCode: string | null;
  // The seat's secret from an earlier ROOM_JOIN_ACCEPTED of this room, sent with the join.
  memberToken?: string | null;
  onMessage: (message: ServerEnvelope) => void;
  onStateChange: (state: SocketState, detail: string) => void;
  onError: (error: SocketError) => void;
  onClose: (code: number, reason: string) => void;
  createWebSocket?: (url: string) => WebSocketLike;
  randomUuid?: () => string;
  // Signs the join with the player's key once the server's challenge has arrived. Without one the
  // join is sent as soon as the connection opens.
  prove?: JoinProver;
  challengeWaitMs?: number;
}

// The room's WebSocket address: the API base URL with ws: or wss: in place of its scheme.
export function roomSocketUrl(apiBaseUrl: string, roomId: string): string {
  const url = new URL(apiUrl(apiBaseUrl, `/api/rooms/${encodeURIComponent(roomId)}/ws`));
  const scheme = url.protocol === "https:" ? "wss:" : "ws:";
  // Rebuilt as text: the URL protocol setter refuses to move between special and other schemes.
  return new URL(scheme + url.href.slice(url.protocol.length)).href;
}

// One connection attempt to a room. Events of a connection that was dropped are ignored.
export class RoomSocket {
  private ws: WebSocketLike | null = null;
  // The join of the current connection: not yet sent, waiting for the challenge (the fallback
  // timer's handle), or sent.
  private join: { sent: boolean; timer: ReturnType<typeof setTimeout> | null } = { sent: false, timer: null };
  private readonly options: RoomSocketOptions;
  private readonly newId: () => string;

  constructor(options: RoomSocketOptions) {
    this.options = options;
    this.newId = options.randomUuid ?? randomUuid;
  }

  connect(): void {
    if (this.ws) return;
    const { onStateChange, onError, onClose } = this.options;
    const url = roomSocketUrl(this.options.apiBaseUrl, this.options.roomId);
    onStateChange("CONNECTING", "Opening WebSocket.");
    const create = this.options.createWebSocket ?? ((address: string) => new WebSocket(address) as unknown as WebSocketLike);
    const ws = create(url);
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    this.join = { sent: false, timer: null };
    ws.onopen = () => {
      if (this.ws !== ws) return;
      if (!this.options.prove) {
        this.sendJoin(ws, null);
        return;
      }
      onStateChange("JOINING", "Waiting for the server's challenge.");
      this.join.timer = setTimeout(() => this.sendJoin(ws, null), this.options.challengeWaitMs ?? CHALLENGE_WAIT_MS);
    };
    ws.onmessage = (event) => {
      if (this.ws === ws) this.handleMessage(event.data, ws);
    };
    ws.onerror = () => {
      if (this.ws === ws) onError({ code: "TRANSPORT_ERROR", message: TRANSPORT_ERROR });
    };
    ws.onclose = (event) => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.stopChallengeWait();
      onStateChange("DISCONNECTED", `Socket closed (${event.code}).`);
      onClose(event.code, event.reason);
    };
  }

  send(type: ClientMessageType, payload: Record<string, unknown>): void {
    const ws = this.ws;
    if (!ws || ws.readyState !== OPEN) throw new Error(SOCKET_NOT_OPEN);
    this.transmit(ws, type, payload);
  }

  disconnect(sendLeave: boolean): void {
    const ws = this.ws;
    if (!ws) return;
    if (sendLeave && ws.readyState === OPEN) {
      try {
        this.transmit(ws, "ROOM_LEAVE", {});
      } catch {
        // Leaving goes on regardless; the server also notices the close.
      }
    }
    this.ws = null;
    this.stopChallengeWait();
    ws.close(1000, CLIENT_CLOSE_REASON);
  }

  private stopChallengeWait(): void {
    if (this.join.timer !== null) clearTimeout(this.join.timer);
    this.join.timer = null;
  }

  // Sends the connection's one ROOM_JOIN, with its proof when there is one.
  private sendJoin(ws: WebSocketLike, identity: JoinIdentity | null): void {
    if (this.ws !== ws || this.join.sent) return;
    this.stopChallengeWait();
    this.join.sent = true;
    this.options.onStateChange("JOINING", "Sending ROOM_JOIN.");
    this.transmit(ws, "ROOM_JOIN", { ...this.joinPayload(), ...(identity === null ? {} : { identity }) });
  }

  private answerChallenge(ws: WebSocketLike, payload: unknown): void {
    const { prove, roomId, playerId, onError } = this.options;
    const challenge = (payload as { challenge?: unknown } | null)?.challenge;
    if (!prove || this.join.sent || typeof challenge !== "string" || challenge === "") return;
    this.stopChallengeWait();
    prove(roomId, playerId, challenge).then(
      (identity) => this.sendJoin(ws, identity),
      (reason: unknown) => {
        if (this.ws === ws && !this.join.sent) onError({ code: "PROOF_FAILED", message: proofFailedText(reason) });
        this.sendJoin(ws, null);
      },
    );
  }

  handleMessage(data: unknown, ws: WebSocketLike | null = this.ws): void {
    const { onError, onMessage, onStateChange } = this.options;
    if (typeof data !== "string") {
      onError({ code: "UNREADABLE_MESSAGE", message: NON_TEXT_MESSAGE });
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(data);
    } catch {
      onError({ code: "UNREADABLE_MESSAGE", message: UNPARSABLE_MESSAGE });
      return;
    }
    if (typeof value !== "object" || value === null || Array.isArray(value)) {
      onError({ code: "UNREADABLE_MESSAGE", message: UNKNOWN_MESSAGE });
      return;
    }
    const message = value as { type?: unknown; payload?: unknown; server_time?: unknown };
    if (!isServerMessageType(message.type)) {
      onError({ code: "UNREADABLE_MESSAGE", message: UNKNOWN_MESSAGE });
      return;
    }
    if (message.type === "PONG") return;
    if (message.type === "JOIN_CHALLENGE") {
      if (ws !== null) this.answerChallenge(ws, message.payload);
      return;
    }
    const payload =
      typeof message.payload === "object" && message.payload !== null && !Array.isArray(message.payload)
        ? (message.payload as Record<string, unknown>)
        : {};
    if (message.type === "ROOM_JOIN_ACCEPTED") onStateChange("CONNECTED", "ROOM_JOIN_ACCEPTED received.");
    onMessage({
      type: message.type,
      payload,
      ...(typeof message.server_time === "string" ? { server_time: message.server_time } : {}),
    });
  }

  private joinPayload(): Record<string, unknown> {
    const joinCode = this.options.joinCode?.trim() ?? "";
    const memberToken = this.options.memberToken ?? "";
    return {
      display_name: this.options.displayName.trim(),
      source: this.options.source,
      ...(joinCode === "" ? {} : { join_code: joinCode }),
      ...(memberToken === "" ? {} : { member_token: memberToken }),
    };
  }

  private transmit(ws: WebSocketLike, type: ClientMessageType, payload: Record<string, unknown>): void {
    const envelope: ClientEnvelope = {
      type,
      client_msg_id: this.newId(),
      room_id: this.options.roomId,
      player_id: this.options.playerId,
      payload,
    };
    ws.send(JSON.stringify(envelope));
  }
}
