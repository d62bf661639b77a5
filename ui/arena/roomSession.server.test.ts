// @vitest-environment node
// The session store with its real socket against a WebSocket server that speaks the room protocol.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "./protocol";
import { RoomSocket } from "./roomSocket";
import { RoomSessionStore, type ConnectionSettings } from "./roomSessionStore";
import { confirmation, lobbySnapshot, playingSnapshot } from "./testSnapshots";
import { startTestRoomServer, wsClient, type TestRoomServer } from "./testRoomServer";

// The session's state with its log's, as the frame and the screens see them together.
const seen = (store: RoomSessionStore) => ({ ...store.getState(), ...store.log.getState() });

let server: TestRoomServer;
let delays: number[];
let joinAnswer: () => unknown;
const stores: RoomSessionStore[] = [];

function makeStore() {
  const requested: number[] = [];
  delays = requested;
  const store = new RoomSessionStore({
    // The store asks for its 1200 ms; the test records that and waits 10 ms instead.
    timers: {
      setTimeout: (callback, ms) => {
        requested.push(ms);
        return setTimeout(callback, 10);
      },
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    createSocket: (options) => new RoomSocket({ ...options, createWebSocket: wsClient }),
  });
  stores.push(store);
  return store;
}

function settings(): ConnectionSettings {
  return { apiBaseUrl: `${server.baseUrl}/`, playerId: "p1", displayName: " DJ ", source: "inf_daken_counter" };
}

function accepted(snapshot: RoomStateSnapshot) {
  return {
    type: "ROOM_JOIN_ACCEPTED",
    payload: { room_state_snapshot: snapshot, member_token: "seat-secret-1" },
    server_time: "2026-12-15T12:00:00.000Z",
  };
}

async function joinedStore(snapshot: RoomStateSnapshot = playingSnapshot(2, 2)) {
  joinAnswer = () => accepted(snapshot);
  const store = makeStore();
  expect(store.connect({ roomId: "room-1", joinCode: " CODE2345 " }, settings())).toBe(true);
  await server.waitFor(() => seen(store).connectionDetail === `Connected to ${snapshot.room_state}.`);
  return store;
}

beforeEach(async () => {
  server = await startTestRoomServer();
  joinAnswer = () => accepted(lobbySnapshot());
  server.onMessage = (message, socket) => {
    if (message.type === "ROOM_JOIN") server.sendTo(socket, joinAnswer());
  };
});
afterEach(async () => {
  // Left first, so that no session reconnects to the next test's server.
  for (const store of stores.splice(0)) store.leaveRoom();
  await server.close();
});

describe("RoomSessionStore with a WebSocket server", () => {
  it("joins, takes the snapshot and follows the room's updates", async () => {
    const store = await joinedStore(lobbySnapshot());
    expect(server.upgradePaths).toEqual(["/api/rooms/room-1/ws"]);
    expect(server.received[0]).toMatchObject({
      type: "ROOM_JOIN",
      room_id: "room-1",
      player_id: "p1",
      payload: { display_name: "DJ", source: "inf_daken_counter", join_code: "CODE2345" },
    });
    expect(seen(store)).toMatchObject({ roomId: "room-1", joinCode: "CODE2345", connectionStatus: "CONNECTED" });
    expect(seen(store).snapshot).toEqual(lobbySnapshot());

    server.sendTo(server.latest(), { type: "ROOM_UPDATED", payload: { room_state_snapshot: playingSnapshot(2, 1) } });
    await server.waitFor(() => seen(store).snapshot?.room_state === "PLAYING");
    expect(seen(store).connectionDetail).toBe("Connected to PLAYING.");
  });

  it("after a 1006 close retries five times, 1200 ms apart, then shows Connection lost", async () => {
    const store = await joinedStore();
    server.refuseWith = 503;
    server.latest().terminate();
    await server.waitFor(() => seen(store).errorDialog?.title === "Connection lost");
    expect(server.upgradePaths).toHaveLength(6);
    expect(delays).toEqual([1200, 1200, 1200, 1200, 1200]);
    expect(seen(store)).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: "Reconnect limit reached. Rejoin the room.",
    });
    expect(seen(store).eventLog.filter((line) => line.startsWith("Connection lost."))).toEqual([
      "Connection lost. Reconnecting (5/5)...",
      "Connection lost. Reconnecting (4/5)...",
      "Connection lost. Reconnecting (3/5)...",
      "Connection lost. Reconnecting (2/5)...",
      "Connection lost. Reconnecting (1/5)...",
    ]);
    expect(seen(store).snapshot?.room_state).toBe("PLAYING");
  });

  it("rejoins after a lost connection and gives the next loss five new attempts", async () => {
    const store = await joinedStore();
    server.refuseWith = 503;
    server.latest().terminate();
    await server.waitFor(() => server.upgradePaths.length === 3);
    server.refuseWith = null;
    await server.waitFor(() => server.connections.length === 2 && seen(store).connectionStatus === "CONNECTED");
    // The rejoin proves the seat with the token of the first join.
    expect(server.received.filter((m) => m.type === "ROOM_JOIN").map((m) => m.payload["member_token"])).toEqual([
      undefined,
      "seat-secret-1",
    ]);

    server.refuseWith = 503;
    server.latest().terminate();
    await server.waitFor(() => seen(store).errorDialog?.title === "Connection lost");
    expect(server.upgradePaths).toHaveLength(1 + 3 + 5);
  });

  it("a rejoin mid-match takes the rounds the server repeats, each once", async () => {
    // As the arena server answers a member coming back: the join, then the ended rounds with their
    // confirmations, then the current round's confirmations so far, then the room.
    let joins = 0;
    const rejoin = (socket: Parameters<TestRoomServer["sendTo"]>[0]) => {
      joins += 1;
      const room = playingSnapshot(2, 2);
      const marked = { ...room, settings: { ...room.settings, room_comment: `join ${joins}` } };
      const messages = [
        accepted(playingSnapshot(2, 2)),
        { type: "PLAYER_ROUND_CONFIRMED", payload: confirmation(0, "p1", 100) },
        { type: "PLAYER_ROUND_CONFIRMED", payload: confirmation(0, "p2", 90) },
        { type: "ROUND_ENDED", payload: { round_index: 0 } },
        { type: "PLAYER_ROUND_CONFIRMED", payload: confirmation(1, "p2", 80) },
        { type: "ROOM_UPDATED", payload: { room_state_snapshot: marked } },
      ];
      for (const message of messages) server.sendTo(socket, message);
    };
    server.onMessage = (message, socket) => {
      if (message.type === "ROOM_JOIN") rejoin(socket);
    };
    const store = makeStore();
    store.connect({ roomId: "room-1" }, settings());
    await server.waitFor(() => seen(store).snapshot?.settings.room_comment === "join 1");
    const first = seen(store);
    expect(first.endedRoundIndices).toEqual([0]);
    expect(first.roundConfirmations).toEqual({ 0: [confirmation(0, "p1", 100), confirmation(0, "p2", 90)], 1: [confirmation(1, "p2", 80)] });

    server.latest().terminate();
    await server.waitFor(() => server.connections.length === 2 && seen(store).connectionStatus === "CONNECTED");
    // The room comes last on the connection, so the repeat before it has been handled too.
    await server.waitFor(() => seen(store).snapshot?.settings.room_comment === "join 2");
    const { roundConfirmations, endedRoundIndices, eventLog } = seen(store);
    expect(roundConfirmations).toBe(first.roundConfirmations);
    expect(endedRoundIndices).toBe(first.endedRoundIndices);
    expect(eventLog.filter((line) => line.includes("confirmed") || line.includes("ended"))).toEqual(
      first.eventLog.filter((line) => line.includes("confirmed") || line.includes("ended")),
    );
  });

  it("ends quietly when the server closes with 1000", async () => {
    const store = await joinedStore();
    server.latest().close(1000, "");
    await server.waitFor(() => seen(store).connectionStatus === "DISCONNECTED");
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(server.upgradePaths).toHaveLength(1);
    expect(seen(store)).toMatchObject({ connectionDetail: "Socket closed (1000).", errorDialog: null });
  });

  it("closes the room locally when a rejoin finds the room's state lost", async () => {
    const store = await joinedStore();
    joinAnswer = () => ({ type: "ROOM_JOIN_REJECTED", payload: { reason: "ROOM_STATE_LOST" }, server_time: "2026-12-15T12:40:00.000Z" });
    server.latest().terminate();
    await server.waitFor(() => seen(store).connectionStatus === "CLOSED");
    expect(seen(store)).toMatchObject({
      connectionDetail:
        "The room could not be recovered. The room has been closed locally. Review the latest saved snapshot for partial results.",
      errorDialog: { title: "Room state lost", code: "ROOM_STATE_LOST", blocking: true },
      snapshot: { room_state: "CLOSED", close_reason: "FORCE_CLOSED", closed_at: "2026-12-15T12:40:00.000Z" },
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(server.upgradePaths).toHaveLength(2);
  });

  it("closes the room locally on ERROR ROOM_STATE_LOST and drops the connection without ROOM_LEAVE", async () => {
    const store = await joinedStore();
    const closed = new Promise<number>((resolve) => server.latest().on("close", (code) => resolve(code)));
    server.sendTo(server.latest(), {
      type: "ERROR",
      payload: { code: "ROOM_STATE_LOST", message: "Room state was lost." },
      server_time: "2026-12-15T12:41:00.000Z",
    });
    expect(await closed).toBe(1000);
    expect(seen(store)).toMatchObject({ connectionStatus: "CLOSED", connectionDetail: "Room state lost." });
    expect(server.received.map((m) => m.type)).toEqual(["ROOM_JOIN"]);
  });

  it("logs malformed messages and stays connected on the same connection", async () => {
    const store = await joinedStore();
    const detail = seen(store).connectionDetail;
    server.latest().send("{oops");
    server.sendTo(server.latest(), { type: "NOT_A_TYPE" });
    server.latest().send(Buffer.from([1, 2, 3]));
    await server.waitFor(() => seen(store).eventLog.length === 3);
    expect(seen(store).eventLog).toEqual([
      "Received non-text WebSocket message.",
      "Unknown server message received.",
      "Failed to parse WebSocket message.",
    ]);
    expect(seen(store)).toMatchObject({ connectionStatus: "CONNECTED", connectionDetail: detail });
    server.sendTo(server.latest(), { type: "STATE_SNAPSHOT", payload: { room_state_snapshot: playingSnapshot(2, 3) } });
    await server.waitFor(() => seen(store).snapshot?.frozen_rounds.length === 3);
    expect(store.send("READY_SET", { ready: false })).toBe(true);
    await server.waitFor(() => server.received.some((m) => m.type === "READY_SET"));
    expect(server.connections).toHaveLength(1);
  });

  it("repeats a request id until the next snapshot, then uses a new one", async () => {
    const store = await joinedStore(playingSnapshot(2, 1));
    expect(store.submitPick("SP::ANOTHER::song 9")).toBe(true);
    expect(store.submitPick("SP::ANOTHER::song 9")).toBe(true);
    await server.waitFor(() => server.received.length === 3);
    server.sendTo(server.latest(), { type: "ROOM_UPDATED", payload: { room_state_snapshot: playingSnapshot(2, 2) } });
    await server.waitFor(() => seen(store).snapshot?.frozen_rounds.length === 2);
    store.submitPick("SP::ANOTHER::song 9");
    await server.waitFor(() => server.received.length === 4);
    const picks = server.received.filter((m) => m.type === "PICK_SUBMIT");
    const ids = picks.map((m) => m.payload.request_id);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[0]);
    expect(new Set(picks.map((m) => m.client_msg_id)).size).toBe(3);
  });

  it("sends ROOM_LEAVE and closes with 1000 when the room is left", async () => {
    const store = await joinedStore();
    const closed = new Promise<[number, string]>((resolve) =>
      server.latest().on("close", (code, reason) => resolve([code, String(reason)])),
    );
    store.leaveRoom();
    expect(await closed).toEqual([1000, "Client disconnected."]);
    expect(server.received.map((m) => m.type)).toEqual(["ROOM_JOIN", "ROOM_LEAVE"]);
    expect(seen(store).connectionDetail).toBe("No active room.");
  });

  // Nothing listens on the port any more: the connection is refused.
  async function deadBaseUrl(): Promise<string> {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    return `http://127.0.0.1:${port}`;
  }

  it.each([
    {
      case: "the server refuses the upgrade",
      arrange: async () => {
        server.refuseWith = 503;
        return server.baseUrl;
      },
      detail: "Socket closed (1006).",
    },
    {
      case: "the server closes without answering the join",
      arrange: async () => {
        server.onMessage = (_message, socket) => socket.close(1011, "Room service restarting");
        return server.baseUrl;
      },
      detail: "Room service restarting",
    },
    {
      case: "the connection drops before the answer",
      arrange: async () => {
        server.onMessage = (_message, socket) => socket.terminate();
        return server.baseUrl;
      },
      detail: "Socket closed (1006).",
    },
    { case: "no server is running", arrange: deadBaseUrl, detail: "Socket closed (1006)." },
  ])("shows Connection failed when $case before the first snapshot", async ({ arrange, detail }) => {
    const apiBaseUrl = await arrange();
    const store = makeStore();
    expect(store.connect({ roomId: "room-1" }, { ...settings(), apiBaseUrl })).toBe(true);
    await server.waitFor(() => seen(store).errorDialog);
    expect(seen(store)).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: detail,
      snapshot: null,
      errorDialog: {
        title: "Connection failed",
        description: `The connection closed before room room-1 answered. ${detail}`,
        blocking: false,
      },
    });
    // No reconnect was ever scheduled: without a room there is nothing to get back to.
    expect(delays).toEqual([]);
  });

  it("leaves a room whose answer to the join cannot be read", async () => {
    joinAnswer = () => accepted({ ...lobbySnapshot(), settings: null } as unknown as RoomStateSnapshot);
    const store = makeStore();
    store.connect({ roomId: "room-1" }, settings());
    await server.waitFor(() => server.closeCodes.length === 1);
    expect(server.closeCodes).toEqual([1000]);
    expect(server.received.map((m) => m.type)).toEqual(["ROOM_JOIN", "ROOM_LEAVE"]);
    expect(seen(store)).toMatchObject({
      snapshot: null,
      connectionStatus: "ERROR",
      errorDialog: { title: "Connection failed" },
    });
    expect(seen(store).eventLog[0]).toBe(
      "Ignored unreadable ROOM_JOIN_ACCEPTED: room_state_snapshot.settings: Invalid type: Expected Object but received null",
    );
  });
});
