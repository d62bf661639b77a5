// @vitest-environment node
// Cost of one ROOM_UPDATED carrying a 4-player, 4-round snapshot: from the text frame through
// the socket's validation into the store and three subscribers that read it like screens do.
import { bench, describe } from "vitest";
import { RoomSocket, type RoomSocketOptions, type WebSocketLike } from "./roomSocket";
import { RoomSessionStore } from "./roomSessionStore";
import { playingSnapshot } from "./testSnapshots";

function joinedStore() {
  let socket: RoomSocket | null = null;
  let options: RoomSocketOptions | null = null;
  const idle: WebSocketLike = {
    readyState: 1,
    binaryType: "arraybuffer",
    onopen: null,
    onmessage: null,
    onerror: null,
    onclose: null,
    send: () => {},
    close: () => {},
  };
  const store = new RoomSessionStore({
    createSocket: (given) => {
      options = given;
      socket = new RoomSocket({ ...given, createWebSocket: () => idle });
      return socket;
    },
  });
  store.connect({ roomId: "room-1" }, { apiBaseUrl: "http://127.0.0.1:8787", playerId: "p1", displayName: "DJ", source: "inf_daken_counter" });
  let seen = 0;
  store.subscribe((state) => (seen += state.snapshot?.players.length ?? 0));
  store.subscribe((state) => (seen += state.connectionStatus === "CONNECTED" ? 1 : 0));
  store.subscribe((state) => (seen += state.snapshot?.current_round?.confirmed.length ?? 0));
  return { store, socket: socket! as RoomSocket, deliver: options!.onMessage, seen: () => seen };
}

const snapshot = playingSnapshot(4, 4);
const frame = JSON.stringify({ type: "ROOM_UPDATED", payload: { room_state_snapshot: snapshot }, server_time: "2026-12-15T12:00:00.000Z" });

describe("ROOM_UPDATED, 4 players, 4 rounds", () => {
  const fromText = joinedStore();
  bench("text frame -> socket -> store -> 3 subscribers", () => {
    fromText.socket.handleMessage(frame);
  });

  const parsed = joinedStore();
  const message = JSON.parse(frame) as { payload: Record<string, unknown> };
  bench("parsed message -> store -> 3 subscribers", () => {
    // Skips only the socket's parsing and checks; the store's own path is the same.
    parsed.deliver({ type: "ROOM_UPDATED", payload: message.payload });
  });

  bench("floor: JSON.parse of the frame alone", () => {
    JSON.parse(frame);
  });
});
