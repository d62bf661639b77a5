// The lobby wired as the frame wires it (real HTTP client, lobby list, session store and socket)
// against a loopback server that answers the lobby, create-room and room WebSocket requests.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { WebSocketServer } from "ws";
import { ArenaApiClient, type LobbyRoomSummary } from "../../arena/apiClient";
import { LobbyListStore } from "../../arena/lobbyListStore";
import { RoomSessionStore } from "../../arena/roomSessionStore";
import { lobbySnapshot } from "../../arena/testSnapshots";
import { createDocumentStorage } from "../../persistence/documentStorage";
import { parseLaunchConfig } from "../../persistence/launchConfig";
import { SettingsStore } from "../../persistence/settingsStore";
import { LobbyScreen } from "./LobbyScreen";

interface ReceivedJoin {
  path: string;
  type: string;
  room_id: string;
  player_id: string;
  payload: Record<string, unknown>;
}

interface ArenaStub {
  baseUrl: string;
  createBodies: unknown[];
  joins: ReceivedJoin[];
  lobbyRooms: LobbyRoomSummary[];
  createAnswer: (body: Record<string, unknown>) => { status: number; body: unknown };
  // What the room does with a ROOM_JOIN: accept it (the default), or close the connection.
  joinAnswer: "accept" | "close";
  close(): Promise<void>;
}

