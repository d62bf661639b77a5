// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WorkerApiError } from "./apiClient";
import type { ServerEnvelope } from "./protocol";
import { RoomSocket, roomSocketUrl, type RoomSocketOptions } from "./roomSocket";
import { startTestRoomServer, wsClient, type TestRoomServer } from "./testRoomServer";

describe("roomSocketUrl", () => {
  it.each([
    ["http://127.0.0.1:8787", "r1", "ws://127.0.0.1:8787/api/rooms/r1/ws"],
    [" https://arena.example/prefix// ", "r1", "wss://arena.example/prefix/api/rooms/r1/ws"],
    ["https://arena.example:8443", "r1", "wss://arena.example:8443/api/rooms/r1/ws"],
    ["http://h", "a/b c", "ws://h/api/rooms/a%2Fb%20c/ws"],
    ["app://localhost", "r1", "ws://localhost/api/rooms/r1/ws"],
  ])("%j with room %j gives %j", (base, room, expected) => {
    expect(roomSocketUrl(base, room)).toBe(expected);
  });

  it("fails on a blank base URL and on one that is not a URL", () => {
    expect(() => roomSocketUrl("  ", "r1")).toThrowError(new WorkerApiError("Worker API URL is required.", 0));
    expect(() => roomSocketUrl("not a url", "r1")).toThrow(TypeError);
  });
});

interface Recorded {
  events: string[];
  messages: ServerEnvelope[];
}

function openSocket(server: TestRoomServer, overrides: Partial<RoomSocketOptions> = {}) {
  const recorded: Recorded = { events: [], messages: [] };
  let n = 0;
  const socket = new RoomSocket({
    apiBaseUrl: server.baseUrl,
    roomId: "room 1",
    playerId: "p1",
    displayName: "DJ",
    source: "inf-notebook",
    joinCode: "  CODE2345 ",
    randomUuid: () => `msg-${++n}`,
    onMessage: (message) => {
      recorded.events.push(`message:${message.type}`);
      recorded.messages.push(message);
    },
    onStateChange: (state, detail) => recorded.events.push(`${state}:${detail}`),
    onError: (error) => recorded.events.push(`error:${error.code}:${error.message}`),
    onClose: (code, reason) => recorded.events.push(`close:${code}:${reason}`),
    createWebSocket: wsClient,
    ...overrides,
  });
  return { socket, recorded };
}

