import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ObservableStore } from "../../base/store/observableStore";
import { WorkerApiError, type CreateRoomResponse, type LobbyRoomSummary } from "../../arena/apiClient";
import { LobbyListStore } from "../../arena/lobbyListStore";
import type { RoomSettings } from "../../arena/protocol";
import { initialRoomSessionState, type ConnectionSettings, type RoomSessionState } from "../../arena/roomSessionStore";
import { createDocumentStorage } from "../../persistence/documentStorage";
import { parseLaunchConfig } from "../../persistence/launchConfig";
import { SettingsStore } from "../../persistence/settingsStore";
import { LobbyScreen } from "./LobbyScreen";

const BASE_URL = "http://arena.test:8787";
const LENGTH_ERROR = "8 文字で入力してください";
const CHARACTER_ERROR = "A-Z / 2-9 を使用してください（I/O/0/1 を除く）";
const SETUP_TEXT = "DJ NAME と DATA SOURCE を設定してからルーム作成・参加を行ってください。";

const CONNECTION: ConnectionSettings = {
  apiBaseUrl: BASE_URL,
  playerId: "player-1",
  displayName: "DJ.K",
  source: "inf_daken_counter",
};

function makeSettings(complete: boolean): SettingsStore {
  const store = new SettingsStore({
    launch: parseLaunchConfig(""),
    storage: createDocumentStorage(null, () => null),
    newPlayerId: () => "unused",
  });
  store.replaceAll({
    apiBaseUrl: BASE_URL,
    playerId: CONNECTION.playerId,
    displayName: complete ? CONNECTION.displayName : "",
    source: CONNECTION.source,
    sourceDirectories: { dakenDirectory: "/home/dj/daken", notebookDirectory: "" },
  });
  return store;
}

function room(roomId: string, overrides: Partial<LobbyRoomSummary> = {}): LobbyRoomSummary {
  return {
    roomId,
    roomName: "",
    mode: "ARENA",
    playStyle: "SP",
    levelFilter: "ANY",
    winMetric: "SCORE",
    ownerDisplayName: "HOST",
    hasJoinCode: false,
    currentPlayers: 1,
    maxPlayers: 2,
    ...overrides,
  };
}

// The server's order on purpose: not sorted by any field the screen shows.
const ROOMS: LobbyRoomSummary[] = [
  room("r-practice", {
    roomName: " ☆12 練習 ",
    levelFilter: "LV12",
    ownerDisplayName: "KAZE",
    currentPlayers: 2,
    maxPlayers: 4,
  }),
  room("r-bpl", {
    mode: "BPL",
    playStyle: "DP",
    levelFilter: "LV10",
    winMetric: "MISSCOUNT",
    ownerDisplayName: "MIO",
    hasJoinCode: true,
  }),
  room("r-open-dp", { playStyle: "DP", ownerDisplayName: "TARO", maxPlayers: 3 }),
  room("r-sp-8", { roomName: "BPL prep", levelFilter: "LV8_10", ownerDisplayName: "ARENA7" }),
];

