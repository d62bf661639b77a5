import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RoomStateSnapshot } from "./protocol";
import { RoomSessionStore, type ConnectionSettings } from "./roomSessionStore";
import { ScriptedSocket } from "./testRoomSocket";
import type { CertificateChecker } from "./serverCertificate";
import { memoryDocument, type DurableDocument } from "../persistence/clientState";
import { confirmation, lobbySnapshot, playingSnapshot, resultSummary } from "./testSnapshots";

// The session's state with its log's, as the frame and the screens see them together.
const seen = (store: RoomSessionStore) => ({ ...store.getState(), ...store.log.getState() });

const SETTINGS: ConnectionSettings = {
  apiBaseUrl: "http://127.0.0.1:8787",
  playerId: "p1",
  displayName: "  DJ-1 ",
  source: "inf_daken_counter",
};
const NOW = Date.parse("2026-12-15T12:00:00.000Z");

function setup(seats?: DurableDocument, certificates?: CertificateChecker) {
  const sockets: ScriptedSocket[] = [];
  let n = 0;
  const store = new RoomSessionStore({
    seats,
    certificates,
    now: () => NOW,
    randomUuid: () => `uuid-${++n}`,
    createSocket: (options) => {
      const socket = new ScriptedSocket(options);
      sockets.push(socket);
      return socket;
    },
  });
  const last = () => sockets[sockets.length - 1]!;
  const joined = (snapshot: RoomStateSnapshot = playingSnapshot(2, 2)) => {
    expect(store.connect({ roomId: "room-1", joinCode: "  " }, SETTINGS)).toBe(true);
    last().accept(snapshot);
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

describe("connect", () => {
  it.each([
    ["", "DJ NAME は必須です。"],
    ["SEVENCH", "DJ NAME は6文字以内で入力してください。"],
    ["DJ あ", "使用可能文字はa-z A-Z 0-9 .- *&!?#$です"],
  ])("refuses the DJ NAME %j before touching any connection", (name, message) => {
    const { store, sockets, joined } = setup();
    const socket = joined();
    const before = seen(store);
    expect(store.connect({ roomId: "room-2" }, { ...SETTINGS, displayName: name })).toBe(false);
    expect(seen(store)).toEqual({
      ...before,
      errorDialog: { title: "DJ NAME invalid", description: message, blocking: false },
    });
    expect(sockets).toHaveLength(1);
    expect(socket.disconnects).toEqual([]);
  });

  it("starts a fresh session with the trimmed name and join code", () => {
    const { store, last } = setup();
    store.connect({ roomId: "room-1", joinCode: " ABCD2345 " }, SETTINGS);
    expect(last().options).toMatchObject({ roomId: "room-1", displayName: "DJ-1", joinCode: "ABCD2345", playerId: "p1" });
    expect(seen(store)).toMatchObject({
      roomId: "room-1",
      joinCode: "ABCD2345",
      connectionPlayerId: "p1",
      connectionStatus: "CONNECTING",
      connectionDetail: "Opening WebSocket.",
    });
    last().opened();
    expect(seen(store)).toMatchObject({ connectionStatus: "JOINING", connectionDetail: "Sending ROOM_JOIN." });
    last().accept(lobbySnapshot());
    expect(seen(store)).toMatchObject({ connectionStatus: "CONNECTED", connectionDetail: "Connected to LOBBY." });
  });

  it("replaces a running session: the old socket is dropped without ROOM_LEAVE and its late events ignored", () => {
    const { store, sockets, joined, last } = setup();
    const old = joined();
    store.connect({ roomId: "room-2" }, SETTINGS);
    expect(old.disconnects).toEqual([false]);
    expect(seen(store)).toMatchObject({ roomId: "room-2", snapshot: null, eventLog: [] });
    old.closed(1006);
    old.message("ROOM_UPDATED", { room_state_snapshot: lobbySnapshot() });
    expect(seen(store)).toMatchObject({ roomId: "room-2", snapshot: null, connectionStatus: "CONNECTING" });
    expect(sockets).toHaveLength(2);
    expect(last().options.roomId).toBe("room-2");
  });

  it("reports an address that cannot be used as a failed connection", () => {
    const store = new RoomSessionStore();
    expect(store.connect({ roomId: "room-1" }, { ...SETTINGS, apiBaseUrl: "  " })).toBe(false);
    expect(seen(store)).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: "Worker API URL is required.",
      errorDialog: { title: "Connection failed", description: "Worker API URL is required.", blocking: false },
    });
    expect(store.send("READY_SET", { ready: true })).toBe(false);
    expect(seen(store).errorDialog?.title).toBe("No active room");
  });
});

