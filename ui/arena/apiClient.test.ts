// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ArenaApiClient, chartQueryString, WorkerApiError } from "./apiClient";
import { LobbyListStore } from "./lobbyListStore";
import type { RoomSettings } from "./protocol";

interface Seen {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

let server: Server;
let base = "";
const seen: Seen[] = [];
let answer: (request: IncomingMessage, response: ServerResponse) => void;

function json(response: ServerResponse, status: number, value: unknown) {
  response.writeHead(status, { "content-type": "application/json" });
  response.end(JSON.stringify(value));
}

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
    request.on("end", () => {
      seen.push({ method: request.method ?? "", url: request.url ?? "", contentType: request.headers["content-type"], body });
      answer(request, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

beforeEach(() => {
  seen.length = 0;
  answer = (_request, response) => json(response, 200, { ok: true });
});

const client = new ArenaApiClient();
const lobbyRoom = {
  roomId: "r1",
  roomName: "",
  mode: "ARENA",
  playStyle: "SP",
  levelFilter: "ANY",
  winMetric: "SCORE",
  ownerDisplayName: "DJ",
  hasJoinCode: false,
  currentPlayers: 1,
  maxPlayers: 2,
};
const lobby = { rooms: [lobbyRoom], serverTime: "2026-12-15T10:00:00Z" };

describe("ArenaApiClient requests", () => {
  it("trims the base URL and its trailing slashes, and sends the JSON content type on GET", async () => {
    answer = (_request, response) => json(response, 200, lobby);
    await expect(client.fetchLobby(`  ${base}//  `)).resolves.toEqual(lobby);
    expect(seen).toEqual([
      { method: "GET", url: "/api/lobby", contentType: "application/json; charset=utf-8", body: "" },
    ]);
  });

  it.each(["", "   "])("refuses the base URL %j before any request", async (url) => {
    const error = await client.fetchLobby(url).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WorkerApiError);
    expect(error).toMatchObject({ name: "WorkerApiError", message: "Worker API URL is required.", status: 0, code: null });
    expect(seen).toEqual([]);
  });

  it("posts room settings and feedback as JSON bodies", async () => {
    const settings: RoomSettings = {
      visibility: "PRIVATE",
      join_code: null,
      mode: "BPL",
      win_metric: "MISSCOUNT",
      play_style: "DP",
      level_filter: "LV12",
      room_comment: "部屋",
      max_players: 2,
    };
    answer = (_request, response) => json(response, 201, { room_id: "r9", settings: { ...settings, join_code: "ABCD2345" } });
    const created = await client.createRoom(base, settings);
    expect(created.settings.join_code).toBe("ABCD2345");
    answer = (_request, response) => json(response, 200, { received: true });
    await client.sendFeedback(`${base}/`, { category: "bug", title: "t", body: "b", client: {} });
    expect(seen.map(({ method, url, body }) => [method, url, JSON.parse(body)])).toEqual([
      ["POST", "/api/rooms", settings],
      ["POST", "/api/feedback", { category: "bug", title: "t", body: "b", client: {} }],
    ]);
  });

  it("sends the chart query string, even when it is empty", async () => {
    answer = (_request, response) => json(response, 200, { charts: [], next_cursor: null });
    // Node's fetch drops an empty query's "?" from the request line, so the address handed to
    // fetch is recorded as well.
    const fetched: string[] = [];
    const recording = new ArenaApiClient((input, init) => {
      fetched.push(input);
      return fetch(input, init);
    });
    await recording.fetchCharts(base, {});
    await recording.fetchCharts(base, { play_style: "SP", level_filter: "LV12", keyword: "  a&b c ", limit: 10, level: 12 });
    expect(fetched).toEqual([
      `${base}/api/charts?`,
      `${base}/api/charts?play_style=SP&level_filter=LV12&keyword=a%26b+c&level=12&limit=10`,
    ]);
    expect(seen.map((request) => new URL(request.url, base).pathname)).toEqual(["/api/charts", "/api/charts"]);
    expect(seen[1]!.url).toBe("/api/charts?play_style=SP&level_filter=LV12&keyword=a%26b+c&level=12&limit=10");
  });

  it.each([
    [
      "an error envelope with message and code",
      409,
      "application/json",
      JSON.stringify({ error: { message: "The room is full.", code: "ROOM_FULL" } }),
      { message: "The room is full.", status: 409, code: "ROOM_FULL" },
    ],
    ["a plain-text body", 503, "text/plain", "Service Unavailable", { message: "Request failed with status 503.", status: 503, code: null }],
    [
      "an envelope with non-text fields",
      400,
      "application/json",
      JSON.stringify({ error: { message: 5, code: ["X"] } }),
      { message: "Request failed with status 400.", status: 400, code: null },
    ],
    [
      "an envelope with a code only",
      404,
      "application/json",
      JSON.stringify({ error: { code: "ROOM_NOT_FOUND" } }),
      { message: "Request failed with status 404.", status: 404, code: "ROOM_NOT_FOUND" },
    ],
    ["an empty body", 500, "text/plain", "", { message: "Request failed with status 500.", status: 500, code: null }],
  ])("turns a failure with %s into a WorkerApiError", async (_name, status, type, body, expected) => {
    answer = (_request, response) => {
      response.writeHead(status, { "content-type": type });
      response.end(body);
    };
    const error = await client.fetchLobby(base).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WorkerApiError);
    expect({ message: (error as WorkerApiError).message, status: (error as WorkerApiError).status, code: (error as WorkerApiError).code }).toEqual(expected);
  });

  it("lets a network failure through unchanged", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const error = await client.fetchLobby(`http://127.0.0.1:${port}`).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(error).not.toBeInstanceOf(WorkerApiError);
  });

  // The certificate check stands in for the desktop backend's; the fetch fails for real.
  it.each([
    ["untrusted", { status: "untrusted", host: "127.0.0.1:PORT", problems: ["wrong-host"] }, "CERTIFICATE_ERROR"],
    ["trusted", { status: "trusted" }, null],
    ["a failed connection", { status: "failed", host: "127.0.0.1:PORT", detail: "Connection refused" }, null],
    ["not checked", null, null],
  ] as const)("says a failed https request's certificate when the check finds it %s", async (_case, answer, code) => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const asked: string[] = [];
    const checked = new ArenaApiClient(undefined, async (url) => {
      asked.push(url);
      return answer;
    });
    const error = await checked.fetchLobby(`https://127.0.0.1:${port}/`).catch((e: unknown) => e);
    expect(asked).toEqual([`https://127.0.0.1:${port}/api/lobby`]);
    if (code === null) {
      expect(error).toBeInstanceOf(TypeError);
      return;
    }
    expect(error).toBeInstanceOf(WorkerApiError);
    expect((error as WorkerApiError).code).toBe(code);
    expect((error as WorkerApiError).message).toBe(
      "The server 127.0.0.1:PORT showed a certificate this computer does not trust: it was issued for another server name. " +
        "Nothing was sent to it. Check the server address; if it is right, the server's certificate must be fixed by whoever runs it.",
    );
    // The lobby shows that text in place of the request's own error.
    const lobby = new LobbyListStore(checked);
    await lobby.refresh(`https://127.0.0.1:${port}`);
    expect(lobby.getState().errorMessage).toBe((error as WorkerApiError).message);
  });

  it("asks for no certificate check when a plain http request fails", async () => {
    let asked = 0;
    const checked = new ArenaApiClient(undefined, async () => {
      asked += 1;
      return { status: "untrusted", host: "x:1", problems: [] };
    });
    const error = await checked.fetchLobby("http://127.0.0.1:9").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(asked).toBe(0);
  });
});

