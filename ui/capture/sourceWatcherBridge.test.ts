// @vitest-environment node
// The bridge with a real RoomSessionStore joined to a room on a real WebSocket server, so every
// RESULT_SUBMIT is asserted as the server received it. The backend watcher cannot run inside
// Vitest: a scripted stand-in plays its commands and events (the desktop suite drives the real one).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { RoomStateSnapshot, WinMetric } from "../arena/protocol";
import type { RoomSessionStore } from "../arena/roomSessionStore";
import { lobbySnapshot } from "../arena/testSnapshots";
import type { SettingsRecord } from "../persistence/settings";
import type { Observation, ParserOutput, SourceWatcherState, UnresolvedCase } from "./records";
import {
  SourceWatcherBridge,
  type SourceWatcherBridgeDependencies,
  type UnresolvedAliasRecord,
} from "./sourceWatcherBridge";
import {
  attachedBridge,
  BridgeRoomFixture,
  confirmedBy,
  DAKEN_FILE,
  daken,
  latestLog,
  makeBridge,
  NB_FILE,
  NEXT_KEY,
  notebook,
  NOW,
  observation,
  playingRoom,
  ROUND_KEY,
  ScriptedWatcherBackend,
  settings,
  TS,
  unresolvedCase,
} from "./testWatcher";

let fixture: BridgeRoomFixture;
beforeEach(async () => {
  fixture = await BridgeRoomFixture.start();
});
afterEach(async () => {
  await fixture.close();
});

const joinRoom = (snapshot?: RoomStateSnapshot) => fixture.joinRoom(snapshot);
const updateRoom = (store: RoomSessionStore, snapshot: RoomStateSnapshot) => fixture.updateRoom(store, snapshot);
const submitsAtServer = (store: RoomSessionStore) => fixture.submitsAtServer(store);

// A session whose sends all fail, over a real joined store.
function failingSends(store: RoomSessionStore): SourceWatcherBridgeDependencies["roomSession"] {
  return {
    getState: store.getState,
    subscribe: store.subscribe,
    submitResult: () => false,
    log: store.log,
  };
}

// ---- submission --------------------------------------------------------------------------------

describe("auto-submit of a parsed play", () => {
  it("sends RESULT_SUBMIT for a matching notebook play in a SCORE room and logs it", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([observation()]));

    const submits = await submitsAtServer(store);
    expect(submits).toHaveLength(1);
    expect(submits[0]!.payload).toEqual({
      request_id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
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
    });
    expect(store.log.getState().eventLog).toEqual([`Auto-submitted SCORE from inf-notebook (${TS}).`]);
    expect(bridge.getState().activeUnresolvedDialog).toBeNull();
  });

  it("sends the miss count in a MISSCOUNT room, without a time for the keystroke counter", async () => {
    const store = await joinRoom(playingRoom({ winMetric: "MISSCOUNT" }));
    const { backend } = await attachedBridge(store);

    backend.fileChanged(daken([observation({ timestamp: "", playStyle: null })]));

    const submits = await submitsAtServer(store);
    expect(submits.map((m) => [m.payload.metric_value, m.payload.observed_key])).toEqual([[7, ROUND_KEY]]);
    expect(latestLog(store)).toBe("Auto-submitted MISSCOUNT from inf_daken_counter.");
  });

  it("submits the first matching observation in the output's order", async () => {
    const store = await joinRoom();
    const { backend } = await attachedBridge(store);

    backend.fileChanged(
      daken([
        observation({ difficulty: "HYPER", score: 1111 }),
        observation({ score: 2222 }),
        observation({ score: 3333 }),
      ]),
    );

    const submits = await submitsAtServer(store);
    expect(submits.map((m) => m.payload.metric_value)).toEqual([2222]);
  });

  it("repeats the request id for the same result until the next snapshot", async () => {
    const store = await joinRoom();
    const { backend } = await attachedBridge(store);

    backend.fileChanged(notebook([observation()]));
    backend.fileChanged(notebook([observation()]));
    await updateRoom(store, playingRoom({ frozenTitle: "Fuzzy Love" }));
    backend.fileChanged(notebook([observation()]));

    const ids = (await submitsAtServer(store)).map((m) => m.payload.request_id);
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  it.each<[string, { room?: RoomSetup; output: ParserOutput; sendsFail?: boolean }, string]>([
    [
      "an output without observations",
      { output: daken([]) },
      "inf_daken_counter does not contain any observations to submit.",
    ],
    [
      "a room that is not playing",
      { room: { snapshot: lobbySnapshot() }, output: notebook([observation()]) },
      "A connected PLAYING room is required before injecting source data.",
    ],
    [
      "a player already confirmed in the round",
      {
        room: { snapshot: playingRoom({ confirmed: [confirmedBy("p2"), confirmedBy("p1")] }) },
        output: daken([observation()]),
      },
      "This player has already been confirmed for the current round.",
    ],
    [
      "a keystroke-counter play of another chart",
      { output: daken([observation({ difficulty: "HYPER" })]) },
      "No observation matched the current round expected key.",
    ],
    [
      "two notebook plays of other charts",
      { output: notebook([observation({ difficulty: "HYPER" }), observation({ titleSearchKey: "other" })]) },
      "No observation matched the current round expected key.",
    ],
    [
      // Exact comparison refuses it; the trimmed comparison of the alias check finds nothing to ask.
      "a notebook play whose key differs only by surrounding space",
      { output: notebook([observation({ titleSearchKey: " fuzzy love " })]) },
      "No observation matched the current round expected key.",
    ],
    [
      "a metric that is not a non-negative integer",
      { output: daken([observation({ score: -1 })]) },
      "Derived metric must be a non-negative integer.",
    ],
    [
      "a failed send",
      { output: notebook([observation()]), sendsFail: true },
      "Failed to send RESULT_SUBMIT for the injected payload.",
    ],
  ])("with %s nothing is sent and the reason is logged", async (_name, { room, output, sendsFail }, message) => {
    const store = await joinRoom(room?.snapshot ?? playingRoom());
    const { bridge, backend } = await attachedBridge(sendsFail ? failingSends(store) : store);

    backend.fileChanged(output);

    expect(store.log.getState().eventLog).toEqual([`Source auto-submit skipped: ${message}`]);
    expect(bridge.getState().activeUnresolvedDialog).toBeNull();
    expect(await submitsAtServer(store)).toEqual([]);
  });
});

