import { describe, expect, it } from "vitest";
import type { ConnectionStatus } from "../arena/roomSessionState";
import { ruledView, type ViewId } from "./viewRules";

describe("ruledView", () => {
  const cases: Array<[ViewId, boolean, ConnectionStatus, ViewId]> = [
    // A snapshot pulls every view into the room.
    ["lobby", true, "CONNECTED", "room"],
    ["settings", true, "CONNECTED", "room"],
    ["stats", true, "JOINING", "room"],
    ["room", true, "CONNECTED", "room"],
    // Without a snapshot only a disconnected session leaves the room view.
    ["room", false, "DISCONNECTED", "lobby"],
    ["room", false, "ERROR", "room"],
    ["room", false, "CONNECTING", "room"],
    ["room", false, "CLOSED", "room"],
    // Other views are left alone without a room.
    ["settings", false, "DISCONNECTED", "settings"],
    ["stats", false, "ERROR", "stats"],
  ];
  it.each(cases)("%s with snapshot=%s and %s shows %s", (view, hasSnapshot, status, expected) => {
    expect(ruledView(view, hasSnapshot, status)).toBe(expected);
  });
});
