import { describe, expect, it } from "vitest";
import { ObservableStore } from "../../base/store/observableStore";
import type { ClientMessageType, RoomPlayer, RoomStateSnapshot, ServerMessageType } from "../protocol";
import type { RoomSocketOptions } from "../roomSocket";
import { RoomSessionStore, type RoomSocketHandle } from "../roomSessionStore";
import { confirmation, lobbySnapshot, playingSnapshot, player } from "../testSnapshots";
import { KEYWORD_IDLE_MS } from "./chartSearchStore";
import { RoomViewController, type ClipboardWriter } from "./roomViewController";
import { ManualClock } from "./testClock";
import { chart, ScriptedCharts, settle } from "./testCharts";

const BASE = "http://127.0.0.1:8787";
const T0 = Date.parse("2026-12-15T10:05:00.000Z"); // round_started_at of playingSnapshot's current round

// The server's side of one connection, driven by the test.
class ScriptedSocket implements RoomSocketHandle {
  sent: Array<{ type: ClientMessageType; payload: Record<string, unknown> }> = [];
  disconnects: boolean[] = [];
  private open = false;

  constructor(readonly options: RoomSocketOptions) {}

  connect(): void {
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
  accept(snapshot: RoomStateSnapshot): void {
    this.open = true;
    this.options.onStateChange("CONNECTED", "ROOM_JOIN_ACCEPTED received.");
    this.message("ROOM_JOIN_ACCEPTED", { room_state_snapshot: snapshot });
  }
  message(type: ServerMessageType, payload: object): void {
    this.options.onMessage({ type, payload: payload as Record<string, unknown> });
  }
  update(snapshot: RoomStateSnapshot): void {
    this.message("ROOM_UPDATED", { room_state_snapshot: snapshot });
  }
}

function setup(options: { playerId?: string; now?: number; writeClipboard?: ClipboardWriter | null } = {}) {
  const clock = new ManualClock(options.now ?? T0);
  const charts = new ScriptedCharts();
  const sockets: ScriptedSocket[] = [];
  let n = 0;
  const session = new RoomSessionStore({
    now: clock.now,
    randomUuid: () => `uuid-${++n}`,
    timers: clock,
    createSocket: (socketOptions) => {
      const socket = new ScriptedSocket(socketOptions);
      sockets.push(socket);
      return socket;
    },
  });
  // The saved settings as the controller reads them.
  const settings = new ObservableStore({ saved: { apiBaseUrl: BASE, playerId: options.playerId ?? "p2" } });
  const copied: string[] = [];
  const controller = new RoomViewController({
    session,
    settings,
    fetchCharts: charts.fetch,
    clock,
    writeClipboard: options.writeClipboard === undefined ? async (text) => void copied.push(text) : options.writeClipboard,
  });
  controller.start();
  const socket = () => sockets[sockets.length - 1]!;
  const join = (snapshot: RoomStateSnapshot) => {
    const saved = settings.getState().saved;
    session.connect({ roomId: snapshot.room_id }, { apiBaseUrl: saved.apiBaseUrl, playerId: saved.playerId, displayName: "DJ", source: "inf_daken_counter" });
    socket().accept(snapshot);
    return socket();
  };
  const sent = () => socket().sent.map((message) => ({ type: message.type, ...message.payload }));
  const state = () => controller.getState();
  return { clock, charts, session, settings, controller, copied, join, socket, sent, state };
}

const ready = (id: string, value = true): RoomPlayer => ({ ...player(id), ready: value });
const hostNotReady = { ...player("p1", "HOST"), ready: false };

describe("room view controller: lobby", () => {
  it("sends no READY_SET for the host: the server makes it ready on join and hand-over", () => {
    const t = setup({ playerId: "p1" });
    const server = t.join(lobbySnapshot({ players: [hostNotReady, player("p2")] }));
    server.update(lobbySnapshot({ players: [hostNotReady, ready("p2")] }));
    // Handed over: p2 now hosts, and the old host became a guest.
    server.update(lobbySnapshot({ host_player_id: "p2", players: [player("p1"), { ...player("p2", "HOST"), ready: false }] }));
    expect(t.sent()).toEqual([]);
  });

  it("a guest's primary control toggles READY; a guest without an entry readies", () => {
    const t = setup({ playerId: "p2" });
    const server = t.join(lobbySnapshot());
    t.controller.primary();
    server.update(lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }));
    t.controller.primary();
    server.update(lobbySnapshot({ players: [player("p1", "HOST"), player("p3")] }));
    t.controller.primary();
    expect(t.sent()).toEqual([
      { type: "READY_SET", ready: true },
      { type: "READY_SET", ready: false },
      { type: "READY_SET", ready: true },
    ]);
  });