interface RoomSetup {
  snapshot?: RoomStateSnapshot;
}

// ---- unresolved alias --------------------------------------------------------------------------

describe("a notebook play of another chart", () => {
  it("opens an unresolved_alias dialog instead of submitting", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([observation({ difficulty: "HYPER", title: "Fuzzy Love" })]));

    const expectedTarget = {
      title: "FUZZY LOVE",
      titleSearchKey: "fuzzy love",
      playStyle: "SP",
      difficulty: "ANOTHER",
      metricLabel: "EXSCORE",
      metricValue: 1834,
    };
    const parsedResult = { ...expectedTarget, title: "Fuzzy Love", difficulty: "HYPER" };
    expect(bridge.getState().activeUnresolvedDialog).toEqual({
      id: `source-unresolved-${NOW}-1`,
      kind: "unresolved_alias",
      source: "inf-notebook",
      originLabel: "inf-notebook",
      expectedTarget,
      parsedResult,
      mismatchReason: "不一致: 難易度",
      forcePayload: {
        roundIndex: 1,
        expectedKey: ROUND_KEY,
        expectedTarget,
        parsedResult,
        mismatchReason: "不一致: 難易度",
        source: "inf-notebook",
        sourceMeta: {
          timestamp: TS,
          difficulty: "HYPER",
          title: "Fuzzy Love",
          titleSearchKey: "fuzzy love",
          score: 1834,
          misscount: 7,
          filePath: NB_FILE,
        },
      },
    });
    expect(bridge.getState().unresolvedDialogQueue).toEqual([]);
    expect(store.log.getState().eventLog).toEqual([]);
    expect(await submitsAtServer(store)).toEqual([]);
  });

  it.each<[string, Partial<Observation>, string]>([
    ["title", { titleSearchKey: "fuzzy love (another mix)" }, "不一致: 曲名"],
    ["play style", { playStyle: "DP" }, "不一致: プレイスタイル"],
    [
      "all three, in order",
      { titleSearchKey: "kaiden", playStyle: "DP", difficulty: "LEGGENDARIA" },
      "不一致: 曲名 / プレイスタイル / 難易度",
    ],
  ])("names the mismatching %s", async (_name, overrides, reason) => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([observation(overrides)]));

    expect((bridge.getState().activeUnresolvedDialog as UnresolvedAliasRecord).mismatchReason).toBe(reason);
  });

  it("titles the cards from the key when the round has no frozen title or the play no title", async () => {
    const store = await joinRoom(playingRoom({ frozenTitle: null, winMetric: "MISSCOUNT" }));
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([observation({ title: " ", titleSearchKey: "kaiden", playStyle: null })]));

    const record = bridge.getState().activeUnresolvedDialog as UnresolvedAliasRecord;
    expect(record.expectedTarget).toMatchObject({ title: "fuzzy love", metricLabel: "MISSCOUNT", metricValue: 7 });
    expect(record.parsedResult).toMatchObject({
      title: "kaiden",
      playStyle: "SP",
      metricLabel: "MISSCOUNT",
      metricValue: 7,
    });
    expect(record.mismatchReason).toBe("不一致: 曲名");
  });

  it("accepting sends the round's chart with the parsed score and logs the decision", async () => {
    const store = await joinRoom();
    const { bridge, backend, developerLog } = await attachedBridge(store);
    backend.fileChanged(notebook([observation({ difficulty: "HYPER" })]));
    const record = bridge.getState().activeUnresolvedDialog as UnresolvedAliasRecord;

    bridge.resolveActiveUnresolvedDialog("accept");

    const submits = await submitsAtServer(store);
    expect(submits.map((m) => m.payload)).toEqual([
      {
        request_id: expect.any(String),
        round_index: 1,
        observed_key: ROUND_KEY,
        metric_value: 1834,
        source_meta: {
          source: "inf-notebook",
          timestamp: TS,
          difficulty: "HYPER",
          title: "fuzzy love",
          title_search_key: "fuzzy love",
          score: 1834,
          misscount: 7,
          file_path: NB_FILE,
        },
      },
    ]);
    expect(store.log.getState().eventLog).toEqual([`Auto-submitted EXSCORE from inf-notebook (${TS}).`]);
    expect(developerLog).toHaveBeenCalledExactlyOnceWith("inf-notebook unresolved_alias decision", {
      expected_target: record.expectedTarget,
      parsed_result: record.parsedResult,
      mismatch_reason: "不一致: 難易度",
      user_accepted: true,
    });
    expect(bridge.getState().activeUnresolvedDialog).toBeNull();
  });

  it.each(["skip", "close"] as const)("%s sends nothing and logs that it was not approved", async (action) => {
    const store = await joinRoom();
    const { bridge, backend, developerLog } = await attachedBridge(store);
    backend.fileChanged(notebook([observation({ difficulty: "HYPER" })]));

    bridge.resolveActiveUnresolvedDialog(action);

    expect(store.log.getState().eventLog).toEqual(["Source auto-submit skipped: unresolved_alias was not approved."]);
    expect(developerLog).toHaveBeenCalledExactlyOnceWith(
      "inf-notebook unresolved_alias decision",
      expect.objectContaining({ user_accepted: false, user_skipped: true, mismatch_reason: "不一致: 難易度" }),
    );
    expect(await submitsAtServer(store)).toEqual([]);
    expect(bridge.getState().activeUnresolvedDialog).toBeNull();
  });

  it.each<[string, (store: RoomSessionStore) => Promise<void>, boolean, string]>([
    [
      "the room moved to the next round",
      (store) => updateRoom(store, playingRoom({ roundIndex: 2, key: NEXT_KEY })),
      false,
      "The current round changed before confirmation. Registration was cancelled.",
    ],
    [
      "the room moved to a round of the same chart",
      (store) => updateRoom(store, playingRoom({ roundIndex: 2 })),
      false,
      "The current round changed before confirmation. Registration was cancelled.",
    ],
    [
      "the round's chart changed under the same index",
      (store) => updateRoom(store, playingRoom({ key: { ...ROUND_KEY, play_style: "DP" } })),
      false,
      "The current round changed before confirmation. Registration was cancelled.",
    ],
    [
      "the room left PLAYING",
      (store) => updateRoom(store, { ...playingRoom(), room_state: "RESULT" }),
      false,
      "A connected PLAYING room is required before injecting source data.",
    ],
    [
      "the player got confirmed meanwhile",
      (store) => updateRoom(store, playingRoom({ confirmed: [confirmedBy("p1")] })),
      false,
      "This player has already been confirmed for the current round.",
    ],
    ["the send failed", async () => {}, true, "Failed to send RESULT_SUBMIT for the unresolved_alias confirmation."],
  ])("accepting after %s sends nothing and logs why", async (_name, change, sendsFail, message) => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(sendsFail ? failingSends(store) : store);
    backend.fileChanged(notebook([observation({ difficulty: "HYPER" })]));
    await change(store);

    bridge.resolveActiveUnresolvedDialog("accept");

    expect(latestLog(store)).toBe(`Source auto-submit skipped: ${message}`);
    expect(await submitsAtServer(store)).toEqual([]);
  });

  it("refuses to force a metric that is not a non-negative integer", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);
    backend.fileChanged(notebook([observation({ difficulty: "HYPER", score: 12.5 })]));

    bridge.resolveActiveUnresolvedDialog("accept");

    expect(latestLog(store)).toBe("Source auto-submit skipped: Forced metric must be a non-negative integer.");
    expect(await submitsAtServer(store)).toEqual([]);
  });
});

