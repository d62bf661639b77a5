import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { RoomSessionStore } from "../arena/roomSessionStore";
import { lobbySnapshot, playingSnapshot, resultSummary } from "../arena/testSnapshots";
import { ArchiveStatusStore, type ArchiveStatus } from "./archiveStatus";
import {
  createArchiveFallbackStorage,
  RoomResultsArchive,
  SAVE_FAILED_TEXT,
  STORAGE_UNAVAILABLE_TEXT,
  UNREADABLE_FILE_TEXT,
} from "./roomResultsArchive";
import { roomResultsKey, type RoomResultsDocument } from "./roomResultsDocument";
import { archiveHarness, iso, START_MS, wholeMatch, type ArchiveHarness } from "./roomResultsTestKit";

const DOCUMENT_KEYS = ["schema_version", "room_id", "created_at", "updated_at", "latest_snapshot", "result_ready", "entries"];
const ENTRY_KEYS = ["saved_at", "room_state_snapshot", "result_ready"];

beforeEach(() => {
  localStorage.clear();
});

function setRoom(h: ArchiveHarness, snapshot: RoomStateSnapshot | null, resultReady: ResultSummary | null = null) {
  h.change((state) => ({ ...state, snapshot, resultReady }));
}

function statusTrail(status: ArchiveStatusStore): Array<Partial<ArchiveStatus>> {
  const trail: Array<Partial<ArchiveStatus>> = [];
  status.subscribe(({ status: s, saveCount, lastError, filePath, lastSavedAt }) =>
    trail.push({ status: s, saveCount, lastError, filePath, lastSavedAt }),
  );
  return trail;
}

