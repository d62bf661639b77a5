// The in-room debug panel of the real app (--debug-ui): a canned play goes into a round of the
// real arena server through the app's own watcher bridge and auto-submit, without the game and
// without any score tool's file.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { createRoom } from "../shared/rooms.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { RoomPlayer, chartKey } from "../shared/roomPlayer.mjs";
import { launchApp } from "./app.mjs";
import { HOST_PICK, APP_PICK, expectedKey } from "./charts.mjs";
import { roomAction, roomState, saveScreenshot, suiteApiBaseUrl, waitForAppRound } from "./frame.mjs";

describe("room debug panel", () => {
  const apiBaseUrl = suiteApiBaseUrl();
  const appPlayerId = `e2e-debug-${randomUUID()}`;
  let host;
  let app;

  before(async () => {
    const { room_id: roomId } = await createRoom(apiBaseUrl, { room_comment: "e2e debug panel" });
    host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    await host.join();
    app = await launchApp({
      page: "frame",
      args: ["--automation", "--debug-ui", "--api", apiBaseUrl, "--name", "DBG", "--player-id", appPlayerId],
    });
    const settings = { apiBaseUrl, playerId: appPlayerId, displayName: "DBG", source: "inf_daken_counter" };
    assert.equal(await roomAction(app.session, "connect", { roomId }, settings), true);
    await host.waitForSnapshot("the app in the room", (s) => s.players.some((p) => p.player_id === appPlayerId));
    await waitUntil("the app to hold the room", () => roomState(app.session), (s) => s.connectionStatus === "CONNECTED" && s.snapshot);
  });

  after(async () => {
    await app?.close();
    await host?.close();
  });

  test("a template played from the panel is the app's confirmed result of the current round", async () => {
    await roomAction(app.session, "send", "READY_SET", { ready: true });
    await host.waitForSnapshot("the app ready", (s) => s.players.some((p) => p.player_id === appPlayerId && p.ready));
    host.startMatch();
    await host.waitForSnapshot("PICKING", (s) => s.room_state === "PICKING");
    await waitUntil("the app to see PICKING", async () => (await roomState(app.session)).snapshot?.room_state, (s) => s === "PICKING");
    host.pick(chartKey(HOST_PICK));
    assert.equal(await roomAction(app.session, "submitPick", chartKey(APP_PICK)), true);
    await host.waitForSnapshot("PLAYING round 0", (s) => s.room_state === "PLAYING" && s.current_round?.round_index === 0);
    await waitForAppRound(app.session, 0);

    const [toggle] = await app.session.findAllByText('[data-testid="room-debug-panel"] button', "Debug");
    assert.ok(toggle, "no Debug button in the room view");
    await toggle.click();
    const [template] = await waitUntil(
      "the counter template, enabled",
      () => app.session.findAllByText('[data-testid="room-debug-panel"] button:not(:disabled)', "Counter: EX 2950, 2 miss"),
      (buttons) => buttons.length === 1,
    );
    const since = host.messages.length;
    await template.click();

    const confirmed = await host.waitFor(
      "the app's confirmation of round 0",
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === 0,
      { since },
    );
    assert.equal(confirmed.payload.status, "PLAYED");
    assert.equal(confirmed.payload.metric_value, 2950);
    assert.equal(confirmed.payload.source_meta?.source, "inf_daken_counter");
    await saveScreenshot(app.session, "debug-panel-played");
    const state = await roomState(app.session);
    assert.ok(state.eventLog.some((line) => line.startsWith("Auto-submitted SCORE from inf_daken_counter")), state.eventLog.join("\n"));
    // The round's chart is the host's pick; nothing else was submitted for the app.
    assert.deepEqual(state.snapshot.current_round.expected_key, expectedKey(HOST_PICK));
    assert.equal(
      host.messages.filter((m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId).length,
      1,
    );
  });
});
