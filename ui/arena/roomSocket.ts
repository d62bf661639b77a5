import { randomUuid } from "../base/uuid";
import type { SourceType } from "../base/sourceTypes";
import { apiUrl } from "./apiClient";
import {
  isServerMessageType,
  type ClientEnvelope,
  type ClientMessageType,
  type ServerEnvelope,
} from "./protocol";

export type SocketState = "CONNECTING" | "JOINING" | "CONNECTED" | "DISCONNECTED";

// What went wrong, for the session to act on, and the words for the player. UNREADABLE_MESSAGE is
// one message the client could not read; the connection itself goes on.
export type SocketErrorCode = "TRANSPORT_ERROR" | "UNREADABLE_MESSAGE";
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
    ws.onopen = () => {
      if (this.ws !== ws) return;
      onStateChange("JOINING", "Sending ROOM_JOIN.");
      this.transmit(ws, "ROOM_JOIN", this.joinPayload());
    };
    ws.onmessage = (event) => {
      if (this.ws === ws) this.handleMessage(event.data);
    };
    ws.onerror = () => {
      if (this.ws === ws) onError({ code: "TRANSPORT_ERROR", message: TRANSPORT_ERROR });
    };
    ws.onclose = (event) => {
      if (this.ws !== ws) return;
      this.ws = null;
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
    ws.close(1000, CLIENT_CLOSE_REASON);
  }

  handleMessage(data: unknown): void {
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
    if (message.type === "PONG" || message.type === "JOIN_CHALLENGE") return;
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