// ---- unresolved cases --------------------------------------------------------------------------

describe("notebook plays that could not be attributed", () => {
  it("a resolved_partial case opens one dialog and logs only when it is closed", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([], [unresolvedCase()]));

    expect(bridge.getState().activeUnresolvedDialog).toEqual({
      id: `source-unresolved-${NOW}-1`,
      kind: "resolved_partial",
      source: "inf-notebook",
      originLabel: "inf-notebook",
      chart: {
        title: "Fuzzy Love",
        titleSearchKey: "fuzzy love",
        playStyle: "SP",
        difficulty: "ANOTHER",
        metricLabel: "EXSCORE",
        metricValue: 1500,
      },
    });
    expect(store.log.getState().eventLog).toEqual([]);

    bridge.resolveActiveUnresolvedDialog("close");

    expect(store.log.getState().eventLog).toEqual([
      "Source auto-submit skipped: inf-notebook resolved_partial requires re-registration.",
    ]);
    expect(bridge.getState().activeUnresolvedDialog).toBeNull();
    expect(await submitsAtServer(store)).toEqual([]);
  });

  it.each([
    [3, 3],
    [null, 2],
    [1, 2],
  ])("an ambiguous_recent case with %s recent candidates shows %s", async (recentCandidateCount, shown) => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([], [unresolvedCase({ kind: "ambiguous_recent", recentCandidateCount })]));

    expect(bridge.getState().activeUnresolvedDialog).toMatchObject({
      kind: "ambiguous_recent",
      candidateCount: shown,
      errorCode: "NB-AMBIGUOUS-RECENT",
    });
    bridge.resolveActiveUnresolvedDialog("close");
    expect(latestLog(store)).toBe(`Source auto-submit skipped: NB-AMBIGUOUS-RECENT (candidates=${shown}).`);
  });

  it.each<[string, Partial<UnresolvedCase>, WinMetric, object]>([
    ["no title: the key", { title: "", titleSearchKey: "fuzzy love" }, "SCORE", { title: "fuzzy love" }],
    [
      "neither title nor key",
      { title: "  ", titleSearchKey: null },
      "SCORE",
      { title: "(unknown)", titleSearchKey: null },
    ],
    ["a DP play", { playStyle: "DP" }, "SCORE", { playStyle: "DP" }],
    ["an unreadable play style", { playStyle: "" }, "SCORE", { playStyle: "SP" }],
    ["a MISSCOUNT room", {}, "MISSCOUNT", { metricLabel: "MISSCOUNT", metricValue: 12 }],
    ["an unknown score", { score: null }, "SCORE", { metricLabel: "EXSCORE", metricValue: null }],
  ])("the chart card for %s", async (_name, overrides, winMetric, card) => {
    const store = await joinRoom(playingRoom({ winMetric }));
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(notebook([], [unresolvedCase(overrides)]));

    expect(bridge.getState().activeUnresolvedDialog).toMatchObject({ kind: "resolved_partial", chart: card });
  });

  it("opens no dialog while the room is not playing; the output is then only skipped", async () => {
    const store = await joinRoom(lobbySnapshot());
    const { bridge, backend } = await attachedBridge(store);

    backend.fileChanged(
      notebook([], [unresolvedCase(), unresolvedCase({ kind: "ambiguous_recent", recentCandidateCount: 4 })]),
    );

    expect(bridge.getState()).toMatchObject({ activeUnresolvedDialog: null, unresolvedDialogQueue: [] });
    expect(store.log.getState().eventLog).toEqual([
      "Source auto-submit skipped: inf-notebook does not contain any observations to submit.",
    ]);
  });
});

