// Nothing lost when the app is killed in the middle of a room: the app reaches the arena server
// through a TCP proxy that takes the network away mid-round; a play is recorded meanwhile, and the
// app is killed with SIGKILL right after its "held" line (once the app's own process alone, once
// with its web processes). Started again on the same data folder, it takes its seat back in the
// room by itself, the held play is confirmed in its round, and the room's archive file still holds
// every entry written before the kill.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { readFile, readdir, rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { APP_PATH, DATA_FOLDER_NAME } from "./app.mjs";
import {
  bridgeState,
  joinAndStartDuel,
  launchNotebookPlayer,
  roomState,
  takeNetworkAway,
  waitForAppRound,
  waitForWatcher,
} from "./frame.mjs";
import { APP_PICK, HOST_PICK, expectedKey, notebookChart } from "./charts.mjs";
import { NotebookFolder } from "./notebook.mjs";
import { RoomPlayer } from "../shared/roomPlayer.mjs";
import { TcpProxy } from "../shared/tcpProxy.mjs";

// The processes of a group, from /proc, with the program each runs.
function groupProcesses(pgid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) !== pgid || state === "Z" || state === "X") continue;
      let exe = "";
      try {
        exe = readlinkSync(`/proc/${entry}/exe`);
      } catch {
        // ended meanwhile, or not ours to read
      }
      found.push({ pid: Number(entry), exe });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// SIGKILL to the app's own process, or to it and every web process it started (all of the
// driver's group but the driver), as a crash or the system would.
function killApp(app, { withWebProcesses }) {
  const driverPid = app.driver.child.pid;
  const members = groupProcesses(driverPid).filter((p) => p.pid !== driverPid);
  const appProcess = members.find((p) => p.exe === path.resolve(APP_PATH));
  assert.ok(appProcess, `the app's process was not found among ${JSON.stringify(members)}`);
  const victims = withWebProcesses ? members : [appProcess];
  assert.ok(!withWebProcesses || victims.length > 1, "the app has no web processes of its own");
  for (const { pid } of victims) process.kill(pid, "SIGKILL");
  return victims.length;
}

describe("the app killed in the middle of a room", () => {
  const apiBaseUrl = process.env.CORVANA_E2E_API;
  const appPlayerId = `e2e-app-${randomUUID()}`;
  let root;
  let dataHome;
  let notebook;
  let proxy;
  let roomId;
  let host;
  let app;

  const launch = () =>
    launchNotebookPlayer({ apiBaseUrl: proxy.baseUrl, displayName: "P2", playerId: appPlayerId, notebook, dataHome });

  // The room's archive files (one expected) and their entries.
  async function archive() {
    const folder = path.join(dataHome, DATA_FOLDER_NAME, "room-results");
    const names = (await readdir(folder)).filter((name) => name.endsWith(`-${roomId.replace(/[^A-Za-z0-9]/g, "-")}.json`));
    assert.equal(names.length, 1, `archive files: ${names.join(", ")}`);
    return JSON.parse(await readFile(path.join(folder, names[0]), "utf8")).entries;
  }

  const outage = () => takeNetworkAway({ proxy, host, session: app.session, playerId: appPlayerId });

  // A play during an outage, the app killed right after its held line, the network back and the
  // app started again: the play must be confirmed in its round and the archive keep its entries.
  async function killedAfterHeld(roundIndex, pick, score, withWebProcesses) {
    const since = host.messages.length;
    await outage();
    const entriesBefore = await archive();
    const { timestamp } = await notebook.play({ ...notebookChart(pick), score, misscount: 3 });
    await waitUntil(
      "the held line",
      async () => (await roomState(app.session)).eventLog,
      (lines) => lines.some((line) => line.startsWith("Source auto-submit held: ") && line.includes(`(${timestamp})`)),
      { timeoutMs: 15_000 },
    );
    killApp(app, { withWebProcesses });
    await app.close();
    app = null;

    proxy.restore();
    app = await launch();
    const confirmed = await host.waitFor(
      `the app's confirmation of round ${roundIndex}`,
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === roundIndex,
      { since, timeoutMs: 30_000 },
    );
    assert.deepEqual(
      { status: confirmed.payload.status, metric_value: confirmed.payload.metric_value, timestamp: confirmed.payload.source_meta?.timestamp },
      { status: "PLAYED", metric_value: score, timestamp },
    );
    const state = await roomState(app.session);
    assert.equal(state.roomId, roomId);
    assert.equal(state.connectionStatus, "CONNECTED");
    assert.equal(state.errorDialog, null);
    assert.deepEqual((await bridgeState(app.session)).heldResults, []);

    // The rejoined app has recorded the room again: the file keeps what it held before the kill.
    const entriesAfter = await waitUntil("the archive continued", archive, (entries) => entries.length > entriesBefore.length);
    assert.deepEqual(entriesAfter.slice(0, entriesBefore.length), entriesBefore);
  }

  before(async () => {
    assert.ok(apiBaseUrl, "CORVANA_E2E_API is not set: run the desktop suite through tests/e2e/desktop/run.sh");
    root = await makeTempDir("crash-recovery");
    dataHome = path.join(root, "data");
    notebook = await NotebookFolder.create(path.join(root, "notebook"), [notebookChart(HOST_PICK), notebookChart(APP_PICK)]);
    proxy = await TcpProxy.start(apiBaseUrl);
    ({ room_id: roomId } = await createRoom(apiBaseUrl, { max_players: 2, room_comment: "e2e crash recovery" }));
    host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    await host.join();
    app = await launch();
  });

  after(async () => {
    await app?.close();
    await host?.close();
    await proxy?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the app joins and the match starts", async () => {
    await waitForWatcher(app.session, notebook);
    await joinAndStartDuel({ session: app.session, host, roomId, playerId: appPlayerId, hostPick: HOST_PICK, appPick: APP_PICK });
  });

  test("killed alone right after the held line: the seat is taken back and the play confirmed", async () => {
    await killedAfterHeld(0, HOST_PICK, 1500, false);
    const since = host.messages.length;
    host.submitResult(0, expectedKey(HOST_PICK), 1000);
    await host.waitFor("round 0 to end", (m) => m.type === "ROUND_ENDED" && m.payload.round_index === 0, { since });
  });

  test("killed with its web processes: the same, for the next round", async () => {
    await waitForAppRound(app.session, 1);
    await killedAfterHeld(1, APP_PICK, 1600, true);
  });
});
