// @vitest-environment node
// Plays captured while the room connection is down, with a real RoomSessionStore on a real
// WebSocket server: the connection is cut on the server's side, the store's reconnect timer is
// fired by hand, and what the server receives after the rejoin is what counts.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RoomStateSnapshot } from "../arena/protocol";
import type { RoomSessionStore, TimerApi } from "../arena/roomSessionStore";
import { lobbySnapshot } from "../arena/testSnapshots";
import { createDocumentStorage, type DocumentStorage } from "../persistence/documentStorage";
import type { ClientStateBackend, DurableDocument } from "../persistence/clientState";
import { HELD_RESULTS_KEY, heldResultsDocument, readHeldResults, type HeldResult } from "./heldResults";
import type { UnresolvedAliasRecord } from "./sourceWatcherBridge";
import {
  BridgeRoomFixture,
  confirmedBy,
  makeBridge,
  NB_FILE,
  NEXT_KEY,
  notebook,
  NOW,
  observation,
  playingRoom,
  ROUND_KEY,
  TS,
} from "./testWatcher";

// The store's reconnect timer, fired when the test says so.
class ManualTimers implements TimerApi {
  private readonly pending = new Map<number, () => void>();
  private next = 1;
  setTimeout(callback: () => void): unknown {
    const id = this.next++;
    this.pending.set(id, callback);
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  get size(): number {
    return this.pending.size;
  }
  fire(): void {
    const callbacks = [...this.pending.values()];
    this.pending.clear();
    for (const callback of callbacks) callback();
  }
}

// Outside the desktop app: the held results go to the page's storage.
const PAGE_ONLY: ClientStateBackend = {
  isDesktopShell: () => false,
  saveClientState: () => Promise.reject(new Error("no backend")),
  readClientState: () => Promise.reject(new Error("no backend")),
};

// The page's storage as the web view keeps it, one text per key.
function memoryStorage(): { storage: DocumentStorage; texts: Map<string, string>; held: DurableDocument } {
  const texts = new Map<string, string>();
  const page = {
    getItem: (key: string) => texts.get(key) ?? null,
    setItem: (key: string, value: string) => void texts.set(key, value),
  } as unknown as Storage;
  const storage = createDocumentStorage(null, () => page);
  return { storage, texts, held: heldResultsDocument(storage, PAGE_ONLY) };
}

const HELD_LINE =
  `Source auto-submit held: the room connection is CONNECTING; ` +
  `SCORE from inf-notebook (${TS}) is sent once it is back.`;
const SENT_LINE = `Auto-submitted SCORE from inf-notebook (${TS}).`;
const dropped = (reason: string) => `Held result dropped (SCORE from inf-notebook (${TS})): ${reason}`;

let fixture: BridgeRoomFixture;
let timers: ManualTimers;
beforeEach(async () => {
  fixture = await BridgeRoomFixture.start();
  timers = new ManualTimers();
});
afterEach(async () => {
  await fixture.close();
});

async function joinRoom(snapshot: RoomStateSnapshot = playingRoom()): Promise<RoomSessionStore> {
  return fixture.joinRoom(snapshot, { timers });
}

// The server's end of the connection goes away (1006 at the client); the store waits to reconnect.
async function dropConnection(store: RoomSessionStore): Promise<void> {
  fixture.server.latest().terminate();
  await fixture.server.waitFor(() => store.getState().connectionStatus === "CONNECTING" && timers.size === 1);
}

// The reconnect timer fires and the server answers the rejoin with `snapshot`.
async function reconnect(store: RoomSessionStore, snapshot: RoomStateSnapshot): Promise<void> {
  fixture.joinSnapshot = snapshot;
  const joins = fixture.server.received.filter((message) => message.type === "ROOM_JOIN").length;
  timers.fire();
  await fixture.server.waitFor(
    () =>
      fixture.server.received.filter((message) => message.type === "ROOM_JOIN").length > joins &&
      store.getState().connectionStatus === "CONNECTED" &&
      JSON.stringify(store.getState().snapshot) === JSON.stringify(snapshot),
  );
}

const storedHeld = (texts: Map<string, string>) => JSON.parse(texts.get(HELD_RESULTS_KEY) ?? "null") as unknown;

describe("a play captured while the room reconnects", () => {
  it("is held in memory and on disk with a line, and nothing is sent meanwhile", async () => {
    const store = await joinRoom();
    const { texts, held: heldStore } = memoryStorage();
    const { bridge, backend } = makeBridge(store, undefined, { held: heldStore });
    await bridge.attach();
    await dropConnection(store);

    backend.fileChanged(notebook([observation()]));
    await bridge.heldResultsSettled();

    expect(store.log.getState().eventLog[0]).toBe(HELD_LINE);
    const held: HeldResult = {
      roomId: "room-1",
      playerId: "p1",
      roundIndex: 1,
      expectedKey: ROUND_KEY,
      submission: {
        round_index: 1,
        observed_key: ROUND_KEY,
        metric_value: 1834,
        source_meta: {
          source: "inf-notebook",
          timestamp: TS,
          difficulty: "ANOTHER",
          title: "fuzzy love",
          title_search_key: "fuzzy love",
          score: 1834,
          misscount: 7,
          file_path: NB_FILE,
        },
      },
      description: `SCORE from inf-notebook (${TS})`,
      successMessage: SENT_LINE,
      heldAt: new Date(NOW).toISOString(),
    };
    expect(bridge.getState().heldResults).toEqual([held]);
    expect(storedHeld(texts)).toEqual([held]);
    expect(fixture.server.received.map((message) => message.type)).toEqual(["ROOM_JOIN"]);
  });

  it.each<[string, RoomStateSnapshot, string | null]>([
    ["the round is still open and the player unconfirmed", playingRoom({ frozenTitle: "Fuzzy Love" }), null],
    ["the round moved on", playingRoom({ roundIndex: 2, key: NEXT_KEY }), dropped("round 2 is no longer being played.")],
    [
      "the round's index is the same but its chart is not",
      playingRoom({ key: NEXT_KEY }),
      dropped("round 2 is no longer being played."),
    ],
    [
      "the player was confirmed meanwhile",
      playingRoom({ confirmed: [confirmedBy("p1")] }),
      dropped("the player is already confirmed for round 2."),
    ],
    [
      "the match is over",
      lobbySnapshot({ room_state: "RESULT", result_ready: true }),
      dropped("round 2 is no longer being played."),
    ],
    ["the room is another one", { ...playingRoom(), room_id: "room-2" }, dropped("it was held for another room.")],
  ])("after the rejoin, when %s: sent once or dropped with its line", async (_name, after, droppedText) => {
    const store = await joinRoom();
    const { texts, held: heldStore } = memoryStorage();
    const { bridge, backend } = makeBridge(store, undefined, { held: heldStore });
    await bridge.attach();
    await dropConnection(store);
    backend.fileChanged(notebook([observation()]));

    await reconnect(store, after);

    const submits = await fixture.submitsAtServer(store);
    if (droppedText === null) {
      expect(submits.map((message) => [message.payload.round_index, message.payload.metric_value])).toEqual([[1, 1834]]);
      expect(store.log.getState().eventLog[0]).toBe(SENT_LINE);
    } else {
      expect(submits).toEqual([]);
      expect(store.log.getState().eventLog[0]).toBe(droppedText);
    }
    expect(bridge.getState().heldResults).toEqual([]);
    expect(storedHeld(texts)).toEqual([]);

    // Later snapshots find nothing left to send.
    await fixture.updateRoom(store, playingRoom({ frozenTitle: "FUZZY LOVE!" }));
    expect(await fixture.submitsAtServer(store)).toHaveLength(submits.length);
  });

  it("is said to be held only once its write has finished, and in memory only when the write fails", async () => {
    const store = await joinRoom();
    const saves: { value: unknown; finish: (error?: Error) => void }[] = [];
    const slowStore: DurableDocument = {
      load: () => Promise.resolve(null),
      save: (value) =>
        new Promise<void>((resolve, reject) => {
          saves.push({ value, finish: (error) => (error === undefined ? resolve() : reject(error)) });
        }),
    };
    const { bridge, backend } = makeBridge(store, undefined, { held: slowStore });
    await bridge.attach();
    await dropConnection(store);
    const before = store.log.getState().eventLog.length;

    backend.fileChanged(notebook([observation()]));
    await fixture.server.waitFor(() => saves.length === 1);
    expect(saves[0]!.value).toEqual(bridge.getState().heldResults);
    expect(bridge.getState().heldResults).toHaveLength(1);
    // Not stored yet: nothing says it is held.
    expect(store.log.getState().eventLog).toHaveLength(before);
    saves[0]!.finish();
    await bridge.heldResultsSettled();
    expect(store.log.getState().eventLog[0]).toBe(HELD_LINE);

    // Another round's play whose write fails is still sent later, and the line says it was not stored.
    await reconnect(store, playingRoom({ roundIndex: 2, key: NEXT_KEY }));
    await dropConnection(store);
    backend.fileChanged(notebook([observation({ difficulty: NEXT_KEY.difficulty, titleSearchKey: NEXT_KEY.title_search_key })]));
    // The second write is the list emptied by the drop, the third (only once it is done) the new play.
    await fixture.server.waitFor(() => saves.length === 2);
    saves[1]!.finish();
    await fixture.server.waitFor(() => saves.length === 3);
    saves[2]!.finish(new Error("disk full"));
    await bridge.heldResultsSettled();
    expect(store.log.getState().eventLog[0]).toMatch(/^Source auto-submit held in memory only \(disk full\): the room connection is CONNECTING; /);
    expect(bridge.getState().heldResults.map((held) => held.roundIndex)).toEqual([2]);
  });

  it("keeps the first play of a round; a second one of the same round is skipped", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.attach();
    await dropConnection(store);

    backend.fileChanged(notebook([observation()]));
    backend.fileChanged(notebook([observation({ score: 1999, timestamp: "20261215-100610" })]));
    await bridge.heldResultsSettled();

    // The second play is refused at once; the first is said to be held once it is stored.
    expect(store.log.getState().eventLog.slice(0, 2)).toEqual([
      HELD_LINE,
      "Source auto-submit skipped: a result for round 2 is already held.",
    ]);
    await reconnect(store, playingRoom({ frozenTitle: "Fuzzy Love" }));
    const submits = await fixture.submitsAtServer(store);
    expect(submits.map((message) => message.payload.metric_value)).toEqual([1834]);
  });

  it("an alias the player accepts while reconnecting is held and sent as the round's chart", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.attach();
    backend.fileChanged(notebook([observation({ difficulty: "HYPER" })]));
    expect((bridge.getState().activeUnresolvedDialog as UnresolvedAliasRecord).mismatchReason).toBe("不一致: 難易度");
    await dropConnection(store);

    bridge.resolveActiveUnresolvedDialog("accept");
    await bridge.heldResultsSettled();

    expect(store.log.getState().eventLog[0]).toBe(
      `Source auto-submit held: the room connection is CONNECTING; EXSCORE from inf-notebook (${TS}) is sent once it is back.`,
    );
    await reconnect(store, playingRoom({ frozenTitle: "Fuzzy Love" }));
    const submits = await fixture.submitsAtServer(store);
    expect(submits.map((message) => [message.payload.observed_key, message.payload.metric_value])).toEqual([
      [ROUND_KEY, 1834],
    ]);
    expect(store.log.getState().eventLog[0]).toBe(`Auto-submitted EXSCORE from inf-notebook (${TS}).`);
  });