// ---- queueing ----------------------------------------------------------------------------------

describe("dialog queue", () => {
  it("shows one dialog at a time, oldest first, and queues later outputs behind the open one", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);

    // Cases come before the held alias of the same output.
    backend.fileChanged(notebook([observation({ difficulty: "HYPER" })], [unresolvedCase()]));
    backend.fileChanged(notebook([], [unresolvedCase({ kind: "ambiguous_recent", recentCandidateCount: 3 })]));

    const kinds = () => {
      const { activeUnresolvedDialog, unresolvedDialogQueue } = bridge.getState();
      return [activeUnresolvedDialog?.kind ?? null, unresolvedDialogQueue.map((record) => record.kind)];
    };
    expect(kinds()).toEqual(["resolved_partial", ["unresolved_alias", "ambiguous_recent"]]);
    expect(
      [bridge.getState().activeUnresolvedDialog, ...bridge.getState().unresolvedDialogQueue].map((r) => r!.id),
    ).toEqual([`source-unresolved-${NOW}-1`, `source-unresolved-${NOW + 1}-2`, `source-unresolved-${NOW + 2}-3`]);

    bridge.resolveActiveUnresolvedDialog("close");
    expect(kinds()).toEqual(["unresolved_alias", ["ambiguous_recent"]]);
    bridge.resolveActiveUnresolvedDialog("accept");
    expect(kinds()).toEqual(["ambiguous_recent", []]);
    bridge.resolveActiveUnresolvedDialog("close");
    expect(kinds()).toEqual([null, []]);
    bridge.resolveActiveUnresolvedDialog("accept");

    expect(store.log.getState().eventLog).toEqual([
      "Source auto-submit skipped: NB-AMBIGUOUS-RECENT (candidates=3).",
      `Auto-submitted EXSCORE from inf-notebook (${TS}).`,
      "Source auto-submit skipped: inf-notebook resolved_partial requires re-registration.",
    ]);
    expect((await submitsAtServer(store)).map((m) => m.payload.observed_key)).toEqual([ROUND_KEY]);
  });

  it("a matching play still goes out while a dialog is open", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);
    backend.fileChanged(notebook([], [unresolvedCase()]));

    backend.fileChanged(daken([observation()]));

    expect(bridge.getState().activeUnresolvedDialog?.kind).toBe("resolved_partial");
    expect(await submitsAtServer(store)).toHaveLength(1);
  });
});