describe("recording", () => {
  it("records a whole match into one document, one entry per distinct state", async () => {
    const h = archiveHarness();
    const { steps, recorded } = wholeMatch();
    h.archive.start();
    for (const step of steps) h.change(step);
    for (let i = 0; i < recorded.length; i += 1) {
      await h.saver.called(i + 1);
      h.saver.calls[i]!.resolve({ filePath: `/data/room-results/save-${i}.json` });
    }
    await h.archive.whenIdle();

    expect(h.saver.calls).toHaveLength(recorded.length);
    expect(h.saver.overlapping).toBe(0);
    // Each save carries the whole document so far.
    expect(h.saver.calls.map((_, i) => h.saver.requestDocument(i).entries.length)).toEqual([1, 2, 3, 4, 5, 6, 7]);

    const last = h.saver.calls.at(-1)!.request;
    const document = JSON.parse(last.jsonText) as RoomResultsDocument;
    expect(last.jsonText).toBe(JSON.stringify(document, null, 2));
    expect(Object.keys(document)).toEqual(DOCUMENT_KEYS);
    for (const entry of document.entries) expect(Object.keys(entry)).toEqual(ENTRY_KEYS);
    expect(last).toMatchObject({ roomId: "room-1", createdAt: "2026-12-15T10:00:00.000Z" });

    // Steps 2, 5, 6, 9, 10, 11 and 13 change the snapshot or the summary; the clock moves a
    // second per step.
    const savedAt = [2, 5, 6, 9, 10, 11, 13].map((step) => iso(START_MS + step * 1000));
    expect(document.entries.map((entry) => entry.saved_at)).toEqual(savedAt);
    expect(document.entries.map((entry) => entry.room_state_snapshot)).toEqual(recorded.map((r) => r.snapshot));
    expect(document.entries.map((entry) => entry.result_ready)).toEqual(recorded.map((r) => r.summary));
    expect(document).toMatchObject({
      schema_version: 1,
      room_id: "room-1",
      created_at: "2026-12-15T10:00:00.000Z",
      updated_at: savedAt.at(-1),
      latest_snapshot: recorded.at(-1)!.snapshot,
      result_ready: resultSummary(),
    });
    expect(h.archive.cachedDocument("room-1")).toEqual(document);
    expect(h.status.getState()).toMatchObject({
      status: "READY",
      storage: "file",
      roomId: "room-1",
      filePath: "/data/room-results/save-6.json",
      storageKey: null,
      lastSavedAt: savedAt.at(-1),
      saveCount: 7,
      lastError: null,
      latestArchive: document,
    });
  });

  const ready = lobbySnapshot({ settings: { ...lobbySnapshot().settings, room_comment: "ready" } });
  const otherRoom = lobbySnapshot({ room_id: "room-2" });
  it.each([
    {
      name: "a change of the connection status alone",
      run: (h: ArchiveHarness) => {
        setRoom(h, lobbySnapshot());
        h.change((state) => ({ ...state, connectionStatus: "ERROR", connectionDetail: "socket hiccup" }));
      },
      counts: { "room-1": 1 },
    },
    {
      name: "the same snapshot again as a new object",
      run: (h: ArchiveHarness) => {
        setRoom(h, lobbySnapshot());
        setRoom(h, lobbySnapshot());
      },
      counts: { "room-1": 1 },
    },
    {
      name: "a new result summary with the same snapshot",
      run: (h: ArchiveHarness) => {
        setRoom(h, lobbySnapshot({ result_ready: true }));
        setRoom(h, lobbySnapshot({ result_ready: true }), resultSummary());
      },
      counts: { "room-1": 2 },
    },
    {
      name: "leaving and rejoining the room with the state it had",
      run: (h: ArchiveHarness) => {
        setRoom(h, lobbySnapshot());
        setRoom(h, ready);
        setRoom(h, null);
        setRoom(h, ready);
      },
      counts: { "room-1": 3 },
    },
    {
      name: "another room in between",
      run: (h: ArchiveHarness) => {
        setRoom(h, lobbySnapshot());
        setRoom(h, otherRoom);
        setRoom(h, lobbySnapshot());
      },
      counts: { "room-1": 2, "room-2": 1 },
    },
  ])("entries per room after $name", async ({ run, counts }) => {
    const h = archiveHarness({ desktop: false });
    h.archive.start();
    run(h);
    await h.archive.whenIdle();
    for (const [roomId, count] of Object.entries(counts)) {
      expect(h.archive.cachedDocument(roomId)?.entries).toHaveLength(count);
      const stored = JSON.parse(localStorage.getItem(roomResultsKey(roomId)) ?? "null") as RoomResultsDocument;
      expect(stored).toEqual(h.archive.cachedDocument(roomId));
    }
  });

  it.each([
    { name: "the snapshot's own time", earlier: "2026-12-15T09:00:00.000Z", own: "2026-12-15T10:00:00.000Z", expected: "2026-12-15T10:00:00.000Z" },
    { name: "the earlier document's time when the snapshot has none", earlier: "2026-12-15T09:00:00.000Z", own: "", expected: "2026-12-15T09:00:00.000Z" },
    { name: "null when neither has one", earlier: "", own: "", expected: null },
  ])("created_at is $name", async ({ earlier, own, expected }) => {
    const h = archiveHarness();
    h.archive.start();
    setRoom(h, lobbySnapshot({ created_at: earlier }));
    setRoom(h, lobbySnapshot({ created_at: own, room_comment: "later" } as Partial<RoomStateSnapshot>));
    await h.saver.called(1);
    h.saver.calls[0]!.resolve({ filePath: "/first.json" });
    await h.saver.called(2);
    h.saver.calls[1]!.resolve({ filePath: "/second.json" });
    await h.archive.whenIdle();
    const request = h.saver.calls[1]!.request;
    expect(h.saver.requestDocument(1).created_at).toBe(expected);
    // The backend names the file "unspecified-…" when it is given no creation time.
    if (expected === null) expect("createdAt" in request).toBe(false);
    else expect(request.createdAt).toBe(expected);
  });

  it("subscribes once however often it is started, and records nothing while stopped", async () => {
    const h = archiveHarness({ desktop: false });
    setRoom(h, lobbySnapshot());
    h.archive.start();
    h.archive.start();
    // Started with a room held: that state is recorded at once.
    expect(h.archive.cachedDocument("room-1")?.entries).toHaveLength(1);
    setRoom(h, playingSnapshot(2, 1));
    expect(h.archive.cachedDocument("room-1")?.entries).toHaveLength(2);

    h.archive.stop();
    h.archive.stop();
    setRoom(h, playingSnapshot(2, 2));
    expect(h.archive.cachedDocument("room-1")?.entries).toHaveLength(2);

    // Started again, it records the state it missed.
    h.archive.start();
    expect(h.archive.cachedDocument("room-1")?.entries.map((e) => e.room_state_snapshot)).toEqual([
      lobbySnapshot(),
      playingSnapshot(2, 1),
      playingSnapshot(2, 2),
    ]);
    await h.archive.whenIdle();
    expect(JSON.parse(localStorage.getItem(roomResultsKey("room-1"))!)).toEqual(h.archive.cachedDocument("room-1"));
  });
});

