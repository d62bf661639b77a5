// The player frame of the app in a room: launching it against an arena server and a notebook
// folder, reading its stores through the --debug-ui hook, and saving screenshots.

import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { waitUntil } from "../shared/wait.mjs";
import { ARTIFACT_DIR, launchApp } from "./app.mjs";
import { chartKey } from "../shared/roomPlayer.mjs";

// The arena server of the suite, started by run.sh.
export function suiteApiBaseUrl() {
  const api = process.env.CORVANA_E2E_API;
  if (!api) throw new Error("CORVANA_E2E_API is not set: run the desktop suite through tests/e2e/desktop/run.sh");
  return api;
}

// The app as a notebook player: DJ NAME, player id, source and the tool's files come from the
// launch options, so the settings are complete from the first start.
export function launchNotebookPlayer({ apiBaseUrl, displayName, playerId, notebook, dataHome }) {
  return launchApp({
    page: "frame",
    dataHome,
    args: [
      "--automation",
      "--debug-ui",
      "--api",
      apiBaseUrl,
      "--name",
      displayName,
      "--player-id",
      playerId,
      "--source",
      "inf-notebook",
      "--notebook-path",
      notebook.recentPath,
      "--records-path",
      notebook.summaryPath,
    ],
  });
}

// What the app's room session holds now, with its event log and dialog.
export function roomState(session) {
  return session.execute(
    `const state = window.__corvana.roomSession.getState();
    const log = window.__corvana.roomSession.log.getState();
    return {
      connectionStatus: state.connectionStatus,
      roomId: state.roomId,
      snapshot: state.snapshot,
      eventLog: log.eventLog,
      errorDialog: log.errorDialog,
    };`,
  );
}

export function bridgeState(session) {
  return session.execute("return window.__corvana.bridge.getState();");
}

// Calls a room session action of the app (one no screen offers yet, such as a pick) and answers
// its boolean result.
export function roomAction(session, action, ...args) {
  return session.execute(
    `const [action, args] = arguments;
    return window.__corvana.roomSession[action](...args);`,
    [action, args],
  );
}

// Waits until the app's room snapshot is PLAYING round `roundIndex`.
export function waitForAppRound(session, roundIndex) {
  return waitUntil(
    `the app to hold round ${roundIndex} in PLAYING`,
    async () => (await roomState(session)).snapshot,
    (snapshot) => snapshot?.room_state === "PLAYING" && snapshot.current_round?.round_index === roundIndex,
    { timeoutMs: 15_000 },
  );
}

// Waits until the app's source watcher runs on the notebook files.
export function waitForWatcher(session, notebook) {
  return waitUntil(
    "the source watcher to run on the notebook files",
    async () => (await bridgeState(session)).watcherState,
    (state) =>
      state?.status === "RUNNING" &&
      state.source === "inf-notebook" &&
      state.watchedPaths.includes(notebook.summaryPath),
    { timeoutMs: 15_000 },
  );
}

// Saves the window as build/e2e-desktop/{name}.png and answers the file's path. The driver
// captures the last frame the view presented, which can lag the DOM by a frame or two, so the
// page first gets two animation frames and a moment to present what it holds now.
export async function saveScreenshot(session, name) {
  await session.executeAsync(
    `const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 150)));`,
  );
  const png = Buffer.from(await session.screenshot(), "base64");
  await mkdir(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, `${name}.png`);
  await writeFile(file, png);
  return file;
}

// Takes the network away behind `proxy` and waits until both ends have noticed: the server has
// marked the app's player disconnected (as `host`, a scripted member, sees it) and the app is
// trying to get back.
export async function takeNetworkAway({ proxy, host, session, playerId }) {
  const since = host.messages.length;
  proxy.cut();
  await host.waitForSnapshot(
    "the app marked disconnected",
    (s) => s.players.some((p) => p.player_id === playerId && !p.connected),
    { since },
  );
  await waitUntil(
    "the app to notice the lost connection",
    async () => (await roomState(session)).connectionStatus,
    (status) => status !== "CONNECTED",
  );
}

// The app, on its lobby, asks to join `roomId` through the lobby's "IDを手動入力" form.
export async function joinById(session, roomId) {
  const [openDialog] = await session.findAllByText("button", "IDを手動入力");
  if (!openDialog) throw new Error("no IDを手動入力 button in the lobby");
  await openDialog.click();
  await (await session.find('input[placeholder="00000000-0000-0000-0000-000000000000"]')).sendKeys(roomId);
  const [confirm] = await session.findAllByText("button", "参加を確定");
  await confirm.click();
}

// The app (on its lobby, watcher running) joins `roomId` by its id, gets ready, and the scripted
// `host` starts the match and picks HOST_PICK while the app picks APP_PICK; answers once the app
// holds round 0 (the host's pick) in PLAYING.
export async function joinAndStartDuel({ session, host, roomId, playerId, hostPick, appPick }) {
  await joinById(session, roomId);
  await host.waitForSnapshot("the app in the room", (s) => s.players.some((p) => p.player_id === playerId));
  if (!(await roomAction(session, "send", "READY_SET", { ready: true }))) throw new Error("READY_SET was not sent");
  await host.waitForSnapshot("the app ready", (s) => s.players.some((p) => p.player_id === playerId && p.ready));
  host.startMatch();
  await waitUntil("the app to see PICKING", async () => (await roomState(session)).snapshot?.room_state, (s) => s === "PICKING");
  host.pick(chartKey(hostPick));
  if (!(await roomAction(session, "submitPick", chartKey(appPick)))) throw new Error("the app's pick was not sent");
  await waitForAppRound(session, 0);
}