// ---- watcher lifecycle -------------------------------------------------------------------------

describe("start", () => {
  it("starts the watcher with the settings' source and files and shows its state", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);

    await bridge.start(settings("inf-notebook"));

    expect(backend.calls).toEqual(["subscribe", "get", "start"]);
    expect(backend.starts).toEqual([
      {
        source: "inf-notebook",
        sourcePaths: {
          dakenTodayUpdateXml: DAKEN_FILE,
          notebookExportRecentJson: NB_FILE,
          notebookRecordsRecentJson: "/games/nb/records/summary.json",
        },
      },
    ]);
    expect(bridge.getState().watcherState).toEqual({
      status: "RUNNING",
      source: "inf-notebook",
      watchedPaths: [NB_FILE, "/games/nb/records/summary.json"],
      detail: "Watcher started.",
      lastEventAt: new Date(NOW - 59_000).toISOString(),
    });
  });

  it("leaves a running watcher alone for unchanged settings, unless forced", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.start(settings("inf-notebook"));

    await bridge.start(settings("inf-notebook"));
    expect(backend.starts).toHaveLength(1);

    await bridge.start(settings("inf-notebook"), { force: true });
    expect(backend.starts).toHaveLength(2);
  });

  it("a start for the configuration already being started waits for that start", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    let release = () => {};
    backend.startGate = new Promise<void>((resolve) => (release = resolve));

    const first = bridge.start(settings("inf-notebook"));
    const second = bridge.start(settings("inf-notebook"));
    const forced = bridge.start(settings("inf-notebook"), { force: true });
    const other = bridge.start(settings("inf_daken_counter"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(backend.starts.map((request) => request.source)).toEqual(["inf-notebook", "inf_daken_counter"]);
    release();
    await Promise.all([first, second, forced, other]);
    expect(backend.starts).toHaveLength(2);

    // Once it is over, a forced start starts again.
    backend.startGate = null;
    await bridge.start(settings("inf_daken_counter"), { force: true });
    expect(backend.starts).toHaveLength(3);
  });

  it.each<[string, SettingsRecord]>([
    [
      "another notebook folder",
      settings("inf-notebook", {
        notebookExportRecentJson: "/games/nb2/export/recent.json",
        notebookRecordsRecentJson: "/games/nb2/records/summary.json",
      }),
    ],
    ["another source", settings("inf_daken_counter")],
    // The watcher receives all three paths, so a change of an unused one is a change too.
    [
      "a change of the unused source's file",
      settings("inf-notebook", { dakenTodayUpdateXml: "/elsewhere/today_update.xml" }),
    ],
  ])("restarts the watcher for %s", async (_name, changed) => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.start(settings("inf-notebook"));

    await bridge.start(changed);

    expect(backend.starts).toEqual([expect.anything(), { source: changed.source, sourcePaths: changed.sourcePaths }]);
    expect(bridge.getState().watcherState).toMatchObject({ status: "RUNNING", source: changed.source });
  });

  it("restarts unchanged settings once the watcher is no longer running", async () => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.start(settings("inf_daken_counter"));
    const failed: SourceWatcherState = { ...backend.state, status: "ERROR", detail: "Watching the folder failed." };
    backend.emit({
      kind: "ERROR",
      state: failed,
      filePath: null,
      detail: failed.detail,
      occurredAtMs: NOW,
      parserOutput: null,
    });

    await bridge.start(settings("inf_daken_counter"));

    expect(backend.starts).toHaveLength(2);
    expect(bridge.getState().watcherState.status).toBe("RUNNING");
  });

  it.each<[string, SettingsRecord, string]>([
    [
      "the keystroke counter without its file",
      settings("inf_daken_counter", { dakenTodayUpdateXml: " " }),
      "Set inf_daken_counter / today_update.xml before starting the watcher.",
    ],
    [
      "the notebook without its folder",
      settings("inf-notebook", { notebookExportRecentJson: "", notebookRecordsRecentJson: "" }),
      "Set inf-notebook / export/recent.json before starting the watcher.",
    ],
    [
      "the notebook without its summary file",
      settings("inf-notebook", { notebookRecordsRecentJson: "" }),
      "Set inf-notebook / records/summary.json before starting the watcher.",
    ],
  ])("with %s stops a running watcher and reports the missing file", async (_name, incomplete, message) => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    await bridge.start(settings("inf_daken_counter"));

    await bridge.start(incomplete);

    expect(backend.calls).toEqual(["subscribe", "get", "start", "stop"]);
    expect(bridge.getState().watcherState).toEqual({
      status: "IDLE",
      source: incomplete.source,
      watchedPaths: [],
      detail: message,
      lastEventAt: null,
    });
    expect(store.log.getState().errorDialog).toEqual({
      title: "Source unavailable",
      description: `${message} Use TECH skip if this round cannot be auto-submitted.`,
      code: "SOURCE_UNAVAILABLE",
      blocking: true,
    });
    expect(latestLog(store)).toBe(`Source unavailable: ${message}`);

    // The bridge forgot what it last started: even with the watcher reported running again
    // (started from elsewhere), completed settings start it anew.
    backend.emit({
      kind: "STARTED",
      state: { ...backend.state, status: "RUNNING", source: "inf_daken_counter" },
      filePath: null,
      detail: "Watcher started.",
      occurredAtMs: NOW,
      parserOutput: null,
    });
    await bridge.start(settings("inf_daken_counter"));
    expect(backend.starts).toHaveLength(2);
  });

  it("does not stop a watcher that was never started, and ignores a failing stop", async () => {
    const store = await joinRoom(lobbySnapshot());
    const { bridge, backend } = makeBridge(store);
    const incomplete = settings("inf_daken_counter", { dakenTodayUpdateXml: "" });

    await bridge.start(incomplete);
    expect(backend.calls).toEqual(["subscribe", "get"]);

    await bridge.start(settings("inf_daken_counter"));
    backend.stopFailure = "stop refused";
    await bridge.start(incomplete);
    expect(backend.calls.at(-1)).toBe("stop");
    expect(bridge.getState().watcherState).toMatchObject({
      status: "IDLE",
      detail: "Set inf_daken_counter / today_update.xml before starting the watcher.",
    });
  });

  it.each([
    [
      "its text",
      "today_update.xml: parent folder does not exist: /games/gone",
      "today_update.xml: parent folder does not exist: /games/gone",
    ],
    ["no text", "", "Failed to start watcher."],
  ])("a start that fails with %s marks the watcher ERROR and reports it", async (_name, failure, detail) => {
    const store = await joinRoom();
    const { bridge, backend } = makeBridge(store);
    backend.startFailure = failure;

    await bridge.start(settings("inf_daken_counter"));

    expect(bridge.getState().watcherState).toEqual({
      status: "ERROR",
      source: "inf_daken_counter",
      watchedPaths: [],
      detail,
      lastEventAt: new Date(NOW).toISOString(),
    });
    expect(store.log.getState().errorDialog).toMatchObject({ title: "Source unavailable", code: "SOURCE_UNAVAILABLE" });
    expect(latestLog(store)).toBe(`Source unavailable: ${detail}`);
  });
});

