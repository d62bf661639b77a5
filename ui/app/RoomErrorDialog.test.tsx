import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { lobbySnapshot, playingSnapshot } from "../arena/testSnapshots";
import { formatShortDate } from "../base/shortDate";
import { archiveHarness, type ArchiveHarness } from "../persistence/roomResultsTestKit";
import { RoomErrorDialog } from "./RoomErrorDialog";

const LOST = {
  title: "Room state lost",
  description: "The room could not be recovered.",
  code: "ROOM_STATE_LOST",
  blocking: true,
};
const FILE = "/home/p/.local/share/com.corvana.arena.client/room-results/2026-12-15T10-00-00-000Z-room-1.json";

beforeEach(() => {
  localStorage.clear();
});

function showDialog(h: ArchiveHarness) {
  render(<RoomErrorDialog record={LOST} archive={h.status.getState()} onClose={() => {}} />);
  return within(screen.getByRole("region", { name: "Latest local result archive" }));
}

function enterRoom(h: ArchiveHarness) {
  h.archive.start();
  h.change((state) => ({ ...state, snapshot: lobbySnapshot() }));
  h.change((state) => ({ ...state, snapshot: playingSnapshot(2, 1) }));
}

describe("the lost-state dialog's archive box after real saves", () => {
  it("shows the file the backend wrote and the entries saved", async () => {
    const h = archiveHarness();
    enterRoom(h);
    await h.saver.called(1);
    h.saver.calls[0]!.resolve({ filePath: "/earlier.json" });
    await h.saver.called(2);
    h.saver.calls[1]!.resolve({ filePath: FILE });
    await h.archive.whenIdle();
    const box = showDialog(h);
    for (const line of ["READY", "Saved as a local JSON file.", "Entries saved: 2", FILE]) {
      expect(box.getByText(line)).toBeTruthy();
    }
    expect(box.getByText(`Last saved: ${formatShortDate(h.archive.cachedDocument("room-1")!.updated_at)}`)).toBeTruthy();
  });

  it("shows the storage key outside the desktop app", async () => {
    const h = archiveHarness({ desktop: false, instanceId: "B" });
    enterRoom(h);
    await h.archive.whenIdle();
    const box = showDialog(h);
    for (const line of ["READY", "Saved in the app's local storage.", "Entries saved: 2", "corvana.client.room-results.v1:room-1"]) {
      expect(box.getByText(line)).toBeTruthy();
    }
  });

  it("shows the failure status and keeps the last saved file when the latest save failed", async () => {
    const h = archiveHarness();
    enterRoom(h);
    await h.saver.called(1);
    h.saver.calls[0]!.resolve({ filePath: FILE });
    await h.saver.called(2);
    h.saver.calls[1]!.reject(new Error("Failed to write temp result file: disk full"));
    await h.archive.whenIdle();
    const box = showDialog(h);
    for (const line of ["ERROR", "Saved as a local JSON file.", "Entries saved: 2", FILE]) {
      expect(box.getByText(line)).toBeTruthy();
    }
  });
});
