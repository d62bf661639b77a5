import { describe, expect, it } from "vitest";
import type { RoomPlayer, RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, player } from "../testSnapshots";
import { localIsHost, resolveSelfId, slotMembers, sortMembers } from "./players";
import { primaryControl, primaryIntent, startConditionsMet } from "./readiness";

function named(id: string, name: string, overrides: Partial<RoomPlayer> = {}): RoomPlayer {
  return { ...player(id), display_name: name, ...overrides };
}

const ready = (id: string) => ({ ...player(id), ready: true });

describe("self, host and slots", () => {
  it("the session's player id wins over the saved one", () => {
    expect(resolveSelfId("p2", "saved")).toBe("p2");
    expect(resolveSelfId(null, "saved")).toBe("saved");
  });

  it("the local player is host by the room's host id or by its own role", () => {
    const room = lobbySnapshot({ host_player_id: "p9", players: [player("p1", "HOST"), player("p2")] });
    expect(localIsHost(room, "p9")).toBe(true);
    expect(localIsHost(room, "p1")).toBe(true);
    expect(localIsHost(room, "p2")).toBe(false);
  });

  it("sorts the host first, then names in the server's order: letters without regard to case, others after", () => {
    const room = lobbySnapshot({
      host_player_id: "h",
      players: [named("z", "zed"), named("e", "émile"), named("h", "YOU"), named("a", "Alpha"), named("b", "bob")],
    });
    expect(sortMembers(room).map((member) => member.display_name)).toEqual(["YOU", "Alpha", "bob", "zed", "émile"]);
  });

  it("ARENA has four slots, BPL two; the host always shows ready, an empty slot is empty", () => {
    const room = lobbySnapshot({ players: [player("p2"), { ...player("p1", "HOST"), ready: false }] });
    const arena = slotMembers(room, "p2");
    expect(arena.map((member) => member && [member.playerId, member.isHost, member.isSelf, member.ready])).toEqual([
      ["p1", true, false, true],
      ["p2", false, true, false],
      null,
      null,
    ]);
    const bpl = slotMembers({ ...room, settings: { ...room.settings, mode: "BPL", max_players: 2 } }, "p2");
    expect(bpl.map((member) => member?.playerId ?? null)).toEqual(["p1", "p2"]);
  });
});

describe("start conditions", () => {
  const base = lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] });
  const timers = base.timers;
  const bpl = { ...base.settings, mode: "BPL" as const, max_players: 2 };
  it.each<[string, Partial<RoomStateSnapshot>, boolean]>([
    ["two members, guest ready", {}, true],
    ["host alone", { players: [player("p1", "HOST")] }, false],
    ["a guest not ready", { players: [player("p1", "HOST"), ready("p2"), player("p3")] }, false],
    ["BPL with two", { settings: bpl }, true],
    ["BPL with three", { settings: bpl, players: [player("p1", "HOST"), ready("p2"), ready("p3")] }, false],
    ["a picking deadline of the last match", { timers: { ...timers, picking_deadline: "2026-12-15T12:00:00.000Z" } }, false],
    ["a match deadline of the last match", { timers: { ...timers, match_deadline: "2026-12-15T12:00:00.000Z" } }, false],
    ["a result deadline of the last match", { timers: { ...timers, result_deadline: "2026-12-15T12:00:00.000Z" } }, false],
    ["a ready-check deadline (the lobby's own)", { timers: { ...timers, ready_check_deadline: "2026-12-15T12:00:00.000Z" } }, true],
    ["results of the last match", { result_ready: true }, false],
    ["picks of the last match", { picks: [{ player_id: "p1", pick_chart_key: "SP::ANOTHER::x", accepted_at: "" }] }, false],
    ["not in the lobby", { room_state: "PICKING" }, false],
  ])("%s -> %s", (_name, overrides, expected) => {
    expect(startConditionsMet({ ...base, ...overrides })).toBe(expected);
  });
});

describe("primary control", () => {
  const timerLeft = lobbySnapshot({
    players: [player("p1", "HOST"), ready("p2")],
    timers: { ready_check_deadline: null, picking_deadline: null, match_deadline: null, result_deadline: "2026-12-15T12:00:00.000Z" },
  });
  it.each<[string, RoomStateSnapshot, string, ReturnType<typeof primaryIntent>]>([
    ["host with a ready guest starts", lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }), "p1", { kind: "START_MATCH" }],
    ["host while a previous timer is set", timerLeft, "p1", null],
    ["guest not ready readies", lobbySnapshot(), "p2", { kind: "READY_SET", ready: true }],
    ["guest ready cancels", lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }), "p2", { kind: "READY_SET", ready: false }],
    ["guest without a self entry readies", lobbySnapshot(), "ghost", { kind: "READY_SET", ready: true }],
    ["nobody outside the lobby", lobbySnapshot({ room_state: "PICKING" }), "p2", null],
  ])("%s", (_name, room, selfId, intent) => {
    expect(primaryIntent(primaryControl(room, selfId))).toEqual(intent);
  });
});