describe("a room continued after a restart", () => {
  it("continues the file written before instead of replacing it with fewer entries", async () => {
    const first = archiveHarness();
    first.archive.start();
    setRoom(first, lobbySnapshot());
    setRoom(first, playingSnapshot(2, 1));
    for (let i = 0; i < 2; i += 1) {
      await first.saver.called(i + 1);
      first.saver.calls[i]!.resolve({ filePath: "/data/room-results/room-1.json" });
    }
    await first.archive.whenIdle();
    const onDisk = first.saver.calls[1]!.request.jsonText;

    // The app is killed and started again; it rejoins the same room, whose states come in at once.
    const second = archiveHarness({ files: new Map([["room-1", onDisk]]) });
    second.clock.ms += 60_000;
    second.archive.start();
    setRoom(second, playingSnapshot(2, 2));
    setRoom(second, playingSnapshot(3, 1));
    for (let i = 0; i < 2; i += 1) {
      await second.saver.called(i + 1);
      second.saver.calls[i]!.resolve({ filePath: "/data/room-results/room-1.json" });
    }
    await second.archive.whenIdle();

    const saved = [0, 1].map((i) => (second.saver.requestDocument(i).entries as Array<{ room_state_snapshot: unknown }>).map((entry) => entry.room_state_snapshot));
    expect(saved).toEqual([
      [lobbySnapshot(), playingSnapshot(2, 1), playingSnapshot(2, 2)],
      [lobbySnapshot(), playingSnapshot(2, 1), playingSnapshot(2, 2), playingSnapshot(3, 1)],
    ]);
    expect(second.archive.cachedDocument("room-1")).toEqual(second.saver.requestDocument(1));
    expect(second.status.getState()).toMatchObject({ status: "READY", saveCount: 4 });
  });

  it("leaves a file it cannot read back as it is and says so", async () => {
    const h = archiveHarness({ files: new Map([["room-1", "{ half a docu"]]) });
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.archive.whenIdle();
    expect(h.saver.calls).toEqual([]);
    expect(h.status.getState()).toMatchObject({ status: "ERROR", lastError: UNREADABLE_FILE_TEXT });
  });
});