describe("server messages", () => {
  it.each([
    ["READY_STATUS_CHANGED", { player_id: "p2", ready: true }, "p2 ready=true."],
    ["READY_STATUS_CHANGED", { player_id: "p2", ready: false }, "p2 ready=false."],
    ["PICK_ACCEPTED", { player_id: "p2", pick_chart_key: "SP::HYPER::x" }, "p2 picked SP::HYPER::x."],
    ["PICK_FROZEN", { frozen_rounds: [{}, {}, {}] }, "Frozen 3 rounds."],
    ["ROUND_BEGIN", { round_index: 0 }, "Round 1 started."],
    ["PLAYER_ROUND_CONFIRMED", confirmation(1, "p2", 10), "p2 confirmed PLAYED."],
    ["ROUND_ENDED", { round_index: 3 }, "Round 4 ended."],
    ["FORCE_ADVANCE_APPLIED", { timed_out_players: ["p2"] }, "Force advance applied to 1 player(s)."],
    ["RESULT_READY", resultSummary(), "Result summary ready."],
    ["ROOM_CLOSED", { close_reason: "HOST_ABORTED", closed_at: "t", result_ready: false, event_id: "e" }, "Room closed: HOST_ABORTED."],
    ["ROOM_NOTIFICATION", { kind: "round_intro", event_id: "n1", scheduled_at: "t" }, "Notification: round_intro."],
  ] as const)("%s logs its line", (type, payload, line) => {
    const { store, joined } = setup();
    joined().message(type, payload);
    expect(seen(store).eventLog[0]).toBe(line);
  });

  it("takes room state from each snapshot and clears the match for a fresh lobby", () => {
    const { store, joined } = setup();
    const socket = joined(playingSnapshot(2, 2));
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(0, "p1", 100));
    socket.message("ROUND_ENDED", { round_index: 0 });
    socket.message("RESULT_READY", resultSummary());
    const summary = seen(store).resultReady;
    expect(summary).toEqual(resultSummary());
    socket.message("ROOM_UPDATED", { room_state_snapshot: { ...playingSnapshot(2, 2), room_state: "RESULT", result_ready: true } });
    expect(seen(store)).toMatchObject({ connectionDetail: "Connected to RESULT.", endedRoundIndices: [0] });
    expect(seen(store).resultReady).toBe(summary);
    socket.message("STATE_SNAPSHOT", { room_state_snapshot: lobbySnapshot({ room_id: "room-renamed" }) });
    expect(seen(store)).toMatchObject({
      roomId: "room-renamed",
      resultReady: null,
      roundConfirmations: {},
      endedRoundIndices: [],
      connectionStatus: "CONNECTED",
      connectionDetail: "Connected to LOBBY.",
    });
  });

  it("keeps confirmations of a snapshot that is not a fresh lobby", () => {
    const { store, joined } = setup();
    const socket = joined();
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(0, "p1", 100));
    socket.message("ROOM_UPDATED", { room_state_snapshot: lobbySnapshot({ picks: [{ player_id: "p1", pick_chart_key: "k", accepted_at: "t" }] }) });
    expect(seen(store).roundConfirmations[0]).toHaveLength(1);
  });

  it("logs a snapshot that closes the room once", () => {
    const { store, joined } = setup();
    const socket = joined();
    socket.message("ROOM_UPDATED", { room_state_snapshot: lobbySnapshot({ room_state: "CLOSED" }) });
    socket.message("ROOM_UPDATED", { room_state_snapshot: lobbySnapshot({ room_state: "CLOSED" }) });
    expect(seen(store).eventLog).toEqual(["Room closed: CLOSED."]);
  });

  it("ignores a snapshot message without a room state", () => {
    const { store, joined } = setup();
    const socket = joined();
    const before = seen(store).snapshot;
    socket.message("ROOM_UPDATED", { room_state_snapshot: null });
    socket.message("ROOM_UPDATED", {});
    expect(seen(store).snapshot).toBe(before);
  });

  it("keeps one confirmation per player and round, and each ended round once in order", () => {
    const { store, joined } = setup();
    const socket = joined();
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(1, "p1", 100));
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(1, "p2", 90));
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(1, "p1", 120));
    for (const index of [2, 0, 2, 1]) socket.message("ROUND_ENDED", { round_index: index });
    const { roundConfirmations, endedRoundIndices } = seen(store);
    expect(roundConfirmations[1]!.map((c) => [c.player_id, c.metric_value])).toEqual([
      ["p1", 120],
      ["p2", 90],
    ]);
    expect(endedRoundIndices).toEqual([0, 1, 2]);
  });

  it("keeps the newest 12 log lines and 24 audio events", () => {
    const { store, joined } = setup();
    const socket = joined();
    for (let i = 1; i <= 25; i += 1) {
      socket.message("ROOM_NOTIFICATION", { kind: "count_beep", event_id: `n${i}`, scheduled_at: `t${i}` });
    }
    const { eventLog, audioEvents } = seen(store);
    expect(eventLog).toHaveLength(12);
    expect(audioEvents).toHaveLength(24);
    expect(audioEvents[0]).toEqual({ kind: "count_beep", eventId: "n25", scheduledAt: "t25" });
    expect(audioEvents[23]!.eventId).toBe("n2");
  });

  it.each([
    ["ROOM_FULL", false, "ERROR", { title: "参加できません", description: "部屋が満員でした", blocking: false }],
    ["INVALID_STATE", false, "ERROR", { title: "参加できません", description: "対戦開始済みでした", blocking: false }],
    ["JOIN_CODE_INVALID", false, "ERROR", { title: "参加できません", description: "合言葉が一致しませんでした", blocking: false }],
    ["ROOM_CLOSED", false, "ERROR", { title: "参加できません", description: "部屋が解散しました", blocking: false }],
    ["MEMBER_TOKEN_MISMATCH", false, "ERROR", { title: "参加できません", description: "席の確認情報が一致しませんでした", blocking: false }],
    ["ROOM_STATE_LOST", false, "ERROR", { title: "参加できません", description: "部屋が見つかりませんでした", blocking: false }],
    [
      "IDENTITY_REQUIRED",
      false,
      "ERROR",
      {
        title: "参加できません",
        description:
          "このプレイヤーIDはサーバーでプレイヤー鍵と結び付いていますが、参加に鍵の証明がありませんでした。デスクトップアプリから参加してください",
        blocking: false,
      },
    ],
    [
      "IDENTITY_MISMATCH",
      false,
      "ERROR",
      {
        title: "参加できません",
        description:
          "このプレイヤーIDはサーバーで別のプレイヤー鍵と結び付いています。以前のPCで書き出した鍵を設定の「Player Key」から読み込んでください",
        blocking: false,
      },
    ],
    ["IDENTITY_PROOF_INVALID", false, "ERROR", { title: "参加できません", description: "プレイヤー鍵の証明が受け付けられませんでした。もう一度参加してください", blocking: false }],
    ["IDENTITY_STORE_FAILED", false, "ERROR", { title: "参加できません", description: "サーバーがプレイヤー鍵を確かめられませんでした。しばらくしてからもう一度参加してください", blocking: false }],
    [
      "ROOM_STATE_LOST",
      true,
      "CLOSED",
      {
        title: "Room state lost",
        description:
          "The room could not be recovered. The room has been closed locally. Review the latest saved snapshot for partial results.",
        code: "ROOM_STATE_LOST",
        blocking: true,
      },
    ],
    ["BANNED", false, "ERROR", { title: "Join rejected", description: "BANNED", blocking: false }],
  ] as const)("join rejection %s (snapshot held: %s)", (reason, held, status, dialog) => {
    const { store, last, joined } = setup();
    let socket;
    if (held) {
      socket = joined();
    } else {
      store.connect({ roomId: "room-1" }, SETTINGS);
      socket = last();
      socket.opened();
    }
    socket.message("ROOM_JOIN_REJECTED", { reason }, "2026-12-15T12:30:00.000Z");
    expect(socket.disconnects).toEqual([false]);
    expect(seen(store)).toMatchObject({ connectionStatus: status, connectionDetail: dialog.description, errorDialog: dialog });
    if (held) {
      expect(seen(store).snapshot).toMatchObject({
        room_state: "CLOSED",
        close_reason: "FORCE_CLOSED",
        closed_at: "2026-12-15T12:30:00.000Z",
        result_ready: false,
      });
      expect(seen(store).eventLog[0]).toBe("Room state lost. Showing the latest local snapshot.");
    }
    // The rejected socket's close changes nothing any more, and no reconnection follows.
    socket.closed(1006);
    vi.advanceTimersByTime(10_000);
    expect(seen(store).connectionStatus).toBe(status);
  });

  it.each([
    ["START_REQUIRES_MIN_PLAYERS", "At least two players are required."],
    ["NOT_ALL_PLAYERS_READY", "All current players must be READY before the match starts."],
    ["PREVIOUS_MATCH_NOT_CLEARED", "Previous match data is still being cleared."],
    ["BPL_REQUIRES_TWO_PLAYERS", "BPL mode requires exactly two players."],
    ["INVALID_STATE", "Return to the lobby before starting a new match."],
    ["SOMETHING_NEW", "SOMETHING_NEW"],
  ])("start rejection %s", (reason, description) => {
    const { store, joined } = setup();
    joined().message("START_MATCH_REJECTED", { reason });
    expect(seen(store).errorDialog).toEqual({ title: "Start rejected", description, code: reason, blocking: false });
  });

  it.each([
    ["NOT_YOUR_TURN", "It is your rival's turn to pick. Wait until their pick is decided."],
    ["DUPLICATE_PICK", "Another player has already picked this chart. Pick another one."],
    ["LEVEL_FILTER_MISMATCH", "This chart's level is outside the room's level range."],
    ["SOMETHING_NEW", "The server refused this pick (SOMETHING_NEW)."],
  ])("says pick rejection %s in words and keeps its code", (reason, description) => {
    const { store, joined } = setup();
    joined().message("PICK_REJECTED", { reason });
    expect(seen(store).errorDialog).toEqual({ title: "Pick rejected", description, code: reason, blocking: false });
  });

  it.each([
    ["ALL_ROUNDS_COMPLETED", "対戦が終了しました", "全ラウンドが完了したため、ルームを終了しました。", false],
    ["MATCH_TTL_EXPIRED", "ルームが終了しました", "対戦時間の上限に達したため、ルームを終了しました。", true],
    ["READY_CHECK_TTL_EXPIRED", "ルームが終了しました", "待機時間を超過したため、ルームを終了しました。", true],
    ["HOST_DISCONNECTED", "ルームが終了しました", "ホストとの接続が切れたため、ルームを終了しました。", true],
    ["HOST_ABORTED", "ルームが終了しました", "ホストが対戦を中断したため、ルームを終了しました。", true],
    ["PICKING_ABORTED", "ルームが終了しました", "選曲フェーズが中断されたため、ルームを終了しました。", true],
    ["FORCE_CLOSED", "ルームが終了しました", "ルームが強制的に終了されました。", true],
    ["SOMETHING_NEW", "ルームが終了しました", "ルームが終了しました。", true],
  ])("room closed with %s", (reason, title, description, dialog) => {
    const { store, joined } = setup();
    const socket = joined();
    socket.message("ROOM_CLOSED", { close_reason: reason, closed_at: "2026-12-15T13:00:00.000Z", result_ready: true, event_id: "ev-9" });
    const state = seen(store);
    expect(state.snapshot).toMatchObject({
      room_state: "CLOSED",
      close_reason: reason,
      closed_at: "2026-12-15T13:00:00.000Z",
      result_ready: true,
    });
    expect(state.audioEvents[0]).toEqual({
      kind: "cancel",
      eventId: "ev-9",
      scheduledAt: "2026-12-15T13:00:00.000Z",
      closeReason: reason,
    });
    expect([state.connectionStatus, state.connectionDetail]).toEqual(["CLOSED", description]);
    expect(state.errorDialog).toEqual(dialog ? { title, description, code: "ROOM_CLOSED", blocking: true } : null);
    // The server's close afterwards leaves the status CLOSED and starts no reconnection.
    socket.closed(1006, "gone");
    vi.advanceTimersByTime(5000);
    expect(seen(store).connectionStatus).toBe("CLOSED");
    expect(seen(store).eventLog[0]).toBe(`Room closed: ${reason}.`);
  });

  it.each([
    ["ROOM_FULL", "Room full", false],
    ["JOIN_CODE_INVALID", "Join code invalid", false],
    ["NOT_HOST", "Host only action", false],
    ["INVALID_STATE", "Invalid state", false],
    ["START_REQUIRES_MIN_PLAYERS", "Not enough players", false],
    ["RESULT_KEY_MISMATCH", "Result key mismatch", false],
    ["ROUND_ALREADY_CONFIRMED", "Round already confirmed", false],
    ["HOST_SKIP_LOCKED", "Host skip locked", false],
    ["SOURCE_UNAVAILABLE", "Source unavailable", true],
    ["WHATEVER", "Room error", false],
  ])("ERROR %s is titled %j", (code, title, blocking) => {
    const { store, joined } = setup();
    joined(lobbySnapshot()).message("ERROR", { code, message: "Details." }, "2026-12-15T12:01:00.000Z");
    const state = seen(store);
    expect(state.errorDialog).toEqual({ title, description: "Details.", code, blocking });
    expect(state.audioEvents[0]).toEqual({
      kind: "error",
      eventId: `error:2026-12-15T12:01:00.000Z:${code}`,
      scheduledAt: "2026-12-15T12:01:00.000Z",
    });
    expect(state.connectionStatus).toBe("CONNECTED");
  });

  it("adds the TECH skip hint to SOURCE_UNAVAILABLE only while playing", () => {
    const { store, joined } = setup();
    joined(playingSnapshot()).message("ERROR", { code: "SOURCE_UNAVAILABLE", message: "No file." }, "t");
    expect(seen(store).errorDialog?.description).toBe("No file. Use TECH skip if this round cannot be auto-submitted.");
  });

  it("closes the room locally on ERROR ROOM_STATE_LOST", () => {
    const { store, joined, sockets } = setup();
    const socket = joined();
    socket.message("RESULT_READY", resultSummary());
    socket.message("ERROR", { code: "ROOM_STATE_LOST", message: "State lost." }, "2026-12-15T12:02:00.000Z");
    const state = seen(store);
    expect(socket.disconnects).toEqual([false]);
    expect(state).toMatchObject({
      connectionStatus: "CLOSED",
      connectionDetail: "Room state lost.",
      errorDialog: {
        title: "Room state lost",
        description: "State lost. The room has been closed locally. Review the latest saved snapshot for partial results.",
        code: "ROOM_STATE_LOST",
        blocking: true,
      },
      snapshot: { room_state: "CLOSED", close_reason: "FORCE_CLOSED", closed_at: "2026-12-15T12:02:00.000Z", result_ready: true },
    });
    expect(state.eventLog[0]).toBe("Room state lost. Showing the latest local snapshot.");
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
  });
});