function setup(
  options: { complete?: boolean; rooms?: LobbyRoomSummary[]; fetchLobby?: (baseUrl: string) => Promise<never> } = {},
) {
  const settingsStore = makeSettings(options.complete ?? true);
  const lobbyList = new LobbyListStore({
    fetchLobby:
      options.fetchLobby ?? (async () => ({ rooms: options.rooms ?? ROOMS, serverTime: "2026-12-15T12:00:00.000Z" })),
  });
  lobbyList.setState((state) => ({ ...state, rooms: options.rooms ?? ROOMS }));
  const session = new ObservableStore<RoomSessionState>(initialRoomSessionState());
  const connect = vi.fn(
    (_connection: { roomId: string; joinCode?: string | null }, _settings: ConnectionSettings) => true,
  );
  const createRoom = vi.fn<(baseUrl: string, settings: RoomSettings) => Promise<CreateRoomResponse>>();
  render(
    <LobbyScreen
      settingsStore={settingsStore}
      lobbyList={lobbyList}
      roomSession={{ getState: session.getState, subscribe: session.subscribe, connect }}
      apiClient={{ createRoom }}
    />,
  );
  return { settingsStore, lobbyList, session, connect, createRoom };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Keystroke by keystroke, each one landing on the value the field shows after the last.
function typeInto(input: HTMLElement, text: string) {
  for (const character of text) {
    fireEvent.change(input, { target: { value: (input as HTMLInputElement).value + character } });
  }
}

function listedNames(): string[] {
  return screen.queryAllByTestId("lobby-room-name").map((name) => name.textContent ?? "");
}

function countLine(): string {
  return screen.getByTestId("lobby-count").textContent ?? "";
}

function openCreateDialog() {
  fireEvent.click(screen.getByRole("button", { name: "ルーム作成" }));
  return screen.getByRole("dialog", { name: "新規ルーム作成" });
}

function openJoinById() {
  fireEvent.click(screen.getByRole("button", { name: "IDを手動入力" }));
  return screen.getByRole("dialog", { name: "IDを手動入力して参加" });
}

function rowOf(roomId: string): HTMLElement {
  const row = screen.getAllByTestId("lobby-room").find((element) => element.dataset.roomId === roomId);
  if (!row) throw new Error(`no row for ${roomId}`);
  return row;
}

function created(roomId: string, settings: Partial<RoomSettings>): CreateRoomResponse {
  return {
    room_id: roomId,
    settings: {
      visibility: "PUBLIC",
      join_code: null,
      mode: "ARENA",
      win_metric: "SCORE",
      play_style: "SP",
      level_filter: "ANY",
      room_comment: "",
      max_players: 2,
      ...settings,
    },
  };
}

describe("room list", () => {
  it("shows every room in the server's order with its details", () => {
    setup();
    expect(screen.getByRole("heading", { name: "対戦ロビーを探す" })).toBeTruthy();
    expect(countLine()).toBe("4 個のロビーがアクティブです");
    expect(listedNames()).toEqual(["☆12 練習", "BPL (3 STAGE) DP", "ARENA DP", "BPL prep"]);

    const bpl = rowOf("r-bpl");
    expect(within(bpl).getByTestId("lobby-room-mode").textContent).toBe("BPL");
    expect(within(bpl).getByRole("img", { name: "合言葉あり" })).toBeTruthy();
    expect(within(bpl).getByTestId("lobby-room-meta").textContent).toBe("DPLv10MISSCOUNT");
    expect(within(bpl).getByTestId("lobby-room-players").textContent).toBe("1 / 2");
    expect(within(rowOf("r-practice")).queryByTestId("lobby-room-lock")).toBeNull();
    expect(within(rowOf("r-practice")).getByTestId("lobby-room-players").textContent).toBe("2 / 4");
    expect(within(rowOf("r-sp-8")).getByTestId("lobby-room-meta").textContent).toBe("SPLv8～10SCORE");
  });

  it.each([
    { case: "mode", mode: "BPL", style: "", level: "", search: "", names: ["BPL (3 STAGE) DP"] },
    { case: "play style", mode: "", style: "DP", level: "", search: "", names: ["BPL (3 STAGE) DP", "ARENA DP"] },
    { case: "level", mode: "", style: "", level: "LV8_10", search: "", names: ["BPL prep"] },
    { case: "all three", mode: "ARENA", style: "DP", level: "ANY", search: "", names: ["ARENA DP"] },
    // The unnamed ARENA room is found by its shown name, the named one through its host.
    { case: "fallback name", mode: "", style: "", level: "", search: "  Arena ", names: ["ARENA DP", "BPL prep"] },
    { case: "room name", mode: "", style: "", level: "", search: "練習", names: ["☆12 練習"] },
    { case: "host", mode: "", style: "", level: "", search: "mio", names: ["BPL (3 STAGE) DP"] },
    { case: "room id", mode: "", style: "", level: "", search: "R-SP", names: ["BPL prep"] },
    { case: "filter and search", mode: "ARENA", style: "", level: "", search: "bpl", names: ["BPL prep"] },
    { case: "nothing matches", mode: "BPL", style: "SP", level: "", search: "", names: [] },
  ])("filters by $case", ({ mode, style, level, search, names }) => {
    setup();
    fireEvent.change(screen.getByRole("combobox", { name: "モード" }), { target: { value: mode } });
    fireEvent.change(screen.getByRole("combobox", { name: "プレイスタイル" }), { target: { value: style } });
    fireEvent.change(screen.getByRole("combobox", { name: "難易度" }), { target: { value: level } });
    fireEvent.change(screen.getByPlaceholderText("部屋コメントで検索..."), { target: { value: search } });

    expect(listedNames()).toEqual(names);
    expect(countLine()).toBe(`${names.length} 個のロビーがアクティブです`);
    if (names.length === 0) expect(screen.getByTestId("lobby-empty").textContent).toBe("公開中のロビーがありません。");
  });

  it("offers the labels in the filter selects", () => {
    setup();
    const options = (name: string) =>
      within(screen.getByRole("combobox", { name }))
        .getAllByRole("option")
        .map((option) => option.textContent);
    expect(options("モード")).toEqual(["モード: すべて", "ARENA", "BPL (3 STAGE)"]);
    expect(options("プレイスタイル")).toEqual(["プレイスタイル: すべて", "SP", "DP"]);
    expect(options("難易度")).toEqual(["難易度: すべて", "制限なし", "Lv8～10", "Lv10", "Lv11", "Lv12"]);
  });

  it("reloads with the saved base URL, spinning and disabled until the answer comes", async () => {
    const answer = deferred<never>();
    const fetchLobby = vi.fn(() => answer.promise);
    const { session } = setup({ rooms: [], fetchLobby });
    const reload = screen.getByRole("button", { name: "RELOAD" });
    expect(reload.title).toBe("ロビー一覧を更新 (DISCONNECTED)");
    act(() => session.setState((state) => ({ ...state, connectionStatus: "CONNECTING" })));
    expect(reload.title).toBe("ロビー一覧を更新 (CONNECTING)");
    expect(screen.getByTestId("lobby-empty").textContent).toBe("公開中のロビーがありません。");

    fireEvent.click(reload);
    expect(fetchLobby).toHaveBeenCalledWith(BASE_URL);
    expect((reload as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("lobby-reload-icon").getAttribute("class")).toContain("spin");
    expect(screen.getByTestId("lobby-empty").textContent).toBe("ロビー一覧を更新中...");

    await act(async () => answer.resolve({ rooms: [room("r-new", { roomName: "fresh" })], serverTime: "" } as never));
    expect((reload as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByTestId("lobby-reload-icon").getAttribute("class") ?? "").not.toContain("spin");
    expect(listedNames()).toEqual(["fresh"]);
  });

  it("shows a failed load in red and keeps the rooms it had", async () => {
    const { lobbyList } = setup({ fetchLobby: async () => Promise.reject(new WorkerApiError("Lobby is down.", 503)) });
    expect(screen.queryByRole("alert")).toBeNull();
    await act(() => lobbyList.refresh(BASE_URL));
    expect(screen.getByRole("alert").textContent).toBe("Lobby is down.");
    expect(screen.getByRole("alert").className).toContain("banner-error");
    expect(listedNames()).toHaveLength(4);
  });
});

describe("incomplete settings", () => {
  it("warns, disables every way in and ignores row clicks", () => {
    const { connect } = setup({ complete: false });
    expect(screen.getByTestId("lobby-setup-banner").textContent).toBe(SETUP_TEXT);
    expect((screen.getByRole("button", { name: "IDを手動入力" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "ルーム作成" }) as HTMLButtonElement).disabled).toBe(true);
    for (const button of screen.getAllByRole("button", { name: "参加" })) {
      expect((button as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByTestId("lobby-rooms").className).toContain("is-disabled");

    fireEvent.click(rowOf("r-practice"));
    fireEvent.click(rowOf("r-bpl"));
    expect(connect).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("refuses a create that reaches the dialog after the settings became incomplete", () => {
    const { settingsStore, createRoom } = setup();
    const dialog = openCreateDialog();
    act(() => settingsStore.replaceAll({ ...settingsStore.getState().saved, displayName: "" }));
    expect((within(dialog).getByRole("button", { name: "ルームを作成する" }) as HTMLButtonElement).disabled).toBe(true);

    // Enter in a field submits the form even though the button is disabled in some browsers.
    fireEvent.submit(dialog.querySelector("form")!);
    return vi.waitFor(() => {
      expect(within(dialog).getByTestId("create-error").textContent).toBe(SETUP_TEXT);
      expect(createRoom).not.toHaveBeenCalled();
    });
  });
});

describe("join code fields", () => {
  const fields = [
    {
      name: "create dialog",
      open: () => within(openCreateDialog()).getByLabelText("合言葉 (Join Code)"),
      error: () => screen.queryByTestId("create-code-error")?.textContent ?? null,
    },
    {
      name: "join by id",
      open: () => within(openJoinById()).getByLabelText("Join Code (合言葉)"),
      error: () => screen.queryByTestId("join-by-id-code-error")?.textContent ?? null,
    },
    {
      name: "join code prompt",
      open: () => {
        fireEvent.click(within(rowOf("r-bpl")).getByRole("button", { name: "参加" }));
        return within(screen.getByRole("dialog", { name: "合言葉が必要です" })).getByLabelText("Enter Join Code");
      },
      error: () => screen.queryByTestId("join-code-prompt-error")?.textContent ?? null,
    },
  ];
  const cases = [
    { typed: "ab cd", shown: "ABCD", error: LENGTH_ERROR },
    { typed: "abcd efgh", shown: "ABCDEFGH", error: null },
    { typed: "abcdefg1", shown: "ABCDEFG1", error: CHARACTER_ERROR },
    { typed: "IOIOIOIO", shown: "IOIOIOIO", error: CHARACTER_ERROR },
    { typed: "ABCD0000", shown: "ABCD0000", error: CHARACTER_ERROR },
    { typed: "xyz23456789", shown: "XYZ23456", error: null },
    { typed: "   ", shown: "", error: null },
  ];

  describe.each(fields)("in the $name", ({ open, error }) => {
    it.each(cases)("typing $typed shows $shown", ({ typed, shown, error: expected }) => {
      setup();
      const field = open() as HTMLInputElement;
      typeInto(field, typed);
      expect(field.value).toBe(shown);
      expect(error()).toBe(expected);
    });

    it("is masked until the eye button shows it", () => {
      setup();
      const field = open() as HTMLInputElement;
      expect(field.type).toBe("password");
      fireEvent.click(screen.getByRole("button", { name: "合言葉を表示" }));
      expect(field.type).toBe("text");
      fireEvent.click(screen.getByRole("button", { name: "合言葉を隠す" }));
      expect(field.type).toBe("password");
    });
  });
});

describe("joining a listed room", () => {
  it("connects at once to a room without a code, by row or by its button, once per press", () => {
    const { connect } = setup();
    fireEvent.click(within(rowOf("r-practice")).getByRole("button", { name: "参加" }));
    expect(connect.mock.calls).toEqual([[{ roomId: "r-practice" }, CONNECTION]]);
    fireEvent.click(rowOf("r-open-dp"));
    expect(connect.mock.calls[1]).toEqual([{ roomId: "r-open-dp" }, CONNECTION]);
    expect(connect).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("asks for the code of a room that has one and connects with it", () => {
    const { connect } = setup();
    fireEvent.click(rowOf("r-bpl"));
    expect(connect).not.toHaveBeenCalled();
    const prompt = screen.getByRole("dialog", { name: "合言葉が必要です" });
    expect(within(prompt).getByTestId("join-code-prompt-text").textContent).toBe(
      "「BPL (3 STAGE) DP」に参加するにはホストが設定した合言葉を入力してください。",
    );
    expect(within(prompt).getByText("Verification Required")).toBeTruthy();
    const field = within(prompt).getByLabelText("Enter Join Code") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(field.placeholder).toBe("••••••••");
    const join = within(prompt).getByRole("button", { name: "参加する" }) as HTMLButtonElement;
    const accent = within(prompt).getByTestId("join-code-accent");

    expect(join.disabled).toBe(true);
    typeInto(field, "abcd234");
    expect(join.disabled).toBe(true);
    expect(accent.dataset.ready).toBe("false");
    typeInto(field, "5");
    expect(join.disabled).toBe(false);
    expect(accent.dataset.ready).toBe("true");

    fireEvent.click(join);
    expect(connect.mock.calls).toEqual([[{ roomId: "r-bpl", joinCode: "ABCD2345" }, CONNECTION]]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("forgets the code when the prompt is closed", () => {
    const { connect } = setup();
    fireEvent.click(rowOf("r-bpl"));
    const first = screen.getByRole("dialog", { name: "合言葉が必要です" });
    typeInto(within(first).getByLabelText("Enter Join Code"), "ABCD2345");
    fireEvent.click(within(first).getByRole("button", { name: "合言葉を表示" }));
    fireEvent.click(within(first).getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(rowOf("r-bpl"));
    const again = screen.getByRole("dialog", { name: "合言葉が必要です" });
    const field = within(again).getByLabelText("Enter Join Code") as HTMLInputElement;
    expect(field.value).toBe("");
    expect(field.type).toBe("password");
    fireEvent.click(within(again).getByRole("button", { name: "キャンセル" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(connect).not.toHaveBeenCalled();
  });
});

describe("joining by id", () => {
  it.each([
    {
      case: "with a code",
      roomId: "  2f1c-room  ",
      code: " abcd 2345",
      connection: { roomId: "2f1c-room", joinCode: "ABCD2345" },
    },
    { case: "without a code", roomId: "2f1c-room", code: "", connection: { roomId: "2f1c-room" } },
  ])("connects $case, trimmed", ({ roomId, code, connection }) => {
    const { connect } = setup();
    const dialog = openJoinById();
    const confirm = within(dialog).getByRole("button", { name: "参加を確定" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect((within(dialog).getByLabelText("Room ID (UUID)") as HTMLInputElement).placeholder).toBe(
      "00000000-0000-0000-0000-000000000000",
    );

    fireEvent.change(within(dialog).getByLabelText("Room ID (UUID)"), { target: { value: roomId } });
    typeInto(within(dialog).getByLabelText("Join Code (合言葉)"), code);
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    expect(connect.mock.calls).toEqual([[connection, CONNECTION]]);
  });

  it("keeps the confirm disabled for a blank id or a faulty code, and clears both on close", () => {
    setup();
    let dialog = openJoinById();
    const confirm = () => within(dialog).getByRole("button", { name: "参加を確定" }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText("Room ID (UUID)"), { target: { value: "   " } });
    expect(confirm().disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Room ID (UUID)"), { target: { value: "room" } });
    typeInto(within(dialog).getByLabelText("Join Code (合言葉)"), "abc");
    expect(confirm().disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "合言葉を表示" }));

    fireEvent.click(within(dialog).getByRole("button", { name: "キャンセル" }));
    dialog = openJoinById();
    expect((within(dialog).getByLabelText("Room ID (UUID)") as HTMLInputElement).value).toBe("");
    const code = within(dialog).getByLabelText("Join Code (合言葉)") as HTMLInputElement;
    expect(code.value).toBe("");
    expect(code.type).toBe("password");
  });
});

describe("creating a room", () => {
  it("sends the defaults and connects to the new public room", async () => {
    const { createRoom, connect } = setup();
    createRoom.mockResolvedValue(created("new-room", {}));
    const dialog = openCreateDialog();
    expect((within(dialog).getByLabelText("合言葉 (Join Code)") as HTMLInputElement).placeholder).toBe(
      "任意（未入力でパスワードなし）",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

    expect(createRoom.mock.calls).toEqual([
      [
        BASE_URL,
        {
          visibility: "PUBLIC",
          join_code: null,
          mode: "ARENA",
          win_metric: "SCORE",
          play_style: "SP",
          level_filter: "ANY",
          room_comment: "",
          max_players: 2,
        },
      ],
    ]);
    await vi.waitFor(() => expect(connect.mock.calls).toEqual([[{ roomId: "new-room" }, CONNECTION]]));
  });

  it.each([
    {
      case: "a private room with a blank code enters with the code the server made",
      visibility: "PRIVATE",
      code: "",
      sentCode: null,
      answer: created("private-room", { visibility: "PRIVATE", join_code: "SRVK2345" }),
      connection: { roomId: "private-room", joinCode: "SRVK2345" },
    },
    {
      case: "a public room with a code enters without it",
      visibility: "PUBLIC",
      code: "abcd 2345",
      sentCode: "ABCD2345",
      answer: created("public-room", { visibility: "PUBLIC", join_code: "ABCD2345" }),
      connection: { roomId: "public-room" },
    },
  ])("$case", async ({ visibility, code, sentCode, answer, connection }) => {
    const { createRoom, connect } = setup();
    createRoom.mockResolvedValue(answer);
    const dialog = openCreateDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: visibility }));
    const codeField = within(dialog).getByLabelText("合言葉 (Join Code)") as HTMLInputElement;
    expect(codeField.placeholder).toBe(
      visibility === "PRIVATE" ? "空欄なら自動生成" : "任意（未入力でパスワードなし）",
    );
    typeInto(codeField, code);
    fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

    expect(createRoom.mock.calls[0]?.[1]).toMatchObject({ visibility, join_code: sentCode });
    await vi.waitFor(() => expect(connect.mock.calls).toEqual([[connection, CONNECTION]]));
  });

  it("sends every rule as chosen and the comment as typed", () => {
    const { createRoom } = setup();
    createRoom.mockReturnValue(new Promise(() => {}));
    const dialog = openCreateDialog();
    fireEvent.change(within(dialog).getByLabelText("勝敗基準"), { target: { value: "MISSCOUNT" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "DP" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Lv8～10" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "4P" }));
    expect(within(dialog).getByRole("button", { name: "4P" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(within(dialog).getByLabelText("Room Comment"), { target: { value: "  ☆12 <b>練習</b> " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

    expect(createRoom.mock.calls[0]?.[1]).toEqual({
      visibility: "PUBLIC",
      join_code: null,
      mode: "ARENA",
      win_metric: "MISSCOUNT",
      play_style: "DP",
      level_filter: "LV8_10",
      room_comment: "  ☆12 <b>練習</b> ",
      max_players: 4,
    });
  });

  it("fixes BPL at two players and keeps two when going back to ARENA", () => {
    const { createRoom } = setup();
    createRoom.mockReturnValue(new Promise(() => {}));
    const dialog = openCreateDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "3P" }));
    fireEvent.change(within(dialog).getByLabelText("対戦モード"), { target: { value: "BPL" } });
    expect(within(dialog).getByText("BPL は 2P 固定です")).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: "3P" })).toBeNull();

    fireEvent.change(within(dialog).getByLabelText("対戦モード"), { target: { value: "ARENA" } });
    expect(within(dialog).getByRole("button", { name: "2P" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));
    expect(createRoom.mock.calls[0]?.[1]).toMatchObject({ mode: "ARENA", max_players: 2 });
  });

  it("sends one request for a double press and shows the pending state until the answer", async () => {
    const { createRoom, connect } = setup();
    const answer = deferred<CreateRoomResponse>();
    createRoom.mockReturnValue(answer.promise);
    const dialog = openCreateDialog();
    const submit = within(dialog).getByTestId("create-submit") as HTMLButtonElement;

    fireEvent.click(submit);
    fireEvent.click(submit);
    // Enter in a field submits the form whatever the button's state.
    fireEvent.submit(dialog.querySelector("form")!);
    expect(createRoom).toHaveBeenCalledTimes(1);
    expect(submit.textContent).toBe("作成中...");
    expect(submit.disabled).toBe(true);
    for (const join of screen.getAllByRole("button", { name: "参加" }))
      expect((join as HTMLButtonElement).disabled).toBe(true);

    await act(async () => answer.resolve(created("new-room", {})));
    expect(submit.textContent).toBe("ルームを作成する");
    expect(submit.disabled).toBe(false);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      case: "the server's message",
      failure: new WorkerApiError("Too many rooms.", 429, "RATE_LIMITED"),
      text: "Too many rooms.",
    },
    { case: "the fallback text", failure: new Error(""), text: "Failed to create room." },
    { case: "the fallback text for a non-error", failure: "boom", text: "Failed to create room." },
  ])("shows $case when the create fails and keeps the form", async ({ failure, text }) => {
    const { createRoom, connect } = setup();
    createRoom.mockRejectedValue(failure);
    const dialog = openCreateDialog();
    fireEvent.change(within(dialog).getByLabelText("Room Comment"), { target: { value: "night run" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "ルームを作成する" }));

    expect(await within(dialog).findByText(text)).toBeTruthy();
    expect(within(dialog).getByTestId("create-error").className).toContain("text-error");
    expect((within(dialog).getByLabelText("Room Comment") as HTMLInputElement).value).toBe("night run");
    expect((within(dialog).getByTestId("create-submit") as HTMLButtonElement).disabled).toBe(false);
    expect(connect).not.toHaveBeenCalled();

    // A retry clears the old message while it runs.
    createRoom.mockReturnValue(new Promise(() => {}));
    fireEvent.click(within(dialog).getByTestId("create-submit"));
    expect(within(dialog).queryByTestId("create-error")).toBeNull();
  });

  it("stays pending through the join of the new room and, after a failed join, joins that room again", async () => {
    const { createRoom, connect, session } = setup();
    createRoom.mockResolvedValue(created("new-room", { visibility: "PRIVATE", join_code: "SRVK2345" }));
    // The session as the store runs it: connecting to the room it was given.
    connect.mockImplementation((connection) => {
      act(() => session.setState((state) => ({ ...state, roomId: connection.roomId, connectionStatus: "CONNECTING" })));
      return true;
    });
    const dialog = openCreateDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "PRIVATE" }));
    const submit = within(dialog).getByTestId("create-submit") as HTMLButtonElement;
    fireEvent.click(submit);
    await vi.waitFor(() => expect(connect).toHaveBeenCalledTimes(1));
    expect(submit.textContent).toBe("作成中...");
    expect(submit.disabled).toBe(true);
    // Enter while joining is ignored as well.
    fireEvent.submit(dialog.querySelector("form")!);
    expect(connect).toHaveBeenCalledTimes(1);
    expect(within(dialog).queryByTestId("create-rejoin-note")).toBeNull();

    act(() => session.setState((state) => ({ ...state, connectionStatus: "ERROR" })));
    expect(submit.textContent).toBe("ルームを作成する");
    expect(submit.disabled).toBe(false);
    expect(within(dialog).getByTestId("create-rejoin-note").textContent).toBe(
      "ルーム（new-room）は作成済みです。もう一度押すとこのルームへの参加をやり直します。設定を変えて押すと新しいルームを作成します。",
    );

    fireEvent.click(submit);
    expect(createRoom).toHaveBeenCalledTimes(1);
    expect(connect.mock.calls).toEqual([
      [{ roomId: "new-room", joinCode: "SRVK2345" }, CONNECTION],
      [{ roomId: "new-room", joinCode: "SRVK2345" }, CONNECTION],
    ]);
  });

  it.each([
    {
      case: "a changed form",
      change: (dialog: HTMLElement) => {
        fireEvent.click(within(dialog).getByRole("button", { name: "DP" }));
        return dialog;
      },
    },
    {
      case: "closing and reopening the dialog",
      change: (dialog: HTMLElement) => {
        fireEvent.click(within(dialog).getByRole("button", { name: "キャンセル" }));
        return openCreateDialog();
      },
    },
  ])("creates a new room after $case", async ({ change }) => {
    const { createRoom, connect } = setup();
    createRoom.mockResolvedValueOnce(created("first-room", {})).mockResolvedValueOnce(created("second-room", {}));
    let dialog = openCreateDialog();
    fireEvent.click(within(dialog).getByTestId("create-submit"));
    await vi.waitFor(() => expect(connect).toHaveBeenCalledTimes(1));
    await act(async () => {});

    dialog = change(dialog);
    expect(within(dialog).queryByTestId("create-rejoin-note")).toBeNull();
    fireEvent.click(within(dialog).getByTestId("create-submit"));
    await vi.waitFor(() => expect(connect).toHaveBeenCalledTimes(2));
    expect(createRoom).toHaveBeenCalledTimes(2);
    expect(connect.mock.calls.map(([connection]) => connection.roomId)).toEqual(["first-room", "second-room"]);
  });

  it("refuses a faulty code and resets the whole form when closed", async () => {
    const { createRoom } = setup();
    createRoom.mockRejectedValue(new WorkerApiError("Nope.", 400));
    let dialog = openCreateDialog();
    const submit = () => within(dialog).getByTestId("create-submit") as HTMLButtonElement;
    fireEvent.click(within(dialog).getByRole("button", { name: "PRIVATE" }));
    typeInto(within(dialog).getByLabelText("合言葉 (Join Code)"), "abc");
    expect(submit().disabled).toBe(true);
    typeInto(within(dialog).getByLabelText("合言葉 (Join Code)"), "d2345");
    fireEvent.change(within(dialog).getByLabelText("対戦モード"), { target: { value: "BPL" } });
    fireEvent.click(submit());
    await within(dialog).findByText("Nope.");

    fireEvent.click(within(dialog).getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    dialog = openCreateDialog();
    expect(within(dialog).queryByTestId("create-error")).toBeNull();
    expect((within(dialog).getByLabelText("対戦モード") as HTMLSelectElement).value).toBe("ARENA");
    expect(within(dialog).getByRole("button", { name: "PUBLIC" }).getAttribute("aria-pressed")).toBe("true");
    const code = within(dialog).getByLabelText("合言葉 (Join Code)") as HTMLInputElement;
    expect(code.value).toBe("");
    expect(code.type).toBe("password");
  });
});