describe("RoomSocket against a WebSocket server", () => {
  let server: TestRoomServer;
  beforeEach(async () => {
    server = await startTestRoomServer();
  });
  afterEach(async () => {
    await server.close();
  });

  it("opens the room's address, sends ROOM_JOIN and reports CONNECTED before the accepted message", async () => {
    const { socket, recorded } = openSocket(server);
    socket.connect();
    socket.connect(); // a second call while connected does nothing
    await server.waitFor(() => server.received.length === 1);
    expect(server.upgradePaths).toEqual(["/api/rooms/room%201/ws"]);
    expect(server.received[0]).toEqual({
      type: "ROOM_JOIN",
      client_msg_id: "msg-1",
      room_id: "room 1",
      player_id: "p1",
      payload: { display_name: "DJ", source: "inf-notebook", join_code: "CODE2345" },
    });
    server.sendTo(server.latest(), { type: "ROOM_JOIN_ACCEPTED", payload: { room_state_snapshot: { room_id: "room 1" } } });
    await server.waitFor(() => recorded.messages.length === 1);
    expect(recorded.events).toEqual([
      "CONNECTING:Opening WebSocket.",
      "JOINING:Sending ROOM_JOIN.",
      "CONNECTED:ROOM_JOIN_ACCEPTED received.",
      "message:ROOM_JOIN_ACCEPTED",
    ]);
    expect(recorded.messages[0]!.payload).toEqual({ room_state_snapshot: { room_id: "room 1" } });
  });

  it.each([
    ["no join_code when it is blank", { joinCode: "   " }, { display_name: "DJ", source: "inf-notebook" }],
    [
      "the member token of an earlier join",
      { joinCode: null, memberToken: "seat-secret" },
      { display_name: "DJ", source: "inf-notebook", member_token: "seat-secret" },
    ],
    ["member_token when there is none", { joinCode: null, memberToken: null }, { display_name: "DJ", source: "inf-notebook" }],
  ])("ROOM_JOIN carries %s", async (_name, options, payload) => {
    const { socket } = openSocket(server, options);
    socket.connect();
    await server.waitFor(() => server.received.length === 1);
    expect(server.received[0]!.payload).toEqual(payload);
  });

  describe("with the player key's prover", () => {
    const identity = { public_key: "pub", signature: "sig" };
    const challenge = (peer = server.latest()) => peer.send(JSON.stringify({ type: "JOIN_CHALLENGE", payload: { challenge: "c-1" } }));

    it("waits for the server's challenge and sends the join signed over it, once", async () => {
      const asked: string[][] = [];
      // The fallback without a challenge is left far out of the way, however slow the machine.
      const { socket, recorded } = openSocket(server, {
        joinCode: null,
        prove: async (...args) => (asked.push(args), identity),
        challengeWaitMs: 600_000,
      });
      socket.connect();
      await server.waitFor(() => recorded.events.includes("JOINING:Waiting for the server's challenge."));
      expect(server.received).toEqual([]);
      challenge();
      await server.waitFor(() => server.received.length === 1);
      expect(asked).toEqual([["room 1", "p1", "c-1"]]);
      expect(server.received[0]!.payload).toEqual({ display_name: "DJ", source: "inf-notebook", identity });
      // A later challenge on the same connection signs nothing more.
      challenge();
      socket.send("READY_SET", { ready: true });
      await server.waitFor(() => server.received.length === 2);
      expect(server.received.map((m) => m.type)).toEqual(["ROOM_JOIN", "READY_SET"]);
      expect(asked).toHaveLength(1);
      expect(recorded.events.filter((e) => e.startsWith("error:"))).toEqual([]);
    });

    it.each([
      ["a prover that fails", async (): Promise<null> => Promise.reject(new Error("The player key in /x is damaged")), ["error:PROOF_FAILED:The join was sent without the player key's proof: The player key in /x is damaged"]],
      ["a prover with no key", async (): Promise<null> => null, []],
    ] as const)("sends the join without a proof after %s", async (_case, prove, errors) => {
      const { socket, recorded } = openSocket(server, { joinCode: null, prove, challengeWaitMs: 600_000 });
      socket.connect();
      await server.waitFor(() => recorded.events.includes("JOINING:Waiting for the server's challenge."));
      challenge();
      await server.waitFor(() => server.received.length === 1);
      expect(server.received[0]!.payload).toEqual({ display_name: "DJ", source: "inf-notebook" });
      expect(recorded.events.filter((e) => e.startsWith("error:"))).toEqual(errors);
    });

    it("sends the join without a proof when the server sends no challenge in time", async () => {
      const { socket, recorded } = openSocket(server, { joinCode: null, prove: async () => identity, challengeWaitMs: 50 });
      socket.connect();
      await server.waitFor(() => server.received.length === 1);
      expect(server.received[0]!.payload).toEqual({ display_name: "DJ", source: "inf-notebook" });
      // The challenge coming late changes nothing.
      challenge();
      socket.send("READY_SET", { ready: true });
      await server.waitFor(() => server.received.length === 2);
      expect(server.received[1]!.type).toBe("READY_SET");
      expect(recorded.events.slice(0, 3)).toEqual(["CONNECTING:Opening WebSocket.", "JOINING:Waiting for the server's challenge.", "JOINING:Sending ROOM_JOIN."]);
    });
  });

  it("reports malformed messages, drops PONG and keeps the connection open", async () => {
    const { socket, recorded } = openSocket(server);
    socket.connect();
    await server.waitFor(() => server.received.length === 1);
    const peer = server.latest();
    peer.send(Buffer.from([1, 2, 3]), { binary: true });
    peer.send("{not json");
    peer.send("[1,2]");
    peer.send('"text"');
    peer.send(JSON.stringify({ payload: {} }));
    peer.send(JSON.stringify({ type: "SOMETHING_ELSE", payload: {} }));
    peer.send(JSON.stringify({ type: "PONG" }));
    peer.send(JSON.stringify({ type: "ROUND_BEGIN", payload: { round_index: 2 }, server_time: "t" }));
    await server.waitFor(() => recorded.messages.length === 1);
    expect(recorded.events.slice(2)).toEqual([
      "error:UNREADABLE_MESSAGE:Received non-text WebSocket message.",
      "error:UNREADABLE_MESSAGE:Failed to parse WebSocket message.",
      "error:UNREADABLE_MESSAGE:Unknown server message received.",
      "error:UNREADABLE_MESSAGE:Unknown server message received.",
      "error:UNREADABLE_MESSAGE:Unknown server message received.",
      "error:UNREADABLE_MESSAGE:Unknown server message received.",
      "message:ROUND_BEGIN",
    ]);
    expect(recorded.messages[0]).toEqual({ type: "ROUND_BEGIN", payload: { round_index: 2 }, server_time: "t" });
    socket.send("READY_SET", { ready: true });
    await server.waitFor(() => server.received.length === 2);
    expect(server.received[1]).toMatchObject({ type: "READY_SET", client_msg_id: "msg-2", payload: { ready: true } });
  });

  it("refuses to send before the connection is open", () => {
    const { socket } = openSocket(server);
    expect(() => socket.send("READY_SET", { ready: true })).toThrow("WebSocket is not open.");
    socket.connect();
    expect(() => socket.send("READY_SET", { ready: true })).toThrow("WebSocket is not open.");
    socket.disconnect(true);
  });

  it("sends ROOM_LEAVE, closes with 1000 and reports nothing afterwards", async () => {
    const { socket, recorded } = openSocket(server);
    socket.connect();
    await server.waitFor(() => server.received.length === 1);
    const closed = new Promise<[number, string]>((resolve) =>
      server.latest().on("close", (code, reason) => resolve([code, String(reason)])),
    );
    socket.disconnect(true);
    socket.disconnect(true); // already forgotten: nothing more
    expect(await closed).toEqual([1000, "Client disconnected."]);
    expect(server.received.map((message) => message.type)).toEqual(["ROOM_JOIN", "ROOM_LEAVE"]);
    expect(recorded.events).toEqual(["CONNECTING:Opening WebSocket.", "JOINING:Sending ROOM_JOIN."]);
  });

  it("sends nothing when disconnected while still opening", async () => {
    const { socket, recorded } = openSocket(server);
    socket.connect();
    socket.disconnect(true);
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(server.received).toEqual([]);
    expect(recorded.events).toEqual(["CONNECTING:Opening WebSocket."]);
  });

  it("reports the server's close with its code and reason", async () => {
    const { socket, recorded } = openSocket(server);
    socket.connect();
    await server.waitFor(() => server.received.length === 1);
    server.latest().close(4001, "Going away");
    await server.waitFor(() => recorded.events.some((event) => event.startsWith("close:")));
    expect(recorded.events.slice(2)).toEqual(["DISCONNECTED:Socket closed (4001).", "close:4001:Going away"]);
  });

  it("reports a refused connection as a transport error and a 1006 close", async () => {
    server.refuseWith = 503;
    const { socket, recorded } = openSocket(server);
    socket.connect();
    await server.waitFor(() => recorded.events.some((event) => event.startsWith("close:")));
    expect(recorded.events).toEqual([
      "CONNECTING:Opening WebSocket.",
      "error:TRANSPORT_ERROR:WebSocket transport error.",
      "DISCONNECTED:Socket closed (1006).",
      "close:1006:",
    ]);
  });
});