describe("the join's proof", () => {
  it("hands each connection the prover available then, and logs a join sent without its proof", () => {
    const prover = async () => ({ public_key: "k", signature: "s" });
    let available: typeof prover | null = prover;
    const sockets: ScriptedSocket[] = [];
    const store = new RoomSessionStore({
      now: () => NOW,
      joinProver: () => available,
      createSocket: (options) => {
        const socket = new ScriptedSocket(options);
        sockets.push(socket);
        return socket;
      },
    });
    store.connect({ roomId: "room-1" }, SETTINGS);
    expect(sockets[0]!.options.prove).toBe(prover);
    sockets[0]!.options.onError({ code: "PROOF_FAILED", message: "The join was sent without the player key's proof: damaged" });
    expect(seen(store)).toMatchObject({ connectionStatus: "CONNECTING", eventLog: ["The join was sent without the player key's proof: damaged"] });
    available = null;
    store.connect({ roomId: "room-2" }, SETTINGS);
    expect(sockets[1]!.options.prove).toBeUndefined();
  });
});

describe("a join that ends before the room answers", () => {
  it.each([
    [
      "a refused certificate",
      { status: "untrusted", host: "arena.example.org:443", problems: ["unknown-issuer"] },
      {
        title: "Certificate error",
        code: "CERTIFICATE_ERROR",
        description:
          "The server arena.example.org:443 showed a certificate this computer does not trust: it is not signed by a certificate authority " +
          "this computer trusts. Nothing was sent to it. Check the server address; if it is right, the server's certificate must be fixed by whoever runs it.",
      },
    ],
    [
      "a trusted certificate",
      { status: "trusted" },
      { title: "Connection failed", description: "The connection closed before room room-9 answered. Socket closed (1006)." },
    ],
    [
      "no check",
      null,
      { title: "Connection failed", description: "The connection closed before room room-9 answered. Socket closed (1006)." },
    ],
  ] as const)("tells an https server's %s apart once the backend has checked it", async (_case, answer, dialog) => {
    const asked: string[] = [];
    const { store, last } = setup(undefined, async (url) => (asked.push(url), answer));
    store.connect({ roomId: "room-9" }, { ...SETTINGS, apiBaseUrl: "https://arena.example.org/" });
    last().closed(1006, "");
    await vi.waitFor(() => expect(seen(store).errorDialog).not.toBeNull());
    expect(asked).toEqual(["https://arena.example.org/"]);
    expect(seen(store)).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: answer?.status === "untrusted" ? dialog.description : "Socket closed (1006).",
      errorDialog: { ...dialog, blocking: false },
    });
  });

  it.each([
    ["a dropped connection", 1006, "", "ERROR", "Socket closed (1006)."],
    ["a close with the server's reason", 1011, "Server restarting", "ERROR", "Server restarting"],
    ["a clean close", 1000, "", "DISCONNECTED", "Socket closed (1000)."],
  ])("shows %s as a failed connection, without reconnecting", (_case, code, reason, status, detail) => {
    const { store, sockets, last } = setup();
    store.connect({ roomId: "room-9" }, SETTINGS);
    last().opened();
    last().closed(code, reason);
    expect(seen(store)).toMatchObject({
      connectionStatus: status,
      connectionDetail: detail,
      snapshot: null,
      errorDialog: {
        title: "Connection failed",
        description: `The connection closed before room room-9 answered. ${detail}`,
        blocking: false,
      },
    });
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
  });

  it("leaves a room that accepted the join with a state it cannot read, and tells the player", () => {
    const { store, sockets, last } = setup();
    store.connect({ roomId: "room-9" }, SETTINGS);
    const socket = last();
    socket.accept({ ...lobbySnapshot(), players: "everyone" } as unknown as RoomStateSnapshot);
    const description = "Room room-9 answered with a room state that could not be read, so it was left again. Try joining again.";
    expect(socket.disconnects).toEqual([true]);
    expect(seen(store)).toMatchObject({
      snapshot: null,
      connectionStatus: "ERROR",
      connectionDetail: description,
      errorDialog: { title: "Connection failed", description, blocking: false },
      eventLog: ["Ignored unreadable ROOM_JOIN_ACCEPTED: room_state_snapshot.players: Invalid type: Expected Array but received \"everyone\""],
    });
    // Late events of the left connection change nothing.
    socket.message("ROOM_UPDATED", { room_state_snapshot: lobbySnapshot() });
    socket.closed(1000);
    expect(seen(store).snapshot).toBeNull();
    expect(seen(store).errorDialog?.description).toBe(description);
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
  });
});