  it("START MATCH stays disabled while a timer of the last match is set", () => {
    const t = setup({ playerId: "p1" });
    const timers = { ready_check_deadline: null, picking_deadline: null, match_deadline: null, result_deadline: "2026-12-15T10:06:00.000Z" };
    const server = t.join(lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")], timers }));
    t.controller.primary();
    expect(t.sent()).toEqual([]);
    server.update(lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }));
    t.controller.primary();
    expect(t.sent()).toEqual([{ type: "START_MATCH", request_id: "uuid-1" }]);
  });

  it("publishes the ARENA system log from the first snapshot on", () => {
    const t = setup({ playerId: "p2" });
    const server = t.join(lobbySnapshot());
    server.update(lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }));
    expect(t.state().model?.systemLog.map((entry) => entry.text)).toEqual([
      "System: P1 がルームを作成しました",
      "System: 全員の準備完了を待っています...",
      "System: P2 が入室しました",
      "System: P2 が準備完了になりました",
      "System: 全員が準備完了になりました",
    ]);
  });
});

describe("room view controller: leaving", () => {
  it("a guest leaves at once", () => {
    const t = setup({ playerId: "p2" });
    const server = t.join(lobbySnapshot());
    t.controller.leave();
    expect(server.disconnects).toEqual([true]);
    expect(t.state().model).toBeNull();
  });

  it("the host is asked first; the question closes itself when the match starts", () => {
    const t = setup({ playerId: "p1" });
    const server = t.join(lobbySnapshot());
    t.controller.leave();
    expect(t.state().leaveConfirmOpen).toBe(true);
    expect(server.disconnects).toEqual([]);

    server.update(lobbySnapshot({ room_state: "PICKING" }));
    expect(t.state().leaveConfirmOpen).toBe(false);
    t.controller.leave();
    t.controller.confirmLeave();
    expect(t.state().leaveConfirmOpen).toBe(false);
    expect(server.disconnects).toEqual([]);

    server.update(lobbySnapshot({ room_state: "RESULT" }));
    t.controller.leave();
    t.controller.cancelLeave();
    expect(t.state().leaveConfirmOpen).toBe(false);
    t.controller.leave();
    t.controller.confirmLeave();
    expect(server.disconnects).toEqual([true]);
    expect(t.state().model).toBeNull();
  });

  it("the question closes itself when the room disappears", () => {
    const t = setup({ playerId: "p1" });
    t.join(lobbySnapshot());
    t.controller.leave();
    t.session.leaveRoom();
    expect(t.state().leaveConfirmOpen).toBe(false);
  });
});

