// No lost results in the real app: the app reaches the arena server through a TCP proxy that takes
// the network away in the middle of a round. A play the notebook tool records during the outage
// is held and sent once the app is back in the room, exactly once; a play recorded after the
// round was closed without the app is dropped with a line saying why.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { sleep, waitUntil } from "../shared/wait.mjs";
import {
  bridgeState,
  joinAndStartDuel,
  launchNotebookPlayer,
  roomState,
  saveScreenshot,
  suiteApiBaseUrl,
  takeNetworkAway,
  waitForAppRound,
  waitForWatcher,
} from "./frame.mjs";
import { APP_PICK, HOST_PICK, expectedKey, notebookChart } from "./charts.mjs";
import { NotebookFolder } from "./notebook.mjs";
import { RoomPlayer } from "../shared/roomPlayer.mjs";
import { TcpProxy } from "../shared/tcpProxy.mjs";

// The host's pick is round 0, the app's round 1.
describe("plays while the room connection is down", () => {
  const apiBaseUrl = suiteApiBaseUrl();
  const appPlayerId = `e2e-app-${randomUUID()}`;
  let root;
  let notebook;
  let proxy;
  let roomId;
  let host;
  let app;

  function appConfirmationsOf(roundIndex) {
    return host.messages.filter(
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === roundIndex,
    );
  }

  async function appLogIncludes(what, line) {
    return waitUntil(what, async () => (await roomState(app.session)).eventLog, (log) => log.includes(line), {
      timeoutMs: 15_000,
    });
  }

  const outage = () => takeNetworkAway({ proxy, host, session: app.session, playerId: appPlayerId });

  // The host ends the current round for everybody missing. The server takes it only once the
  // round has been in play for a moment, so an early one is repeated.
  async function forceAdvance(roundIndex) {
    for (;;) {
      const since = host.messages.length;
      host.send("FORCE_ADVANCE", { request_id: randomUUID() });
      const answer = await host.waitFor(
        `the end of round ${roundIndex}`,
        (m) => (m.type === "ROUND_ENDED" && m.payload.round_index === roundIndex) || m.type === "ERROR",
        { since },
      );
      if (answer.type === "ROUND_ENDED") return;
      assert.equal(answer.payload.code, "INVALID_STATE", `FORCE_ADVANCE refused: ${JSON.stringify(answer.payload)}`);
      await sleep(200);
    }
  }

  before(async () => {
    root = await makeTempDir("held-results");
    notebook = await NotebookFolder.create(path.join(root, "notebook"), [notebookChart(HOST_PICK), notebookChart(APP_PICK)]);
    proxy = await TcpProxy.start(apiBaseUrl);
    ({ room_id: roomId } = await createRoom(apiBaseUrl, { max_players: 2, room_comment: "e2e held results" }));
    host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    await host.join();
    app = await launchNotebookPlayer({ apiBaseUrl: proxy.baseUrl, displayName: "P2", playerId: appPlayerId, notebook });
  });

  after(async () => {
    await app?.close();
    await host?.close();
    await proxy?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the app joins through the proxy and the match starts", async () => {
    await waitForWatcher(app.session, notebook);
    await joinAndStartDuel({ session: app.session, host, roomId, playerId: appPlayerId, hostPick: HOST_PICK, appPick: APP_PICK });
    assert.ok(proxy.accepted > 0, "the app did not reach the server through the proxy");
  });

  test("a play recorded during the outage is sent after the reconnect, once", async () => {
    const since = host.messages.length;
    await outage();
    const play = { score: 1500, misscount: 12 };
    const { timestamp } = await notebook.play({ ...notebookChart(HOST_PICK), ...play });

    const held = `SCORE from inf-notebook (${timestamp}) is sent once it is back.`;
    await waitUntil(
      "the held line",
      async () => (await roomState(app.session)).eventLog,
      (lines) => lines.some((line) => line.startsWith("Source auto-submit held: the room connection is ") && line.endsWith(held)),
      { timeoutMs: 15_000 },
    );
    assert.equal((await bridgeState(app.session)).heldResults.length, 1);
    await saveScreenshot(app.session, "held-results-outage");
    assert.deepEqual(appConfirmationsOf(0), []);

    proxy.restore();
    const confirmed = await host.waitFor(
      "the app's confirmation of round 0",
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === 0,
      { since },
    );
    assert.deepEqual(
      { status: confirmed.payload.status, metric_value: confirmed.payload.metric_value, timestamp: confirmed.payload.source_meta?.timestamp },
      { status: "PLAYED", metric_value: 1500, timestamp },
    );
    await appLogIncludes("the sent line", `Auto-submitted SCORE from inf-notebook (${timestamp}).`);
    assert.deepEqual((await bridgeState(app.session)).heldResults, []);

    // The round ends with the host's result; by then a second send would have been refused.
    host.submitResult(0, expectedKey(HOST_PICK), 1000);
    await host.waitFor("round 0 to end", (m) => m.type === "ROUND_ENDED" && m.payload.round_index === 0, { since });
    assert.equal(appConfirmationsOf(0).length, 1);
    const state = await roomState(app.session);
    assert.equal(state.connectionStatus, "CONNECTED");
    assert.equal(state.errorDialog, null);
    await saveScreenshot(app.session, "held-results-sent");
  });

  test("a play recorded after its round was closed without the app is dropped with its line", async () => {
    await waitForAppRound(app.session, 1);
    const since = host.messages.length;
    await outage();
    host.submitResult(1, expectedKey(APP_PICK), 1000);
    await forceAdvance(1);
    await host.waitFor("the match result", (m) => m.type === "RESULT_READY", { since });

    // The app still shows round 1 in play: the play is held, not sent.
    const { timestamp } = await notebook.play({ ...notebookChart(APP_PICK), score: 1234, misscount: 5 });
    await waitUntil(
      "the held line",
      async () => (await roomState(app.session)).eventLog,
      (lines) => lines.some((line) => line.endsWith(`SCORE from inf-notebook (${timestamp}) is sent once it is back.`)),
      { timeoutMs: 15_000 },
    );

    proxy.restore();
    await appLogIncludes(
      "the dropped line",
      `Held result dropped (SCORE from inf-notebook (${timestamp})): round 2 is no longer being played.`,
    );
    const state = await roomState(app.session);
    assert.equal(state.snapshot.room_state, "RESULT");
    assert.equal(state.errorDialog, null);
    assert.deepEqual((await bridgeState(app.session)).heldResults, []);
    assert.deepEqual(
      appConfirmationsOf(1).map((m) => m.payload.status),
      ["TIMEOUT"],
    );
    await saveScreenshot(app.session, "held-results-dropped");
  });
});
