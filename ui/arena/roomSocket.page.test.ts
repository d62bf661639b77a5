// The socket with the page's own WebSocket (jsdom's here), as the app creates it.
import { afterEach, beforeEach, expect, it } from "vitest";
import { RoomSocket } from "./roomSocket";
import { startTestRoomServer, type TestRoomServer } from "./testRoomServer";

let server: TestRoomServer;
beforeEach(async () => {
  server = await startTestRoomServer();
});
afterEach(async () => {
  await server.close();
});

it("joins through the page's WebSocket when no client is given", async () => {
  const states: string[] = [];
  const socket = new RoomSocket({
    apiBaseUrl: server.baseUrl,
    roomId: "r1",
    playerId: "p1",
    displayName: "DJ",
    source: "inf_daken_counter",
    joinCode: null,
    onMessage: () => {},
    onStateChange: (state) => states.push(state),
    onError: () => {},
    onClose: () => {},
  });
  socket.connect();
  await server.waitFor(() => server.received.length === 1);
  expect(server.received[0]).toMatchObject({ type: "ROOM_JOIN", payload: { display_name: "DJ", source: "inf_daken_counter" } });
  server.sendTo(server.latest(), { type: "ROOM_JOIN_ACCEPTED", payload: { room_state_snapshot: {} } });
  await server.waitFor(() => states.includes("CONNECTED"));
  expect(states).toEqual(["CONNECTING", "JOINING", "CONNECTED"]);
  socket.disconnect(false);
});