describe("save chain", () => {
  it("runs saves one at a time in order; a failing save is reported and the next one still runs", async () => {
    const h = archiveHarness();
    const trail = statusTrail(h.status);
    h.archive.start();
    setRoom(h, lobbySnapshot());
    setRoom(h, playingSnapshot(2, 1));
    setRoom(h, playingSnapshot(2, 2));
    const savedAt = [1, 2, 3].map((n) => iso(START_MS + n * 1000));

    await h.saver.called(1);
    expect(h.status.getState()).toMatchObject({ status: "SAVING", roomId: "room-1", saveCount: 1 });
    h.saver.calls[0]!.resolve({ filePath: "/data/room-results/a.json" });
    await h.saver.called(2);
    h.saver.calls[1]!.reject(new Error("Failed to write temp result file: disk full"));
    await h.saver.called(3);
    h.saver.calls[2]!.resolve({ filePath: "/data/room-results/c.json" });
    await h.archive.whenIdle();

    expect(h.saver.overlapping).toBe(0);
    expect(h.saver.calls.map((_, i) => h.saver.requestDocument(i).entries.length)).toEqual([1, 2, 3]);
    // The failed document's entry is not lost: the next save carries it.
    expect(h.saver.requestDocument(2).entries).toHaveLength(3);
    expect(trail).toEqual([
      { status: "SAVING", saveCount: 1, lastError: null, filePath: null, lastSavedAt: null },
      { status: "READY", saveCount: 1, lastError: null, filePath: "/data/room-results/a.json", lastSavedAt: savedAt[0] },
      { status: "SAVING", saveCount: 2, lastError: null, filePath: "/data/room-results/a.json", lastSavedAt: savedAt[0] },
      {
        status: "ERROR",
        saveCount: 2,
        lastError: "Failed to write temp result file: disk full",
        filePath: "/data/room-results/a.json",
        lastSavedAt: savedAt[0],
      },
      { status: "SAVING", saveCount: 3, lastError: null, filePath: "/data/room-results/a.json", lastSavedAt: savedAt[0] },
      { status: "READY", saveCount: 3, lastError: null, filePath: "/data/room-results/c.json", lastSavedAt: savedAt[2] },
    ]);
    expect(h.session.log.getState().eventLog).toContain("Local result save failed: Failed to write temp result file: disk full");
  });

  it("stays in ERROR after a failed last save and saves the whole document with the next change", async () => {
    const h = archiveHarness();
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.saver.called(1);
    h.saver.calls[0]!.reject(new Error("Failed to create result directory: read-only"));
    await h.archive.whenIdle();
    const failed = h.archive.cachedDocument("room-1");
    expect(h.status.getState()).toMatchObject({
      status: "ERROR",
      storage: "none",
      roomId: "room-1",
      lastError: "Failed to create result directory: read-only",
      saveCount: 1,
      latestArchive: failed,
    });

    setRoom(h, playingSnapshot(2, 1));
    await h.saver.called(2);
    h.saver.calls[1]!.resolve({ filePath: "/r.json" });
    await h.archive.whenIdle();
    expect(h.saver.requestDocument(1).entries).toEqual([...failed!.entries, expect.objectContaining({ room_state_snapshot: playingSnapshot(2, 1) })]);
    expect(h.status.getState()).toMatchObject({ status: "READY", saveCount: 2, lastError: null, filePath: "/r.json" });
  });

  it.each([
    { name: "an error's message", reason: new Error("Failed to finalize result file: busy"), message: "Failed to finalize result file: busy" },
    { name: "a plain text", reason: "backend gone", message: "backend gone" },
    { name: "an object with a message", reason: { message: "from the shell" }, message: "from the shell" },
    { name: "an error without a message", reason: new Error(""), message: SAVE_FAILED_TEXT },
    { name: "nothing at all", reason: undefined, message: SAVE_FAILED_TEXT },
  ])("a failure carrying $name is reported as its text", async ({ reason, message }) => {
    const h = archiveHarness();
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.saver.called(1);
    h.saver.calls[0]!.reject(reason);
    await h.archive.whenIdle();
    expect(h.status.getState()).toMatchObject({ status: "ERROR", lastError: message });
    expect(h.session.log.getState().eventLog[0]).toBe(`Local result save failed: ${message}`);
  });

  it("treats a save function that throws at once like a rejected save", async () => {
    const session = new RoomSessionStore();
    const status = new ArchiveStatusStore();
    const archive = new RoomResultsArchive({
      session,
      status,
      storage: createArchiveFallbackStorage(null),
      saveResultFile: () => {
        throw new Error("could not post the command");
      },
      readResultFile: () => Promise.resolve(null),
      isDesktopShell: () => true,
      now: () => START_MS,
    });
    archive.start();
    session.setState((state) => ({ ...state, snapshot: lobbySnapshot() }));
    session.setState((state) => ({ ...state, snapshot: playingSnapshot(2, 1) }));
    await archive.whenIdle();
    expect(status.getState()).toMatchObject({ status: "ERROR", lastError: "could not post the command", saveCount: 2 });
    expect(session.log.getState().eventLog.filter((line) => line.startsWith("Local result save failed: "))).toHaveLength(2);
  });

  it("keeps saving after a status listener throws, without reporting the written save as failed", async () => {
    const h = archiveHarness({ desktop: false });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    let thrown = false;
    h.status.subscribe((state) => {
      if (state.status === "READY" && !thrown) {
        thrown = true;
        throw new Error("listener fault");
      }
    });
    h.archive.start();
    setRoom(h, lobbySnapshot());
    setRoom(h, playingSnapshot(2, 1));
    await h.archive.whenIdle();
    expect(logged).toHaveBeenCalledTimes(1);
    logged.mockRestore();
    expect(thrown).toBe(true);
    expect(h.status.getState()).toMatchObject({ status: "READY", saveCount: 2, lastError: null });
    expect(h.session.log.getState().eventLog.some((line) => line.startsWith("Local result save failed"))).toBe(false);
  });
});