const chart = {
  chart_key: "SP::ANOTHER::abc",
  play_style: "SP",
  difficulty: "ANOTHER",
  level: 12,
  title: "ABC",
  title_qualifier: "",
  artist: "X",
  genre: null,
  title_search_key: "abc",
};
const createdRoom = { room_id: "r9", settings: { visibility: "PRIVATE", join_code: "ABCD2345" } };

type Call = "lobby" | "create" | "charts" | "feedback";
const call: Record<Call, () => Promise<unknown>> = {
  lobby: () => client.fetchLobby(base),
  create: () =>
    client.createRoom(base, {
      visibility: "PUBLIC",
      join_code: null,
      mode: "ARENA",
      win_metric: "SCORE",
      play_style: "SP",
      level_filter: "ANY",
      room_comment: "",
      max_players: 2,
    }),
  charts: () => client.fetchCharts(base, { play_style: "SP" }),
  feedback: () => client.sendFeedback(base, { title: "t" }),
};

describe("answers the client can use", () => {
  it.each([
    [
      "a lobby with fields and vocabulary this client does not know",
      "lobby",
      { rooms: [{ ...lobbyRoom, mode: "TEAM", playStyle: "SP+", region: "jp" }], serverTime: "2026-12-15T10:00:00Z", motd: "hi" },
    ],
    ["a chart page", "charts", { charts: [chart, { ...chart, genre: "TRANCE", level: 1 }], next_cursor: "p10" }],
    ["a created room", "create", createdRoom],
    ["any JSON for feedback", "feedback", [1, "two"]],
  ] as const)("passes %s unchanged", async (_case, operation, body) => {
    answer = (_request, response) => json(response, 200, body);
    await expect(call[operation]()).resolves.toEqual(body);
  });
});

