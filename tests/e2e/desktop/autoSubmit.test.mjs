// Auto-submit in the real app: the app joins a room of the real arena server through its lobby,
// the notebook tool's files record plays, and the other players see the app's results arrive,
// without a question when the play is the round's chart and after the player's answer when it
// is not.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir, readFile, rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { waitUntil } from "../shared/wait.mjs";
import {
  launchNotebookPlayer,
  roomState,
  saveScreenshot,
  suiteApiBaseUrl,
  waitForAppRound,
  waitForWatcher,
} from "./frame.mjs";
import { APP_PICK, GUEST_PICK, HOST_PICK, expectedKey, notebookChart } from "./charts.mjs";
import { NotebookFolder } from "./notebook.mjs";
import { RoomPlayer, chartKey } from "../shared/roomPlayer.mjs";

// One pick each. Rounds follow the players' slots: the host's pick first, then the others' by
// DJ NAME, so APP ("P2") plays round 1 and GUEST ("P3") round 2.
const ALIAS_HEADING = "登録先の譜面が一致しません";

describe("auto-submit in a room", () => {
  const apiBaseUrl = suiteApiBaseUrl();
  const appPlayerId = `e2e-app-${randomUUID()}`;
  let root;
  let notebook;
  let roomId;
  let host;
  let guest;
  let app;

  // The host's and the guest's results, sent once the app's is in, so that every round ends.
  async function othersSubmit(roundIndex, chart) {
    const since = host.messages.length;
    host.submitResult(roundIndex, expectedKey(chart), 1000);
    guest.submitResult(roundIndex, expectedKey(chart), 900);
    await host.waitFor(`round ${roundIndex} to end`, (m) => m.type === "ROUND_ENDED" && m.payload.round_index === roundIndex, {
      since,
    });
  }

  // The player's pick through the chart search that opens by itself while picking: the title
  // typed into the search, the difficulty narrowed by its letter, the chart pressed.
  async function pickThroughDialog(chart) {
    const search = await waitUntil("the chart search", () => app.session.find('input[placeholder="Search by Title or Artist..."]'), Boolean);
    await search.sendKeys(chart.title);
    const [letter] = await app.session.findAllByText("button", chart.difficulty[0]);
    await letter.click();
    await saveScreenshot(app.session, "auto-submit-pick-music");
    const song = await waitUntil(
      `${chart.title} listed alone`,
      async () => {
        const all = await app.session.findAll('[data-testid="chart-song"]');
        const matching = await app.session.findAllContaining('[data-testid="chart-song"]', chart.title);
        return all.length === 1 && matching.length === 1 ? matching[0] : null;
      },
      Boolean,
    );
    await song.click();
  }

  // The app's confirmation for a round as the host receives it, and the snapshot that follows it.
  async function appConfirmation(roundIndex, since) {
    const confirmed = await host.waitFor(
      `the app's confirmation of round ${roundIndex}`,
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === roundIndex,
      { since },
    );
    const snapshot = await host.waitForSnapshot(
      `a snapshot listing the app in round ${roundIndex}`,
      (s) => s.current_round?.round_index === roundIndex && s.current_round.confirmed.some((c) => c.player_id === appPlayerId),
      { since: host.messages.indexOf(confirmed) },
    );
    return { confirmation: confirmed.payload, listed: snapshot.current_round.confirmed.find((c) => c.player_id === appPlayerId) };
  }

  function appConfirmationsOf(roundIndex) {
    return host.messages.filter(
      (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId && m.payload.round_index === roundIndex,
    );
  }

  function sourceMeta(chart, { timestamp, score, misscount }) {
    return {
      source: "inf-notebook",
      timestamp,
      difficulty: chart.difficulty,
      title: chart.title,
      title_search_key: chart.title_search_key,
      score,
      misscount,
      file_path: notebook.summaryPath,
    };
  }

  // The unresolved-result dialog as the player sees it: its text, or null while none is shown.
  function aliasDialogText() {
    return app.session.execute(
      `const dialog = document.querySelector('[data-testid="unresolved-result-dialog"] [role="dialog"]');
      return dialog ? dialog.innerText : null;`,
    );
  }

  async function answerAliasDialog(label) {
    const [button] = await app.session.findAllByText('[data-testid="unresolved-result-dialog"] button', label);
    assert.ok(button, `no "${label}" button in the dialog`);
    await button.click();
    await waitUntil("the dialog to close", aliasDialogText, (text) => text === null);
  }

  before(async () => {
    root = await makeTempDir("auto-submit");
    notebook = await NotebookFolder.create(path.join(root, "notebook"), [
      notebookChart(HOST_PICK),
      notebookChart(APP_PICK),
      notebookChart({ ...APP_PICK, difficulty: "ANOTHER" }),
      notebookChart(GUEST_PICK),
      notebookChart({ ...GUEST_PICK, difficulty: "NORMAL" }),
    ]);
    ({ room_id: roomId } = await createRoom(apiBaseUrl, { max_players: 3, room_comment: "e2e auto-submit" }));
    host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    await host.join();
    guest = new RoomPlayer({ apiBaseUrl, roomId, displayName: "P3", source: "inf_daken_counter" });
    await guest.join();
    guest.setReady(true);
    app = await launchNotebookPlayer({ apiBaseUrl, displayName: "P2", playerId: appPlayerId, notebook });
  });

  after(async () => {
    await app?.close();
    await host?.close();
    await guest?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("the app joins the host's room by its id through the lobby", async () => {
    await waitForWatcher(app.session, notebook);
    const [openDialog] = await app.session.findAllByText("button", "IDを手動入力");
    assert.ok(openDialog, "no IDを手動入力 button in the lobby");
    await openDialog.click();
    const roomIdField = await app.session.find('input[placeholder="00000000-0000-0000-0000-000000000000"]');
    await roomIdField.sendKeys(roomId);
    await saveScreenshot(app.session, "auto-submit-join-by-id");
    const [confirm] = await app.session.findAllByText("button", "参加を確定");
    await confirm.click();

    const joined = await host.waitForSnapshot("the app in the room", (s) => s.players.some((p) => p.player_id === appPlayerId));
    assert.deepEqual(
      joined.players.map(({ player_id, display_name, source, role }) => ({ player_id, display_name, source, role })),
      [
        { player_id: host.playerId, display_name: "HOST", source: "inf-notebook", role: "HOST" },
        { player_id: guest.playerId, display_name: "P3", source: "inf_daken_counter", role: "GUEST" },
        { player_id: appPlayerId, display_name: "P2", source: "inf-notebook", role: "GUEST" },
      ],
    );
    const state = await waitUntil("the app to be connected to the room", () => roomState(app.session), (s) => s.snapshot !== null);
    assert.equal(state.connectionStatus, "CONNECTED");
    assert.equal(state.roomId, roomId);
    assert.equal(state.errorDialog, null);
    await saveScreenshot(app.session, "auto-submit-room-lobby");
    // An audio probe: every sound the page starts, through Web Audio or a media element.
    await app.session.execute(
      `window.__cueProbe = [];
      const startBuffer = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        window.__cueProbe.push({ via: "webaudio", seconds: this.buffer ? this.buffer.duration : null });
        return startBuffer.apply(this, args);
      };
      const playMedia = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__cueProbe.push({ via: "media", src: this.src });
        return playMedia.call(this);
      };`,
    );
  });

  test("a play of the round's chart is confirmed for the app with its score, unasked", async () => {
    const [readyUp] = await waitUntil("the READY UP button", () => app.session.findAllByText("button", "READY UP"), (b) => b.length === 1);
    await readyUp.click();
    await host.waitForSnapshot("the app ready", (s) => s.players.some((p) => p.player_id === appPlayerId && p.ready));
    host.startMatch();
    await host.waitForSnapshot("PICKING", (s) => s.room_state === "PICKING");
    await waitUntil("the app to see PICKING", async () => (await roomState(app.session)).snapshot?.room_state, (s) => s === "PICKING");
    host.pick(chartKey(HOST_PICK));
    guest.pick(chartKey(GUEST_PICK));
    await pickThroughDialog(APP_PICK);
    const playing = await host.waitForSnapshot("PLAYING round 0", (s) => s.room_state === "PLAYING" && s.current_round?.round_index === 0);
    assert.deepEqual(
      playing.frozen_rounds.map((round) => round.expected_key),
      [HOST_PICK, APP_PICK, GUEST_PICK].map(expectedKey),
    );
    await waitForAppRound(app.session, 0);

    const since = host.messages.length;
    const play = { score: 1500, misscount: 12 };
    const { timestamp } = await notebook.play({ ...notebookChart(HOST_PICK), ...play });
    const { confirmation, listed } = await appConfirmation(0, since);
    assert.deepEqual(
      { status: confirmation.status, metric_value: confirmation.metric_value, submitted_by: confirmation.submitted_by },
      { status: "PLAYED", metric_value: 1500, submitted_by: "SELF" },
    );
    assert.deepEqual(confirmation.source_meta, sourceMeta(HOST_PICK, { timestamp, ...play }));
    assert.deepEqual(listed, confirmation);
    const { eventLog } = await roomState(app.session);
    assert.ok(eventLog.includes(`Auto-submitted SCORE from inf-notebook (${timestamp}).`), eventLog.join("\n"));
    assert.equal(await aliasDialogText(), null);
    await saveScreenshot(app.session, "auto-submit-round-0-confirmed");
    await othersSubmit(0, HOST_PICK);
  });

  test("a play of another difficulty is registered for the round once the player agrees", async () => {
    await waitForAppRound(app.session, 1);
    const since = host.messages.length;
    const play = { score: 1234, misscount: 5 };
    const { timestamp } = await notebook.play({ ...notebookChart(APP_PICK), difficulty: "ANOTHER", ...play });

    const text = await waitUntil("the unresolved-result dialog", aliasDialogText, (t) => t !== null);
    assert.ok(text.includes(ALIAS_HEADING), text);
    assert.ok(text.includes("A. 現在の登録先") && text.includes("B. 受信リザルトの解釈結果"), text);
    assert.ok(text.includes("C. 不一致: 難易度"), text);
    await saveScreenshot(app.session, "auto-submit-unresolved-alias");
    // Nothing is sent while the player has not answered.
    assert.deepEqual(appConfirmationsOf(1), []);

    await answerAliasDialog("登録する");
    const { confirmation } = await appConfirmation(1, since);
    assert.deepEqual(
      { status: confirmation.status, metric_value: confirmation.metric_value, submitted_by: confirmation.submitted_by },
      { status: "PLAYED", metric_value: 1234, submitted_by: "SELF" },
    );
    // The server took it as the round's chart; what was played stays in the source details.
    assert.deepEqual(confirmation.source_meta, sourceMeta({ ...APP_PICK, difficulty: "ANOTHER" }, { timestamp, ...play }));
    const { eventLog } = await roomState(app.session);
    assert.ok(eventLog.includes(`Auto-submitted EXSCORE from inf-notebook (${timestamp}).`), eventLog.join("\n"));
    await saveScreenshot(app.session, "auto-submit-round-1-confirmed");
    await othersSubmit(1, APP_PICK);
  });

  test("a play the player declines is not registered; the next play of the round's chart is", async () => {
    await waitForAppRound(app.session, 2);
    const since = host.messages.length;
    await notebook.play({ ...notebookChart(GUEST_PICK), difficulty: "NORMAL", score: 400, misscount: 80 });
    await waitUntil("the unresolved-result dialog", aliasDialogText, (t) => t?.includes(ALIAS_HEADING));
    await answerAliasDialog("今回は登録しない");
    const declined = await waitUntil(
      "the declined play in the event log",
      async () => (await roomState(app.session)).eventLog,
      (log) => log.includes("Source auto-submit skipped: unresolved_alias was not approved."),
    );
    assert.ok(declined);

    // Had the declined play been sent, the round would hold its score and this play would not
    // have been sent at all.
    const play = { score: 1111, misscount: 3 };
    const { timestamp } = await notebook.play({ ...notebookChart(GUEST_PICK), ...play });
    const { confirmation } = await appConfirmation(2, since);
    assert.equal(confirmation.metric_value, 1111);
    assert.deepEqual(confirmation.source_meta, sourceMeta(GUEST_PICK, { timestamp, ...play }));
    assert.equal(appConfirmationsOf(2).length, 1);

    await othersSubmit(2, GUEST_PICK);
    const summary = await host.waitFor("the match result", (m) => m.type === "RESULT_READY", { since });
    const appResults = summary.payload.per_round.rounds.map(
      (round) => round.results.find((result) => result.player_id === appPlayerId).metric_value,
    );
    assert.deepEqual(appResults, [1500, 1234, 1111]);
    await waitUntil("the app to see the results", async () => (await roomState(app.session)).snapshot?.room_state, (s) => s === "RESULT");
    await saveScreenshot(app.session, "auto-submit-result");
  });

  test("the rounds were heard: the cue player started sounds while the match ran", async () => {
    const probe = await app.session.execute("return window.__cueProbe;");
    assert.ok(Array.isArray(probe) && probe.length > 0, `no sound was started: ${JSON.stringify(probe)}`);
  });

  test("the room is archived as one JSON file under the app's data folder, ending with the results", async () => {
    const folder = path.join(app.dataHome, "com.corvana.arena.client", "room-results");
    const file = await waitUntil(
      "the room's result file with the final results",
      async () => {
        const names = (await readdir(folder)).filter((name) => name.endsWith(`-${roomId}.json`));
        if (names.length !== 1) return null;
        const document = JSON.parse(await readFile(path.join(folder, names[0]), "utf8"));
        return document.result_ready !== null ? document : null;
      },
      Boolean,
    );
    assert.equal(file.room_id, roomId);
    assert.ok(file.entries.length >= 2, `only ${file.entries.length} entries archived`);
    const states = file.entries.map((entry) => entry.room_state_snapshot.room_state);
    assert.equal(states[0], "LOBBY");
    assert.equal(states.at(-1), "RESULT");
    assert.deepEqual(
      file.result_ready.per_round.rounds.map((round) => round.results.find((r) => r.player_id === appPlayerId).metric_value),
      [1500, 1234, 1111],
    );
  });
});
