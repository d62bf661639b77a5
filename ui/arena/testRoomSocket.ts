import type { ClientMessageType, RoomStateSnapshot, ServerMessageType } from "./protocol";
import type { RoomSocketOptions } from "./roomSocket";
import type { RoomSocketHandle } from "./roomSessionStore";

// A scripted stand-in for the socket, driven by the test as the server would; the same store runs
// against a real WebSocket server in roomSession.server.test.ts.
export class ScriptedSocket implements RoomSocketHandle {
  sent: Array<{ type: ClientMessageType; payload: Record<string, unknown> }> = [];
  disconnects: boolean[] = [];
  open = false;
  failConnect: Error | null = null;

  constructor(readonly options: RoomSocketOptions) {}

  connect(): void {
    if (this.failConnect) throw this.failConnect;
    this.options.onStateChange("CONNECTING", "Opening WebSocket.");
  }
  send(type: ClientMessageType, payload: Record<string, unknown>): void {
    if (!this.open) throw new Error("WebSocket is not open.");
    this.sent.push({ type, payload });
  }
  disconnect(sendLeave: boolean): void {
    this.disconnects.push(sendLeave);
    this.open = false;
  }
  // Server side
  opened(): void {
    this.open = true;
    this.options.onStateChange("JOINING", "Sending ROOM_JOIN.");
  }
  message(type: ServerMessageType, payload: object = {}, serverTime?: string): void {
    this.options.onMessage({
      type,
      payload: payload as Record<string, unknown>,
      ...(serverTime ? { server_time: serverTime } : {}),
    });
  }
  accept(snapshot: RoomStateSnapshot, memberToken?: string): void {
    this.opened();
    this.options.onStateChange("CONNECTED", "ROOM_JOIN_ACCEPTED received.");
    this.message("ROOM_JOIN_ACCEPTED", { room_state_snapshot: snapshot, ...(memberToken ? { member_token: memberToken } : {}) });
  }
  closed(code: number, reason = ""): void {
    this.open = false;
    this.options.onStateChange("DISCONNECTED", `Socket closed (${code}).`);
    this.options.onClose(code, reason);
  }
}