describe("answers the client cannot use", () => {
  const huge = JSON.stringify({ rooms: [{ ...lobbyRoom, maxPlayers: 1 }], serverTime: "t" }).replace('"maxPlayers":1', '"maxPlayers":1e400');
  it.each([
    ["an HTML page", "lobby", "<!doctype html><p>502</p>", "not JSON"],
    ["an empty body", "create", "", "not JSON"],
    ["a cut-off body", "charts", '{"charts": [', "not JSON"],
    ["non-JSON feedback", "feedback", "OK", "not JSON"],
    ["null", "lobby", "null", "Invalid type: Expected Object but received null"],
    ["a list in place of the lobby", "lobby", "[]", 'rooms: Invalid key: Expected "rooms" but received undefined'],
    [
      "rooms that are null",
      "lobby",
      JSON.stringify({ rooms: null, serverTime: "t" }),
      "rooms: Invalid type: Expected Array but received null",
    ],
    [
      "a player count given as text",
      "lobby",
      JSON.stringify({ rooms: [{ ...lobbyRoom, currentPlayers: "1" }], serverTime: "t" }),
      'rooms.0.currentPlayers: Invalid type: Expected number but received "1"',
    ],
    [
      "a negative player count",
      "lobby",
      JSON.stringify({ rooms: [{ ...lobbyRoom, currentPlayers: -1 }], serverTime: "t" }),
      "rooms.0.currentPlayers: Invalid value: Expected >=0 but received -1",
    ],
    ["a capacity past every number", "lobby", huge, "rooms.0.maxPlayers: Invalid safe integer: Received Infinity"],
    [
      "a room without its join-code flag",
      "lobby",
      JSON.stringify({ rooms: [{ ...lobbyRoom, hasJoinCode: undefined }], serverTime: "t" }),
      'rooms.0.hasJoinCode: Invalid key: Expected "hasJoinCode" but received undefined',
    ],
    [
      "a created room without its id",
      "create",
      JSON.stringify({ settings: createdRoom.settings }),
      'room_id: Invalid key: Expected "room_id" but received undefined',
    ],
    [
      "a created room with an empty id",
      "create",
      JSON.stringify({ ...createdRoom, room_id: "" }),
      "room_id: Invalid length: Expected >=1 but received 0",
    ],
    [
      "a created room whose code is a number",
      "create",
      JSON.stringify({ ...createdRoom, settings: { visibility: "PRIVATE", join_code: 12345678 } }),
      "settings.join_code: Invalid type: Expected string but received 12345678",
    ],
    [
      "a chart of level 13",
      "charts",
      JSON.stringify({ charts: [{ ...chart, level: 13 }], next_cursor: null }),
      "charts.0.level: Invalid value: Expected <=12 but received 13",
    ],
    [
      "a page without its cursor",
      "charts",
      JSON.stringify({ charts: [] }),
      'next_cursor: Invalid key: Expected "next_cursor" but received undefined',
    ],
  ] as const)("fails %s with a WorkerApiError", async (_case, operation, body, fault) => {
    answer = (_request, response) => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(body);
    };
    const error = await call[operation]().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WorkerApiError);
    expect(error).toMatchObject({
      name: "WorkerApiError",
      message: `Invalid response from server: ${fault}.`,
      status: 200,
      code: "INVALID_RESPONSE",
    });
  });

  it("shows an unusable lobby as the list's error and keeps the rooms it had", async () => {
    const store = new LobbyListStore(client);
    answer = (_request, response) => json(response, 200, lobby);
    await store.refresh(base);
    answer = (_request, response) => json(response, 200, { rooms: [{ ...lobbyRoom, roomId: null }], serverTime: "t" });
    await store.refresh(base);
    expect(store.getState()).toMatchObject({
      rooms: lobby.rooms,
      loading: false,
      errorMessage: "Invalid response from server: rooms.0.roomId: Invalid type: Expected string but received null.",
    });
  });
});

