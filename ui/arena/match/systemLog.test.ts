import { describe, expect, it } from "vitest";
import type { RoomPlayer, RoomStateSnapshot } from "../protocol";
import { lobbySnapshot, player } from "../testSnapshots";
import { reduceSystemLog, type SystemLogStep } from "./systemLog";

const ready = (id: string, value = true): RoomPlayer => ({ ...player(id), ready: value });

// Feeds snapshots one after another as the room view sees them and keeps every step's log.
function replay(selfId: string, rooms: Array<RoomStateSnapshot | null>): SystemLogStep[] {
  const steps: SystemLogStep[] = [];
  let step: SystemLogStep = { log: [], counter: 0 };
  let previous: RoomStateSnapshot | null = null;
  for (const room of rooms) {
    step = reduceSystemLog(step.log, previous, room, selfId, step.counter);
    steps.push(step);
    previous = room;
  }
  return steps;
}

const lines = (step: SystemLogStep | undefined) => step?.log.map((entry) => `${entry.id} ${entry.tone === "accent" ? "* " : ""}${entry.text}`);

describe("ARENA system log", () => {
  it("follows a lobby from entering to everybody ready, a departure and a remake", () => {
    const host = player("p1", "HOST");
    const rooms = [
      lobbySnapshot({ players: [host, player("p2")] }),
      lobbySnapshot({ players: [host, player("p2"), player("p3")] }),
      lobbySnapshot({ players: [{ ...host, ready: false }, ready("p2"), player("p3")] }),
      lobbySnapshot({ players: [host, ready("p2"), ready("p3")] }),
      lobbySnapshot({ players: [host, ready("p2")] }),
      lobbySnapshot({ room_state: "PICKING", players: [host, ready("p2")] }),
      lobbySnapshot({ room_state: "PICKING", players: [host, ready("p2")] }),
      lobbySnapshot({ players: [host, player("p2")] }),
    ];
    const steps = replay("p2", rooms);
    expect(lines(steps[0])).toEqual([
      "arena-log-1 System: P1 がルームを作成しました",
      "arena-log-2 * System: 全員の準備完了を待っています...",
      "arena-log-3 System: P2 が入室しました",
    ]);
    // Each later step only appends; the host's own ready flag is never reported.
    const appended = steps.slice(1, 5).map((step, i) => lines(step)!.slice(steps[i]!.log.length));
    expect(appended).toEqual([
      ["arena-log-4 System: P3 が入室しました"],
      ["arena-log-5 System: P2 が準備完了になりました"],
      ["arena-log-6 System: P3 が準備完了になりました", "arena-log-7 * System: 全員が準備完了になりました"],
      ["arena-log-8 System: P3 が退室しました"],
    ]);
    expect(steps[6]!.log).toBe(steps[5]!.log);
    expect(lines(steps[7])).toEqual(["arena-log-9 * System: 全員の準備完了を待っています..."]);
  });

  it("a guest taking back READY is reported", () => {
    const steps = replay("p1", [lobbySnapshot({ players: [player("p1", "HOST"), ready("p2")] }), lobbySnapshot()]);
    expect(lines(steps[1])!.at(-1)).toBe("arena-log-3 System: P2 が準備を解除しました");
  });

  it("the host entering its own room sees no entry line; an unnamed host reads HOST", () => {
    expect(lines(replay("p1", [lobbySnapshot()])[0])).toEqual([
      "arena-log-1 System: P1 がルームを作成しました",
      "arena-log-2 * System: 全員の準備完了を待っています...",
    ]);
    const hostGone = lobbySnapshot({ host_player_id: "gone", players: [player("p2"), player("p3")] });
    expect(lines(replay("p2", [hostGone])[0])![0]).toBe("arena-log-1 System: HOST がルームを作成しました");
  });

  it("starts again for a new room, numbering on", () => {
    const steps = replay("p2", [lobbySnapshot(), lobbySnapshot({ room_id: "room-2" })]);
    expect(lines(steps[1])).toEqual([
      "arena-log-4 System: P1 がルームを作成しました",
      "arena-log-5 * System: 全員の準備完了を待っています...",
      "arena-log-6 System: P2 が入室しました",
    ]);
  });

  it("a room that returns to the lobby with a match still listed keeps its log", () => {
    const leftovers = lobbySnapshot({ picks: [{ player_id: "p1", pick_chart_key: "SP::ANOTHER::x", accepted_at: "" }] });
    const steps = replay("p1", [lobbySnapshot({ room_state: "RESULT" }), leftovers]);
    expect(steps[1]!.log).toEqual(steps[0]!.log);
  });

  it("is empty for a BPL room and without a room", () => {
    const bpl = lobbySnapshot({ settings: { ...lobbySnapshot().settings, mode: "BPL", max_players: 2 } });
    const steps = replay("p2", [lobbySnapshot(), bpl, null]);
    expect(steps.map((step) => step.log.length)).toEqual([3, 0, 0]);
  });
});