describe("room view controller: playing", () => {
  it("skip sends SKIP_SELF for the current round with reason OTHER, only while unconfirmed", () => {
    const t = setup({ playerId: "p3" });
    const server = t.join(playingSnapshot(4, 4));
    t.controller.skip();
    expect(t.sent()).toEqual([{ type: "SKIP_SELF", request_id: "uuid-1", round_index: 3, reason: "OTHER" }]);

    const confirmed = playingSnapshot(4, 4);
    confirmed.current_round!.confirmed.push({ ...confirmation(3, "p3", 0), status: "SKIPPED", metric_value: null, reason: "OTHER" });
    server.update(confirmed);
    t.controller.skip();
    expect(t.sent()).toHaveLength(1);
  });

  it("remake reaches the server only once the match's result is announced", () => {
    const t = setup({ playerId: "p1" });
    const server = t.join(lobbySnapshot({ room_state: "RESULT", result_ready: false }));
    t.controller.remake();
    expect(t.sent()).toEqual([]);
    server.update(lobbySnapshot({ room_state: "RESULT", result_ready: true }));
    t.controller.remake();
    expect(t.sent()).toEqual([{ type: "RETURN_TO_LOBBY", request_id: "uuid-1" }]);
  });

  it("force finalize reaches the server from 295 s of play on, for the host only", () => {
    const long = playingSnapshot(2, 1);
    long.current_round!.soft_ttl_seconds = 600;
    const host = setup({ playerId: "p1", now: T0 + 294_500 });
    host.join(long);
    host.controller.forceFinalize();
    expect(host.sent()).toEqual([]);
    host.clock.advance(500);
    expect(host.state().model?.canForceFinalize).toBe(true);
    host.controller.forceFinalize();
    expect(host.sent()).toEqual([{ type: "FORCE_ADVANCE", request_id: "uuid-1" }]);

    const guest = setup({ playerId: "p2", now: T0 + 400_000 });
    guest.join(long);
    guest.controller.forceFinalize();
    expect(guest.sent()).toEqual([]);
  });

  it("ticks on the round's whole seconds and restarts the clock when the room's timing changes", () => {
    const t = setup({ playerId: "p2", now: T0 + 10_250 });
    const server = t.join(playingSnapshot(2, 2));
    const countdown = () => t.state().model?.arena?.playing?.timeline.countdownSeconds;
    expect(countdown()).toBe(35);
    expect(t.clock.pendingCount).toBe(1);
    t.clock.advance(749);
    expect(countdown()).toBe(35);
    t.clock.advance(1);
    expect(countdown()).toBe(34);
    t.clock.advance(1000);
    expect(countdown()).toBe(33);

    // Same timing: the running clock stays. A new round start: it restarts, aligned to the new start.
    const requested = t.clock.requested.length;
    server.update(playingSnapshot(2, 2));
    expect(t.clock.requested.length).toBe(requested);
    const next = playingSnapshot(2, 2);
    next.current_round!.round_started_at = new Date(T0 + 12_100).toISOString();
    server.update(next);
    expect(t.clock.requested.at(-1)).toBe(100);
    expect(t.clock.pendingCount).toBe(1);
  });

  it("looks up the rounds' charts, asking the new server when the base URL changes mid-way", async () => {
    const t = setup({ playerId: "p2" });
    t.join(playingSnapshot(2, 2));
    const first = t.charts.calls.slice();
    expect(first.map((call) => [call.baseUrl, call.query.keyword])).toEqual([
      [BASE, "song 1"],
      [BASE, "song 0"],
      [BASE, "song 0"],
      [BASE, "song 1"],
    ]);
    const other = "http://10.0.0.2:8787";
    t.settings.setState((state) => ({ saved: { ...state.saved, apiBaseUrl: other } }));
    const again = t.charts.calls.slice(first.length);
    expect(again.map((call) => [call.baseUrl, call.query.keyword])).toEqual([
      [other, "song 1"],
      [other, "song 0"],
      [other, "song 0"],
      [other, "song 1"],
    ]);

    const full = (keyword: string) => ({ charts: [chart(`Full ${keyword}`, { title_search_key: keyword })], next_cursor: null });
    for (const call of first) await call.answer(full(call.query.keyword!));
    expect(t.state().model?.arena?.playing?.song?.title).toBe("Song 1");
    for (const call of again) await call.answer(full(call.query.keyword!));
    expect(t.state().model?.arena?.playing?.song?.title).toBe("Full song 1");
  });
});