describe("watcher events", () => {
  it("follow the watcher's state and report ERROR events to the room", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);
    const broken: SourceWatcherState = {
      status: "ERROR",
      source: "inf-notebook",
      watchedPaths: [NB_FILE],
      detail: "Watching /games/nb/export failed.",
      lastEventAtMs: NOW - 5000,
    };

    backend.emit({
      kind: "ERROR",
      state: broken,
      filePath: null,
      detail: broken.detail,
      occurredAtMs: NOW,
      parserOutput: null,
    });

    expect(bridge.getState().watcherState).toEqual({
      status: "ERROR",
      source: "inf-notebook",
      watchedPaths: [NB_FILE],
      detail: "Watching /games/nb/export failed.",
      lastEventAt: new Date(NOW - 5000).toISOString(),
    });
    expect(store.log.getState().errorDialog).toMatchObject({
      title: "Source unavailable",
      description: "Watching /games/nb/export failed. Use TECH skip if this round cannot be auto-submitted.",
    });
  });

  it("other kinds only update the state", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);
    const stopped: SourceWatcherState = { ...backend.state, status: "STOPPED", detail: "Watcher stopped from client." };

    backend.emit({
      kind: "STOPPED",
      state: stopped,
      filePath: null,
      detail: stopped.detail,
      occurredAtMs: NOW,
      parserOutput: null,
    });

    expect(bridge.getState().watcherState).toMatchObject({ status: "STOPPED", detail: "Watcher stopped from client." });
    expect(store.log.getState()).toMatchObject({ eventLog: [], errorDialog: null });
  });

  // Each event's state detail names its sequence number (or "none"); the table lists the events in
  // the order they reach the page and the details applied, in order.
  it.each<[string, Array<number | undefined>, string[]]>([
    ["in emission order", [1, 2, 3], ["#1", "#2", "#3"]],
    ["a stopped watcher's event after a newer start's", [7, 9, 8], ["#7", "#9"]],
    ["the same event twice", [4, 4, 5], ["#4", "#5"]],
    ["from a backend that numbers nothing", [undefined, undefined], ["none", "none"]],
    ["an unnumbered one between numbered ones", [3, undefined, 2, 6], ["#3", "none", "#6"]],
    ["numbers that are not integers", [5, 4.5, Number.NaN], ["#5", "none", "none"]],
  ])("are applied only in emission order: %s", async (_name, sequences, applied) => {
    const store = await joinRoom(lobbySnapshot());
    const { bridge, backend } = await attachedBridge(store);
    const seen: string[] = [];
    bridge.subscribe((state, previous) => {
      if (state.watcherState !== previous.watcherState) seen.push(state.watcherState.detail);
    });

    for (const sequence of sequences) {
      const detail = sequence === undefined || !Number.isInteger(sequence) ? "none" : `#${sequence}`;
      backend.emit({
        kind: "STARTED",
        state: { ...backend.state, status: "RUNNING", detail },
        filePath: null,
        detail,
        occurredAtMs: NOW,
        parserOutput: null,
        ...(sequence === undefined ? {} : { sequence }),
      });
    }

    expect(seen).toEqual(applied);
  });

  it("a play that reaches the page twice is submitted once", async () => {
    const store = await joinRoom();
    const { backend } = await attachedBridge(store);
    const event = {
      kind: "FILE_CHANGED" as const,
      state: backend.state,
      filePath: NB_FILE,
      detail: "Parsed changed file.",
      occurredAtMs: NOW,
      parserOutput: notebook([observation()]),
      sequence: 12,
    };

    backend.emit(event);
    backend.emit(event);
    backend.emit({ ...event, sequence: 11, parserOutput: notebook([observation({ score: 1900 })]) });

    const submits = await submitsAtServer(store);
    expect(submits.map((message) => message.payload.metric_value)).toEqual([1834]);
  });
});