describe("chartQueryString", () => {
  it.each([
    [{}, ""],
    [{ keyword: "   " }, ""],
    [{ keyword: " x " }, "keyword=x"],
    [
      { limit: 10, level: 3, keyword: "k", difficulty: "HYPER", level_filter: "ANY", play_style: "DP", cursor: "c/1" },
      "cursor=c%2F1&play_style=DP&level_filter=ANY&difficulty=HYPER&keyword=k&level=3&limit=10",
    ],
    [{ level: Number.NaN, limit: null, cursor: null }, ""],
  ])("%j gives %j", (query, expected) => {
    expect(chartQueryString(query)).toBe(expected);
  });
});

describe("LobbyListStore", () => {
  it("keeps the rooms after a failed refresh and clears the error after a good one", async () => {
    const store = new LobbyListStore(client, () => new Date("2026-12-15T12:00:00.000Z"));
    const loading: boolean[] = [];
    store.subscribe((state) => loading.push(state.loading));

    answer = (_request, response) => json(response, 200, lobby);
    await store.refresh(base);
    expect(store.getState()).toEqual({
      rooms: lobby.rooms,
      loading: false,
      errorMessage: null,
      lastLoadedAt: "2026-12-15T12:00:00.000Z",
      serverTime: lobby.serverTime,
    });

    answer = (_request, response) => json(response, 500, { error: { message: "Database offline." } });
    await store.refresh(base);
    expect(store.getState()).toMatchObject({ rooms: lobby.rooms, loading: false, errorMessage: "Database offline." });

    answer = (_request, response) => json(response, 200, { rooms: [], serverTime: "2026-12-15T10:00:10Z" });
    await store.refresh(base);
    expect(store.getState()).toMatchObject({ rooms: [], errorMessage: null, serverTime: "2026-12-15T10:00:10Z" });
    expect(loading).toEqual([true, false, true, false, true, false]);
  });

  it("uses the generic message for a failure without one", async () => {
    const store = new LobbyListStore({ fetchLobby: () => Promise.reject(new Error("")) });
    await store.refresh(base);
    expect(store.getState().errorMessage).toBe("Failed to load lobby.");
  });
});