describe("room view controller: picking", () => {
  it("choosing a chart submits it; its acceptance shows the cut-in for three seconds and closes the dialog", async () => {
    const t = setup({ playerId: "p2" });
    const server = t.join(lobbySnapshot({ room_state: "PICKING" }));
    expect(t.state().search.open).toBe(true);
    const searchCall = t.charts.calls.find((call) => call.query.keyword === undefined && call.query.limit === 10)!;
    await searchCall.answer({ charts: [chart("Alpha"), chart("Beta")], next_cursor: null });
    expect(t.state().search.songs.map((song) => song.title)).toEqual(["Alpha", "Beta"]);

    t.controller.choose("SP::ANOTHER::beta");
    expect(t.sent()).toEqual([{ type: "PICK_SUBMIT", request_id: "uuid-1", pick_chart_key: "SP::ANOTHER::beta" }]);

    t.clock.advance(400);
    server.update(lobbySnapshot({ room_state: "PICKING", picks: [{ player_id: "p2", pick_chart_key: "SP::ANOTHER::beta", accepted_at: "" }] }));
    expect(t.state().search.open).toBe(false);
    expect(t.state().cutIn).toEqual({ title: "Beta", artist: "Beta artist", level: "12", startedAtMs: T0 + 400 });
    expect(t.state().model?.arena?.slots[1]?.pick?.title).toBe("Beta");

    t.clock.advance(2999);
    expect(t.state().cutIn).not.toBeNull();
    t.clock.advance(1);
    expect(t.state().cutIn).toBeNull();
  });

  it("BPL: the guest's dialog stays shut during the host's turn and opens on its own", () => {
    const duel = (picks: string[]) =>
      lobbySnapshot({
        room_state: "PICKING",
        settings: { ...lobbySnapshot().settings, mode: "BPL", max_players: 2 },
        picks: picks.map((id) => ({ player_id: id, pick_chart_key: "SP::ANOTHER::alpha", accepted_at: "" })),
      });
    const t = setup({ playerId: "p2" });
    const server = t.join(duel([]));
    expect(t.state().search.open).toBe(false);
    expect(t.state().model?.bpl?.waitingForRival).toBe(true);
    t.controller.choose("SP::ANOTHER::alpha");
    expect(t.sent()).toEqual([]);
    server.update(duel(["p1"]));
    expect(t.state().search.open).toBe(true);
    expect(t.state().model?.bpl?.waitingForRival).toBe(false);
  });

  it("typing searches once the field rests; a new room clears the cut-in", async () => {
    const t = setup({ playerId: "p2" });
    t.join(lobbySnapshot({ room_state: "PICKING" }));
    t.controller.setSearchText("star");
    t.clock.advance(KEYWORD_IDLE_MS);
    expect(t.state().search.searchText).toBe("star");
    expect(t.charts.keywords().at(-1)).toBe("star");

    await t.charts.calls.at(-1)!.answer({ charts: [chart("Star")], next_cursor: null });
    t.controller.choose("SP::ANOTHER::star");
    t.socket().update(lobbySnapshot({ room_state: "PICKING", picks: [{ player_id: "p2", pick_chart_key: "SP::ANOTHER::star", accepted_at: "" }] }));
    expect(t.state().cutIn?.title).toBe("Star");
    t.join(lobbySnapshot({ room_id: "room-2" }));
    expect(t.state().cutIn).toBeNull();
  });
});

describe("room view controller: copy and life", () => {
  it("copies non-empty text when the clipboard allows", async () => {
    const t = setup();
    expect(await t.controller.copy("room-1")).toBe(true);
    expect(await t.controller.copy("")).toBe(false);
    expect(t.copied).toEqual(["room-1"]);
    expect(await setup({ writeClipboard: null }).controller.copy("room-1")).toBe(false);
    expect(await setup({ writeClipboard: () => Promise.reject(new Error("denied")) }).controller.copy("room-1")).toBe(false);
  });

  it("stop clears every timer and subscription; start picks up again", async () => {
    const t = setup({ playerId: "p2" });
    const server = t.join(lobbySnapshot({ room_state: "PICKING" }));
    t.controller.setSearchText("a");
    await t.charts.calls[t.charts.calls.length - 1]!.answer({ charts: [chart("Alpha")], next_cursor: null });
    t.controller.choose("SP::ANOTHER::alpha");
    server.update(lobbySnapshot({ room_state: "PICKING", picks: [{ player_id: "p2", pick_chart_key: "SP::ANOTHER::alpha", accepted_at: "" }] }));
    expect(t.clock.pendingCount).toBeGreaterThanOrEqual(3); // clock, keyword, cut-in

    t.controller.stop();
    expect(t.clock.pendingCount).toBe(0);
    const published = t.state();
    server.update(lobbySnapshot({ room_state: "PLAYING" }));
    await settle();
    expect(t.state()).toBe(published);

    t.controller.start();
    expect(t.state().model?.room.room_state).toBe("PLAYING");
    expect(t.clock.pendingCount).toBe(1);
  });
});