describe("unreadable server messages", () => {
  it.each([
    ["ROOM_UPDATED", { room_state_snapshot: { ...lobbySnapshot(), room_state: 3 } }],
    ["STATE_SNAPSHOT", { room_state_snapshot: { ...playingSnapshot(2, 2), current_round: { round_index: "1" } } }],
    ["ROOM_JOIN_ACCEPTED", { room_state_snapshot: null }],
    ["ROUND_ENDED", { round_index: -1 }],
    ["ROUND_ENDED", { round_index: 1e12 }],
    ["PLAYER_ROUND_CONFIRMED", { ...confirmation(1, "p2", 10), status: "WON" }],
    ["RESULT_READY", { summary: null }],
    ["ROOM_CLOSED", { close_reason: "HOST_ABORTED", closed_at: null, result_ready: "yes", event_id: "e" }],
    ["ROOM_NOTIFICATION", { kind: null, event_id: "n1", scheduled_at: "t" }],
    ["ERROR", { code: "ROOM_STATE_LOST" }],
    ["ROOM_JOIN_REJECTED", {}],
    ["START_MATCH_REJECTED", { reason: ["NOT_HOST"] }],
  ] as const)("%s %j is logged and changes nothing else", (type, payload) => {
    const { store, joined } = setup();
    const socket = joined();
    socket.message("RESULT_READY", resultSummary());
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(1, "p1", 100));
    const before = seen(store);

    socket.message(type, payload);
    const { eventLog, ...after } = seen(store);
    const { eventLog: earlier, ...held } = before;
    expect(after).toEqual(held);
    expect(eventLog.slice(1)).toEqual(earlier);
    expect(eventLog[0]).toMatch(new RegExp(`^Ignored unreadable ${type}: \\S`));
    expect(socket.disconnects).toEqual([]);
  });
});

