import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { ScriptedSocket } from "../arena/testRoomSocket";
import { playingSnapshot } from "../arena/testSnapshots";
import { hydrateMockScenario } from "./mockScenario";

const SETTINGS = { apiBaseUrl: "http://127.0.0.1:8787", playerId: "p1", displayName: "DJ-1", source: "inf_daken_counter" } as const;

function setup() {
  const sockets: ScriptedSocket[] = [];
  const store = new RoomSessionStore({
    createSocket: (options) => {
      const socket = new ScriptedSocket(options);
      sockets.push(socket);
      return socket;
    },
  });
  const last = () => sockets[sockets.length - 1]!;
  const joined = () => {
    store.connect({ roomId: "room-1" }, SETTINGS);
    last().accept(playingSnapshot(2, 2));
    return last();
  };
  return { store, sockets, last, joined };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a mock scenario in the room session", () => {
  it("loads a canned room, records sends without transmitting, and ends on leave", () => {
    const { store, joined } = setup();
    const socket = joined();
    hydrateMockScenario(store, "arena-playing", {
      roomId: "mock-room",
      joinCode: null,
      connectionStatus: "CONNECTED",
      connectionDetail: "Connected to PLAYING.",
      snapshot: playingSnapshot(),
      resultReady: null,
      roundConfirmations: {},
      endedRoundIndices: [],
    });
    expect(socket.disconnects).toEqual([false]);
    expect(store.getState()).toMatchObject({ roomId: "mock-room", audioEvents: [] });
    expect(store.log.getState()).toEqual({ eventLog: ["Mock scenario: arena-playing"], errorDialog: null });
    expect(store.startMatch()).toBe(true);
    expect(store.log.getState().eventLog[0]).toBe("[mock] START_MATCH");
    expect(socket.sent).toEqual([]);
    store.leaveRoom();
    expect(store.startMatch()).toBe(false);
    expect(store.log.getState().errorDialog?.title).toBe("No active room");
  });

  it("never reconnects: a late close of the replaced socket changes nothing, and a fresh connect ends the mode", () => {
    const { store, sockets, joined, last } = setup();
    const socket = joined();
    hydrateMockScenario(store, "bpl-in-play", {
      roomId: "mock-room",
      joinCode: null,
      connectionStatus: "CONNECTED",
      connectionDetail: "Connected to PLAYING.",
      snapshot: playingSnapshot(2, 2),
      resultReady: null,
      roundConfirmations: {},
      endedRoundIndices: [],
      eventLog: ["given"],
    });
    const hydrated = store.getState();
    socket.closed(1006);
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
    expect(store.getState()).toBe(hydrated);
    expect(store.skipSelf(1, "OTHER")).toBe(true);
    expect(store.log.getState().eventLog).toEqual(["[mock] SKIP_SELF", "given"]);

    expect(store.connect({ roomId: "room-1" }, SETTINGS)).toBe(true);
    last().accept(playingSnapshot(2, 2));
    expect(store.startMatch()).toBe(true);
    expect(last().sent.map((message) => message.type)).toEqual(["START_MATCH"]);
  });
});