describe("attach and detach", () => {
  it("concurrent callers share one attach", async () => {
    const store = await joinRoom();
    const backend = new ScriptedWatcherBackend();
    backend.state = {
      status: "RUNNING",
      source: "inf_daken_counter",
      watchedPaths: [DAKEN_FILE],
      detail: "Watcher started.",
      lastEventAtMs: NOW - 1000,
    };
    let open!: () => void;
    backend.getGate = new Promise((resolve) => (open = resolve));
    const { bridge } = makeBridge(store, backend);

    const settled: string[] = [];
    const first = bridge.attach().then(() => settled.push("first"));
    const second = bridge.attach().then(() => settled.push("second"));
    const starting = bridge.start(settings("inf_daken_counter"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(settled).toEqual([]);
    expect(backend.calls).toEqual(["subscribe", "get"]);
    expect(bridge.getState().watcherState.detail).toBe("Watcher not attached.");
    open();
    await Promise.all([first, second, starting]);
    expect(settled).toEqual(["first", "second"]);

    expect(backend.calls.filter((call) => call !== "start")).toEqual(["subscribe", "get"]);
    expect(backend.subscribers).toBe(1);
    // The watcher already ran with these files, but this bridge never started it.
    expect(backend.starts).toHaveLength(1);

    await bridge.attach();
    expect(backend.calls.filter((call) => call === "get")).toHaveLength(1);
  });

  it("takes the watcher's state when attached", async () => {
    const store = await joinRoom();
    const backend = new ScriptedWatcherBackend();
    backend.state = {
      status: "STOPPED",
      source: "inf-notebook",
      watchedPaths: [NB_FILE],
      detail: "Watcher stopped from client.",
      lastEventAtMs: NOW - 1000,
    };
    const { bridge } = makeBridge(store, backend);

    await bridge.attach();

    expect(bridge.getState().watcherState).toEqual({
      status: "STOPPED",
      source: "inf-notebook",
      watchedPaths: [NB_FILE],
      detail: "Watcher stopped from client.",
      lastEventAt: "2026-12-15T10:05:59.000Z",
    });
  });

  it("detach ends the subscription and empties the dialogs; a later attach subscribes again", async () => {
    const store = await joinRoom();
    const { bridge, backend } = await attachedBridge(store);
    backend.fileChanged(notebook([], [unresolvedCase(), unresolvedCase()]));
    expect(bridge.getState().unresolvedDialogQueue).toHaveLength(1);

    bridge.detach();

    expect(backend.subscribers).toBe(0);
    expect(bridge.getState()).toMatchObject({ activeUnresolvedDialog: null, unresolvedDialogQueue: [] });
    expect(backend.calls).not.toContain("stop");
    backend.fileChanged(daken([observation()]));
    expect(await submitsAtServer(store)).toEqual([]);

    await bridge.attach();
    expect(backend.subscribers).toBe(1);
    backend.fileChanged(daken([observation()]));
    expect(await submitsAtServer(store)).toHaveLength(1);
  });

  it("a detach during an attach drops it, and the next attach starts afresh", async () => {
    const store = await joinRoom();
    const backend = new ScriptedWatcherBackend();
    let open!: () => void;
    backend.getGate = new Promise((resolve) => (open = resolve));
    const { bridge } = makeBridge(store, backend);

    const dropped = bridge.attach();
    bridge.detach();
    backend.getGate = null;
    backend.state = {
      status: "RUNNING",
      source: "inf-notebook",
      watchedPaths: [NB_FILE],
      detail: "Watcher started.",
      lastEventAtMs: NOW,
    };
    await bridge.attach();
    open();
    await dropped;

    expect(backend.calls).toEqual(["subscribe", "get", "subscribe", "get"]);
    expect(backend.subscribers).toBe(1);
    // The dropped attach's late answer (the earlier IDLE state) does not overwrite the newer one.
    expect(bridge.getState().watcherState).toMatchObject({ status: "RUNNING", detail: "Watcher started." });
  });
});

describe("outside the desktop application", () => {
  const unavailable = {
    status: "UNAVAILABLE",
    source: null,
    watchedPaths: [],
    detail: "The source watcher runs only inside the Corvana Dadir desktop app.",
    lastEventAt: null,
  };

  it("with the real wrappers: attach shows the unavailable state and start does nothing", async () => {
    const store = await joinRoom();
    // No desktop shell exists in this test environment, so the real wrappers answer as outside.
    const bridge = new SourceWatcherBridge({ roomSession: store, playerId: () => "p1" });

    await bridge.attach();
    expect(bridge.getState().watcherState).toEqual(unavailable);

    await bridge.start(settings("inf-notebook", { notebookExportRecentJson: "" }));
    expect(bridge.getState().watcherState).toEqual(unavailable);
    expect(store.log.getState()).toMatchObject({ errorDialog: null, eventLog: [] });
  });

  it("calls no backend command", async () => {
    const store = await joinRoom();
    const backend = new ScriptedWatcherBackend();
    backend.desktop = false;
    const { bridge } = makeBridge(store, backend);

    await bridge.start(settings("inf_daken_counter"));

    expect(backend.calls).toEqual([]);
    expect(bridge.getState().watcherState).toEqual(unavailable);
  });
});