describe("a match repeated to a member coming back", () => {
  // What the server sends right after ROOM_JOIN_ACCEPTED into a match under way: the ended rounds
  // in order, each with its confirmations, then the current round's confirmations so far.
  function replay(socket: ScriptedSocket) {
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(0, "p1", 100));
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(0, "p2", 90));
    socket.message("ROUND_ENDED", { round_index: 0 });
    socket.message("PLAYER_ROUND_CONFIRMED", confirmation(1, "p2", 80));
    socket.message("ROOM_UPDATED", { room_state_snapshot: playingSnapshot(2, 2) });
  }

  it("fills the rounds of a session started afresh, logging each once", () => {
    const { store, joined } = setup();
    replay(joined(playingSnapshot(2, 2)));
    const { roundConfirmations, endedRoundIndices, eventLog } = seen(store);
    expect(endedRoundIndices).toEqual([0]);
    expect(roundConfirmations).toEqual({ 0: [confirmation(0, "p1", 100), confirmation(0, "p2", 90)], 1: [confirmation(1, "p2", 80)] });
    expect(eventLog).toEqual(["p2 confirmed PLAYED.", "Round 1 ended.", "p2 confirmed PLAYED.", "p1 confirmed PLAYED."]);
  });

  it("takes what a reconnected session already holds as nothing new", () => {
    const { store, joined, last } = setup();
    const first = joined(playingSnapshot(2, 2));
    replay(first);
    first.closed(1006);
    vi.advanceTimersByTime(1200);
    const before = seen(store);
    last().accept(playingSnapshot(2, 2));
    replay(last());
    const after = seen(store);
    expect(after.roundConfirmations).toBe(before.roundConfirmations);
    expect(after.endedRoundIndices).toBe(before.endedRoundIndices);
    expect(after.eventLog).toBe(before.eventLog);
    expect(after.audioEvents).toBe(before.audioEvents);
  });

  it("takes the announced result once", () => {
    const { store, joined, last } = setup();
    const finished = { ...playingSnapshot(2, 2), room_state: "RESULT" as const, result_ready: true };
    joined(finished).message("RESULT_READY", resultSummary());
    const held = seen(store).resultReady;
    last().closed(1006);
    vi.advanceTimersByTime(1200);
    last().accept(finished);
    last().message("RESULT_READY", resultSummary());
    expect(seen(store).resultReady).toBe(held);
    expect(seen(store).eventLog.filter((line) => line === "Result summary ready.")).toHaveLength(1);
  });

  it("still takes what the reconnected session had missed", () => {
    const { store, joined, last } = setup();
    const first = joined(playingSnapshot(2, 2));
    first.message("PLAYER_ROUND_CONFIRMED", confirmation(0, "p1", 100));
    first.closed(1006);
    vi.advanceTimersByTime(1200);
    last().accept(playingSnapshot(2, 2));
    replay(last());
    const { roundConfirmations, endedRoundIndices, eventLog } = seen(store);
    expect(roundConfirmations[0]!.map((entry) => entry.player_id)).toEqual(["p1", "p2"]);
    expect(endedRoundIndices).toEqual([0]);
    expect(eventLog.slice(0, 4)).toEqual(["p2 confirmed PLAYED.", "Round 1 ended.", "p2 confirmed PLAYED.", "Connection lost. Reconnecting (1/5)..."]);
  });
});

