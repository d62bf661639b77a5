import { describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "./protocol";
import { EVENT_LOG_LIMIT, RoomLogStore } from "./roomLogStore";
import { lobbySnapshot, playingSnapshot } from "./testSnapshots";

function logOf(room: RoomStateSnapshot | null) {
  return new RoomLogStore(() => room);
}

describe("room log", () => {
  it("keeps the newest 12 lines", () => {
    const log = logOf(null);
    for (let i = 1; i <= 13; i += 1) log.note(`line ${i}`);
    expect(log.getState().eventLog).toHaveLength(EVENT_LOG_LIMIT);
    expect(log.getState().eventLog[0]).toBe("line 13");
    expect(log.getState().eventLog.at(-1)).toBe("line 2");
  });

  it("shows one source-unavailable dialog and log line per detail, blocking while playing", () => {
    const log = logOf(playingSnapshot());
    log.reportSourceUnavailable("today_update.xml is missing.");
    log.reportSourceUnavailable("today_update.xml is missing.");
    expect(log.getState()).toEqual({
      eventLog: ["Source unavailable: today_update.xml is missing."],
      errorDialog: {
        title: "Source unavailable",
        description: "today_update.xml is missing. Use TECH skip if this round cannot be auto-submitted.",
        code: "SOURCE_UNAVAILABLE",
        blocking: true,
      },
    });
  });

  it.each([
    ["no room", null],
    ["a closed room", lobbySnapshot({ room_state: "CLOSED" })],
  ])("ignores source reports with %s, and local events without a room", (_name, room) => {
    const log = logOf(room);
    const before = log.getState();
    log.reportSourceUnavailable("gone");
    if (room === null) log.noteLocalEvent("archived");
    expect(log.getState()).toBe(before);
  });

  it("is not blocking outside play, notes local events while a room is held, and clears", () => {
    const log = logOf(lobbySnapshot());
    log.reportSourceUnavailable("gone");
    log.noteLocalEvent("Saved room archive.");
    expect(log.getState().errorDialog).toMatchObject({ description: "gone", blocking: false });
    expect(log.getState().eventLog).toEqual(["Saved room archive.", "Source unavailable: gone"]);
    log.clearError();
    expect(log.getState().errorDialog).toBeNull();
    log.reset();
    expect(log.getState()).toEqual({ eventLog: [], errorDialog: null });
  });
});