describe("where saves go", () => {
  it("reports the backend's file path and writes nothing to the page storage", async () => {
    const h = archiveHarness({ instanceId: "A" });
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.saver.called(1);
    h.saver.calls[0]!.resolve({ filePath: "/home/p/.local/share/com.corvana.arena.client/room-results/2026-12-15T10-00-00-000Z-room-1.json" });
    await h.archive.whenIdle();
    const document = h.archive.cachedDocument("room-1");
    expect(h.status.getState()).toEqual({
      status: "READY",
      storage: "file",
      roomId: "room-1",
      filePath: "/home/p/.local/share/com.corvana.arena.client/room-results/2026-12-15T10-00-00-000Z-room-1.json",
      storageKey: null,
      lastSavedAt: document!.updated_at,
      saveCount: 1,
      lastError: null,
      latestArchive: document,
    });
    expect(localStorage.length).toBe(0);
  });

  it("outside the desktop app stores the document under the room's key for its instance, and a restart appends to it", async () => {
    const first = archiveHarness({ desktop: false, instanceId: "B" });
    first.archive.start();
    setRoom(first, lobbySnapshot());
    await first.archive.whenIdle();

    const scoped = "corvana.client.room-results.v1:room-1:instance:B";
    expect(localStorage.getItem(scoped)).toBe(JSON.stringify(first.archive.cachedDocument("room-1"), null, 2));
    expect(localStorage.getItem("corvana.client.room-results.v1:room-1")).toBeNull();
    expect(first.status.getState()).toMatchObject({
      status: "READY",
      storage: "storage",
      filePath: null,
      storageKey: "corvana.client.room-results.v1:room-1",
      saveCount: 1,
    });
    first.archive.stop();

    // A new process of the same instance continues the stored document; another instance starts
    // its own.
    const restarted = archiveHarness({ desktop: false, instanceId: "B" });
    restarted.archive.start();
    setRoom(restarted, lobbySnapshot({ created_at: "" }));
    const other = archiveHarness({ desktop: false, instanceId: "C" });
    other.archive.start();
    setRoom(other, lobbySnapshot());
    await Promise.all([restarted.archive.whenIdle(), other.archive.whenIdle()]);

    const continued = JSON.parse(localStorage.getItem(scoped)!) as RoomResultsDocument;
    expect(continued.entries).toHaveLength(2);
    expect(continued.created_at).toBe("2026-12-15T10:00:00.000Z");
    expect(restarted.status.getState().saveCount).toBe(2);
    expect(JSON.parse(localStorage.getItem("corvana.client.room-results.v1:room-1:instance:C")!).entries).toHaveLength(1);
  });

  it("ignores a stored value that is not a document of the room", async () => {
    localStorage.setItem(roomResultsKey("room-1"), JSON.stringify({ room_id: "room-9", entries: [] }));
    const h = archiveHarness({ desktop: false });
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.archive.whenIdle();
    expect(h.archive.cachedDocument("room-1")?.entries).toHaveLength(1);
  });

  it("uses the page storage by default when the desktop app's backend is not there", async () => {
    const session = new RoomSessionStore();
    const status = new ArchiveStatusStore();
    const archive = new RoomResultsArchive({ session, status, storage: createArchiveFallbackStorage(null) });
    archive.start();
    session.setState((state) => ({ ...state, snapshot: lobbySnapshot() }));
    await archive.whenIdle();
    expect(status.getState()).toMatchObject({ status: "READY", storage: "storage", storageKey: roomResultsKey("room-1") });
    expect(localStorage.getItem(roomResultsKey("room-1"))).not.toBeNull();
  });

  it.each([
    { name: "there is no page storage", storage: () => null, message: STORAGE_UNAVAILABLE_TEXT },
    {
      name: "the page storage refuses the write",
      storage: () =>
        ({
          getItem: () => null,
          setItem: () => {
            throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
          },
        }) as unknown as Storage,
      message: "The quota has been exceeded.",
    },
  ])("reports an error instead of a save when $name", async ({ storage, message }) => {
    const h = archiveHarness({ desktop: false, storage: createArchiveFallbackStorage(null, storage) });
    h.archive.start();
    setRoom(h, lobbySnapshot());
    await h.archive.whenIdle();
    expect(h.status.getState()).toMatchObject({ status: "ERROR", storage: "none", storageKey: null, lastError: message, saveCount: 1 });
    expect(h.session.log.getState().eventLog[0]).toBe(`Local result save failed: ${message}`);
  });
});