describe("socket errors", () => {
  it.each([
    ["UNREADABLE_MESSAGE", "Any words at all.", "CONNECTED", "Connected to PLAYING.", ["Any words at all."]],
    ["TRANSPORT_ERROR", "WebSocket transport error.", "ERROR", "WebSocket transport error.", []],
  ] as const)("are told apart by their code: %s", (code, message, status, detail, logged) => {
    const { store, joined } = setup();
    const socket = joined();
    const log = seen(store).eventLog;
    socket.options.onError({ code, message });
    expect(seen(store)).toMatchObject({ connectionStatus: status, connectionDetail: detail });
    expect(seen(store).eventLog).toEqual([...logged, ...log]);
  });
});

describe("reconnection", () => {
  it("retries every 1200 ms up to five times, then gives up with the Connection lost dialog", () => {
    const { store, sockets, joined, last } = setup();
    joined().closed(1006);
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      expect(seen(store)).toMatchObject({
        connectionStatus: "CONNECTING",
        connectionDetail: `Reconnecting (${attempt}/5)...`,
      });
      expect(seen(store).eventLog[0]).toBe(`Connection lost. Reconnecting (${attempt}/5)...`);
      vi.advanceTimersByTime(1199);
      expect(sockets).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(attempt + 1);
      expect(seen(store).connectionDetail).toBe("Opening WebSocket.");
      last().closed(1006);
    }
    expect(seen(store)).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: "Reconnect limit reached. Rejoin the room.",
      errorDialog: { title: "Connection lost", description: "Reconnect limit reached. Rejoin the room.", blocking: false },
    });
    expect(seen(store).snapshot).not.toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(6);
  });

  it("reconnects as the same player into the held state and starts a new count after rejoining", () => {
    const { store, sockets, joined, last } = setup();
    joined().closed(1006);
    const held = seen(store).snapshot;
    const details: string[] = [];
    store.subscribe((state) => details.push(state.connectionDetail));
    vi.advanceTimersByTime(1200);
    expect(details).toContain("Reconnecting room room-1 (1/5).");
    expect(seen(store).snapshot).toBe(held);
    expect(last().options).toMatchObject({ roomId: "room-1", playerId: "p1", displayName: "DJ-1", joinCode: null });
    last().closed(1006);
    vi.advanceTimersByTime(1200);
    last().accept(playingSnapshot(2, 2));
    last().closed(1006);
    expect(seen(store).connectionDetail).toBe("Reconnecting (1/5)...");
    for (let i = 0; i < 5; i += 1) {
      vi.advanceTimersByTime(1200);
      last().closed(1006);
    }
    expect(sockets).toHaveLength(8);
    expect(seen(store).connectionStatus).toBe("ERROR");
  });

  it.each([
    ["a 1000 close", 1000, "", true, "DISCONNECTED", "Socket closed (1000)."],
    ["a 1006 close before any snapshot", 1006, "", false, "ERROR", "Socket closed (1006)."],
    ["a 1011 close with a reason, before any snapshot", 1011, "Server restarting", false, "ERROR", "Server restarting"],
  ])("does not reconnect after %s", (_name, code, reason, withSnapshot, status, detail) => {
    const { store, sockets, last, joined } = setup();
    if (withSnapshot) joined();
    else store.connect({ roomId: "room-1" }, SETTINGS);
    last().closed(code, reason);
    expect([seen(store).connectionStatus, seen(store).connectionDetail]).toEqual([status, detail]);
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
  });

  it("shows the close reason while reconnecting", () => {
    const { store, joined } = setup();
    const socket = joined();
    const seen: string[] = [];
    store.subscribe((state) => seen.push(`${state.connectionStatus}:${state.connectionDetail}`));
    socket.closed(4000, "Server going down");
    expect(seen).toEqual([
      "DISCONNECTED:Socket closed (4000).",
      "DISCONNECTED:Server going down",
      "CONNECTING:Reconnecting (1/5)...",
    ]);
  });

  it("joins a seat again with its member token, through the reconnect loop and a rejoin after it", () => {
    const { store, sockets, last } = setup();
    store.connect({ roomId: "room-1" }, SETTINGS);
    expect(last().options.memberToken).toBeNull();
    last().accept(playingSnapshot(2, 2), "secret-1");
    last().closed(1006);
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      vi.advanceTimersByTime(1200);
      expect(last().options.memberToken).toBe("secret-1");
      last().closed(1006);
    }
    expect(seen(store).connectionDetail).toBe("Reconnect limit reached. Rejoin the room.");
    store.connect({ roomId: "room-1" }, SETTINGS);
    expect(last().options.memberToken).toBe("secret-1");
    // Another player on this client, or another room, has a seat of its own.
    store.connect({ roomId: "room-1" }, { ...SETTINGS, playerId: "p2" });
    expect(last().options.memberToken).toBeNull();
    store.connect({ roomId: "room-2" }, SETTINGS);
    expect(last().options.memberToken).toBeNull();
    expect(sockets).toHaveLength(9);
  });

  it.each<[string, (store: RoomSessionStore, socket: ScriptedSocket) => { rejoin: boolean } | void]>([
    ["the room is left", (store: RoomSessionStore) => store.leaveRoom()],
    [
      "the room closes",
      (_store: RoomSessionStore, socket: ScriptedSocket) =>
        socket.message("ROOM_CLOSED", { close_reason: "ROOM_EMPTY", closed_at: "t", result_ready: false, event_id: "e1" }),
    ],
  ])("forgets the member token when %s", (_name, end) => {
    const { store, last } = setup();
    store.connect({ roomId: "room-1" }, SETTINGS);
    const socket = last();
    socket.accept(playingSnapshot(2, 2), "secret-1");
    end(store, socket);
    store.connect({ roomId: "room-1" }, SETTINGS);
    expect(last().options.memberToken).toBeNull();
  });

  it("keeps the seat for a restarted app, which takes it back with its token", async () => {
    const seats = memoryDocument();
    const before = setup(seats);
    await before.store.restoreSeats();
    before.store.connect({ roomId: "room-1", joinCode: " ABCD2345 " }, SETTINGS);
    before.last().accept(playingSnapshot(2, 2), "secret-1");
    await before.store.seatsSettled();
    // The app dies here: nothing is left, the next store reads the stored seats.

    const after = setup(seats);
    const seat = { apiBaseUrl: SETTINGS.apiBaseUrl, roomId: "room-1", playerId: "p1", joinCode: "ABCD2345", memberToken: "secret-1" };
    expect(await after.store.restoreSeats()).toEqual(seat);
    after.store.connect({ roomId: "room-1", joinCode: seat.joinCode }, SETTINGS);
    expect(after.last().options.memberToken).toBe("secret-1");
    // A later seat is the last one taken.
    after.last().accept(playingSnapshot(2, 2), "secret-1");
    after.store.connect({ roomId: "room-2" }, SETTINGS);
    after.last().accept(lobbySnapshot({ room_id: "room-2" }), "secret-2");
    await after.store.seatsSettled();
    expect(await setup(seats).store.restoreSeats()).toMatchObject({ roomId: "room-2", memberToken: "secret-2" });
  });

  it.each<[string, (store: RoomSessionStore, socket: ScriptedSocket) => { rejoin: boolean } | void]>([
    ["the room is left", (store: RoomSessionStore) => store.leaveRoom()],
    [
      "the room closes",
      (_store: RoomSessionStore, socket: ScriptedSocket) =>
        socket.message("ROOM_CLOSED", { close_reason: "ROOM_EMPTY", closed_at: "t", result_ready: false, event_id: "e1" }),
    ],
    [
      "the room refuses the seat",
      (_store: RoomSessionStore, socket: ScriptedSocket) => {
        socket.closed(1006);
        vi.advanceTimersByTime(1200);
        return { rejoin: true };
      },
    ],
  ])("forgets the stored seat when %s", async (_name, end) => {
    const seats = memoryDocument();
    const { store, last } = setup(seats);
    await store.restoreSeats();
    store.connect({ roomId: "room-1" }, SETTINGS);
    last().accept(playingSnapshot(2, 2), "secret-1");
    const ended = end(store, last());
    if (ended?.rejoin) last().message("ROOM_JOIN_REJECTED", { reason: "MEMBER_TOKEN_MISMATCH" });
    await store.seatsSettled();
    expect(await seats.load()).toEqual([]);
    expect(await setup(seats).store.restoreSeats()).toBeNull();
  });

  it("never logs the seat's secret when it cannot be stored", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store, last } = setup({ load: () => Promise.reject(new Error("secret-1")), save: (value) => Promise.reject(new Error(JSON.stringify(value))) });
    expect(await store.restoreSeats()).toBeNull();
    store.connect({ roomId: "room-1" }, SETTINGS);
    last().accept(playingSnapshot(2, 2), "secret-1");
    await store.seatsSettled();
    expect(errors).toHaveBeenCalled();
    expect(JSON.stringify(errors.mock.calls)).not.toContain("secret-1");
    // The seat is still held for this run.
    last().closed(1006);
    vi.advanceTimersByTime(1200);
    expect(last().options.memberToken).toBe("secret-1");
    errors.mockRestore();
  });

  it("stops reconnecting when the room is left", () => {
    const { store, sockets, joined } = setup();
    joined().closed(1006);
    store.leaveRoom();
    vi.advanceTimersByTime(10_000);
    expect(sockets).toHaveLength(1);
    expect(seen(store)).toMatchObject({ connectionStatus: "DISCONNECTED", connectionDetail: "No active room.", snapshot: null });
  });
});