  it("a play while the reconnect limit left the room in ERROR is sent once the player rejoins", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.attach();
    fixture.server.refuseWith = 503;
    await dropConnection(store);
    for (let attempt = 1; attempt <= 5; attempt++) {
      timers.fire();
      await fixture.server.waitFor(() => timers.size === 1 || store.getState().connectionStatus === "ERROR");
    }
    expect(store.getState()).toMatchObject({
      connectionStatus: "ERROR",
      connectionDetail: "Reconnect limit reached. Rejoin the room.",
    });

    backend.fileChanged(notebook([observation()]));
    await bridge.heldResultsSettled();
    expect(store.log.getState().eventLog[0]).toBe(HELD_LINE.replace("CONNECTING", "ERROR"));

    fixture.server.refuseWith = null;
    await fixture.rejoin(store, playingRoom({ frozenTitle: "Fuzzy Love" }));
    const submits = await fixture.submitsAtServer(store);
    expect(submits.map((message) => message.payload.metric_value)).toEqual([1834]);
    expect(store.log.getState().eventLog[0]).toBe(SENT_LINE);
  });
});

describe("held results across a restart", () => {
  it("are read back at start and sent when the player rejoins the room", async () => {
    const { storage, held } = memoryStorage();
    const before = await joinRoom();
    const first = makeBridge(before, undefined, { held });
    await first.bridge.attach();
    await dropConnection(before);
    first.backend.fileChanged(notebook([observation()]));
    await first.bridge.heldResultsSettled();
    first.bridge.detach();
    before.leaveRoom();

    // A new page: new stores over the same storage; the player joins the room again.
    const after = fixture.newStore({ timers });
    const second = makeBridge(after, undefined, { held });
    await second.bridge.attach();
    await second.bridge.heldResultsSettled();
    expect(second.bridge.getState().heldResults).toHaveLength(1);
    await fixture.rejoin(after, playingRoom({ frozenTitle: "Fuzzy Love" }));

    const submits = await fixture.submitsAtServer(after);
    expect(submits.map((message) => message.payload.metric_value)).toEqual([1834]);
    expect(readHeldResults(storage)).toEqual([]);
  });

  it("leave out stored entries this build cannot send", () => {
    const { storage, texts } = memoryStorage();
    const good: HeldResult = {
      roomId: "room-1",
      playerId: "p1",
      roundIndex: 0,
      expectedKey: ROUND_KEY,
      submission: { round_index: 0, observed_key: ROUND_KEY, metric_value: 10 },
      description: "SCORE from inf_daken_counter",
      successMessage: "Auto-submitted SCORE from inf_daken_counter.",
      heldAt: new Date(NOW).toISOString(),
    };
    texts.set(
      HELD_RESULTS_KEY,
      JSON.stringify([
        good,
        null,
        "text",
        { ...good, roundIndex: -1 },
        { ...good, submission: { ...good.submission, metric_value: 1.5 } },
        { ...good, submission: { ...good.submission, round_index: 3 } },
        { ...good, expectedKey: { play_style: "SP" } },
        { ...good, submission: { ...good.submission, source_meta: "meta" } },
        { ...good, roomId: 7 },
      ]),
    );
    expect(readHeldResults(storage)).toEqual([good]);

    texts.set(HELD_RESULTS_KEY, "{not json");
    expect(readHeldResults(storage)).toEqual([]);
    texts.set(HELD_RESULTS_KEY, JSON.stringify({ plays: [good] }));
    expect(readHeldResults(storage)).toEqual([]);
  });
});

describe("a malformed server message", () => {
  it("is logged and auto-submit goes on over the same connection", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.attach();

    fixture.server.latest().send("{oops");
    fixture.server.sendTo(fixture.server.latest(), { type: "NOT_A_TYPE", payload: {} });
    await fixture.server.waitFor(() => store.log.getState().eventLog.length === 2);
    expect(store.getState().connectionStatus).toBe("CONNECTED");

    backend.fileChanged(notebook([observation()]));

    const submits = await fixture.submitsAtServer(store);
    expect(submits.map((message) => message.payload.metric_value)).toEqual([1834]);
    expect(store.log.getState().eventLog).toEqual([
      SENT_LINE,
      "Unknown server message received.",
      "Failed to parse WebSocket message.",
    ]);
    expect(bridge.getState().heldResults).toEqual([]);
    expect(fixture.server.connections).toHaveLength(1);
  });
});