async function readBody(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

async function startArenaStub(): Promise<ArenaStub> {
  const stub: ArenaStub = {
    baseUrl: "",
    createBodies: [],
    joins: [],
    lobbyRooms: [],
    createAnswer: () => ({ status: 500, body: {} }),
    joinAnswer: "accept",
    close: async () => {},
  };
  const reply = (response: ServerResponse, status: number, body: unknown) => {
    response.writeHead(status, { "content-type": "application/json" });
    response.end(JSON.stringify(body));
  };
  const http: Server = createServer((request, response) => {
    void (async () => {
      if (request.method === "GET" && request.url === "/api/lobby") {
        reply(response, 200, { rooms: stub.lobbyRooms, serverTime: "2026-12-15T12:00:00.000Z" });
      } else if (request.method === "POST" && request.url === "/api/rooms") {
        const body = JSON.parse(await readBody(request)) as Record<string, unknown>;
        stub.createBodies.push(body);
        const answer = stub.createAnswer(body);
        reply(response, answer.status, answer.body);
      } else {
        reply(response, 404, { error: { message: "Not found." } });
      }
    })();
  });
  const wss = new WebSocketServer({ server: http });
  wss.on("connection", (socket, request) => {
    socket.on("message", (data) => {
      const message = JSON.parse(String(data)) as Omit<ReceivedJoin, "path">;
      stub.joins.push({ ...message, path: request.url ?? "" });
      if (message.type === "ROOM_JOIN" && stub.joinAnswer === "close") {
        socket.close(1011, "Room service restarting");
      } else if (message.type === "ROOM_JOIN") {
        socket.send(
          JSON.stringify({
            type: "ROOM_JOIN_ACCEPTED",
            payload: { room_state_snapshot: lobbySnapshot({ room_id: message.room_id }) },
            server_time: "2026-12-15T12:00:00.000Z",
          }),
        );
      }
    });
  });
  await new Promise<void>((resolve) => http.listen(0, "127.0.0.1", resolve));
  stub.baseUrl = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  stub.close = () =>
    new Promise((resolve) => {
      for (const client of wss.clients) client.terminate();
      wss.close();
      http.closeAllConnections();
      http.close(() => resolve());
    });
  return stub;
}

let arena: ArenaStub;
let session: RoomSessionStore;

beforeEach(async () => {
  arena = await startArenaStub();
  session = new RoomSessionStore();
});

afterEach(async () => {
  session.leaveRoom();
  await arena.close();
});

function renderLobby() {
  const settingsStore = new SettingsStore({
    launch: parseLaunchConfig(""),
    storage: createDocumentStorage(null, () => null),
    newPlayerId: () => "unused",
  });
  settingsStore.replaceAll({
    apiBaseUrl: arena.baseUrl,
    playerId: "player-1",
    displayName: " DJ.K ",
    source: "inf-notebook",
    sourceDirectories: { dakenDirectory: "", notebookDirectory: "/home/dj/notebook" },
  });
  const apiClient = new ArenaApiClient();
  const lobbyList = new LobbyListStore(apiClient);
  render(
    <LobbyScreen settingsStore={settingsStore} lobbyList={lobbyList} roomSession={session} apiClient={apiClient} />,
  );
}

async function untilConnected(): Promise<void> {
  await act(() =>
    vi.waitFor(() => expect(session.getState().connectionStatus).toBe("CONNECTED"), { timeout: 3000, interval: 10 }),
  );
}

it("creates a private room on the server and joins it with the code the server made", async () => {
  arena.createAnswer = (body) => ({
    status: 200,
    body: { room_id: "srv-room", settings: { ...body, join_code: "SRVK2345" } },
  });
  renderLobby();
  fireEvent.click(screen.getByRole("button", { name: "ルーム作成" }));
  const dialog = screen.getByRole("dialog", { name: "新規ルーム作成" });
  fireEvent.click(within(dialog).getByRole("button", { name: "PRIVATE" }));
  fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

  await untilConnected();
  expect(arena.createBodies).toEqual([
    {
      visibility: "PRIVATE",
      join_code: null,
      mode: "ARENA",
      win_metric: "SCORE",
      play_style: "SP",
      level_filter: "ANY",
      room_comment: "",
      max_players: 2,
    },
  ]);
  expect(arena.joins).toMatchObject([
    {
      path: "/api/rooms/srv-room/ws",
      type: "ROOM_JOIN",
      room_id: "srv-room",
      player_id: "player-1",
      payload: { display_name: "DJ.K", source: "inf-notebook", join_code: "SRVK2345" },
    },
  ]);
  expect(session.getState().snapshot?.room_id).toBe("srv-room");
});

it("shows the message of the server's error envelope when the create is refused", async () => {
  arena.createAnswer = () => ({
    status: 429,
    body: { error: { message: "Room limit reached.", code: "RATE_LIMITED" } },
  });
  renderLobby();
  fireEvent.click(screen.getByRole("button", { name: "ルーム作成" }));
  const dialog = screen.getByRole("dialog", { name: "新規ルーム作成" });
  fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

  expect(await within(dialog).findByText("Room limit reached.")).toBeTruthy();
  expect(arena.joins).toEqual([]);
  expect(session.getState().connectionStatus).toBe("DISCONNECTED");
});

it("reloads the list from the server and joins a listed room with its code", async () => {
  arena.lobbyRooms = [
    {
      roomId: "locked-room",
      roomName: "",
      mode: "BPL",
      playStyle: "SP",
      levelFilter: "LV12",
      winMetric: "MISSCOUNT",
      ownerDisplayName: "MIO",
      hasJoinCode: true,
      currentPlayers: 1,
      maxPlayers: 2,
    },
  ];
  renderLobby();
  fireEvent.click(screen.getByRole("button", { name: "RELOAD" }));
  const join = await screen.findByRole("button", { name: "参加" });
  expect(screen.getByTestId("lobby-count").textContent).toBe("1 個のロビーがアクティブです");

  fireEvent.click(join);
  const prompt = screen.getByRole("dialog", { name: "合言葉が必要です" });
  const field = within(prompt).getByLabelText("Enter Join Code");
  // Pasted at once, as codes are often shared with a blank in the middle.
  fireEvent.change(field, { target: { value: "mjq2 3456" } });
  const confirm = within(prompt).getByRole("button", { name: "参加する" }) as HTMLButtonElement;
  expect(confirm.disabled).toBe(false);
  fireEvent.click(confirm);

  await untilConnected();
  expect(arena.joins).toMatchObject([
    { path: "/api/rooms/locked-room/ws", type: "ROOM_JOIN", payload: { join_code: "MJQ23456" } },
  ]);
});

it("creates one room for one press: a failed join is retried on the same room, not a new one", async () => {
  arena.createAnswer = (body) => ({ status: 200, body: { room_id: "srv-room", settings: body } });
  arena.joinAnswer = "close";
  renderLobby();
  fireEvent.click(screen.getByRole("button", { name: "ルーム作成" }));
  const dialog = screen.getByRole("dialog", { name: "新規ルーム作成" });
  const submit = within(dialog).getByTestId("create-submit") as HTMLButtonElement;
  fireEvent.click(submit);

  await act(() =>
    vi.waitFor(() => expect(session.log.getState().errorDialog).not.toBeNull(), { timeout: 3000, interval: 10 }),
  );
  expect(session.log.getState().errorDialog).toEqual({
    title: "Connection failed",
    description: "The connection closed before room srv-room answered. Room service restarting",
    blocking: false,
  });
  expect(arena.createBodies).toHaveLength(1);
  expect(submit.disabled).toBe(false);
  expect(within(dialog).getByTestId("create-rejoin-note").textContent).toContain("srv-room");

  arena.joinAnswer = "accept";
  fireEvent.click(submit);
  await untilConnected();
  expect(arena.createBodies).toHaveLength(1);
  expect(arena.joins.map((join) => [join.type, join.path])).toEqual([
    ["ROOM_JOIN", "/api/rooms/srv-room/ws"],
    ["ROOM_JOIN", "/api/rooms/srv-room/ws"],
  ]);
  expect(session.getState().snapshot?.room_id).toBe("srv-room");
});