describe("send and actions", () => {
  it("answers false without a room and shows No active room with an error cue", () => {
    const { store } = setup();
    expect(store.startMatch()).toBe(false);
    expect(seen(store).errorDialog).toEqual({
      title: "No active room",
      description: "Join a room before sending room actions.",
      blocking: false,
    });
    expect(seen(store).audioEvents).toEqual([
      { kind: "error", eventId: `error:local:${NOW}:no-active-room`, scheduledAt: "2026-12-15T12:00:00.000Z" },
    ]);
  });

  it("answers false quietly while a reconnection is pending", () => {
    const { store, joined } = setup();
    joined().closed(1006);
    expect(store.send("READY_SET", { ready: true })).toBe(false);
    expect(seen(store)).toMatchObject({ errorDialog: null, audioEvents: [] });
  });

  it("shows Send failed when the socket is not open", () => {
    const { store, last } = setup();
    store.connect({ roomId: "room-1" }, SETTINGS);
    expect(store.send("READY_SET", { ready: true })).toBe(false);
    expect(seen(store).errorDialog).toEqual({ title: "Send failed", description: "WebSocket is not open.", blocking: false });
    expect(seen(store).audioEvents[0]!.eventId).toBe(`error:local:${NOW}:send-failed`);
    expect(last().sent).toEqual([]);
  });

  it("sends every action with its payload and a request id per logical request", () => {
    const { store, joined } = setup();
    const socket = joined();
    const key = { play_style: "SP", difficulty: "ANOTHER", title_search_key: "song" } as const;
    expect(store.startMatch()).toBe(true);
    store.returnToLobby();
    store.submitPick("SP::ANOTHER::song");
    store.submitResult({ round_index: 1, observed_key: key, metric_value: 1800 });
    store.submitResult({ round_index: 1, observed_key: key, metric_value: 1800, source_meta: { file: "x" } });
    store.skipSelf(1, "OTHER");
    store.skipHostAssign(1, "p2", "TECH");
    store.forceAdvance(1);
    store.forceAdvance(2);
    store.send("READY_SET", { ready: true });
    expect(socket.sent).toEqual([
      { type: "START_MATCH", payload: { request_id: "uuid-1" } },
      { type: "RETURN_TO_LOBBY", payload: { request_id: "uuid-2" } },
      { type: "PICK_SUBMIT", payload: { request_id: "uuid-3", pick_chart_key: "SP::ANOTHER::song" } },
      { type: "RESULT_SUBMIT", payload: { request_id: "uuid-4", round_index: 1, observed_key: key, metric_value: 1800 } },
      {
        type: "RESULT_SUBMIT",
        payload: { request_id: "uuid-4", round_index: 1, observed_key: key, metric_value: 1800, source_meta: { file: "x" } },
      },
      { type: "SKIP_SELF", payload: { request_id: "uuid-5", round_index: 1, reason: "OTHER" } },
      { type: "SKIP_HOST_ASSIGN", payload: { request_id: "uuid-6", round_index: 1, target_player_id: "p2", reason: "TECH" } },
      { type: "FORCE_ADVANCE", payload: { request_id: "uuid-7" } },
      { type: "FORCE_ADVANCE", payload: { request_id: "uuid-8" } },
      { type: "READY_SET", payload: { ready: true } },
    ]);
  });

  it.each([
    ["ROOM_UPDATED", (s: ScriptedSocket) => s.message("ROOM_UPDATED", { room_state_snapshot: playingSnapshot(2, 2) })],
    ["STATE_SNAPSHOT", (s: ScriptedSocket) => s.message("STATE_SNAPSHOT", { room_state_snapshot: playingSnapshot(2, 2) })],
    ["ROOM_JOIN_ACCEPTED", (s: ScriptedSocket) => s.message("ROOM_JOIN_ACCEPTED", { room_state_snapshot: playingSnapshot(2, 2) })],
  ])("repeats a request id until the next snapshot (%s)", (_name, snapshot) => {
    const { store, joined } = setup();
    const socket = joined();
    store.submitPick("SP::HYPER::a");
    store.submitPick("SP::HYPER::a");
    snapshot(socket);
    store.submitPick("SP::HYPER::a");
    expect(socket.sent.map((m) => m.payload.request_id)).toEqual(["uuid-1", "uuid-1", "uuid-2"]);
  });
});
