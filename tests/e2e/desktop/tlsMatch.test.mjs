// The app on an arena server reached over the internet's way: Debian's nginx in front of the
// suite's server with the shipped site configuration, TLS with a certificate for localhost from an
// authority that run.sh made and had the system trust. Two apps, each with its own data folder and
// notebook tool, play a whole ARENA match there: the lobby over https, the room over wss. And the
// same server reached by an address its certificate was not issued for: the player is told that
// the certificate was refused and why, not that the connection failed.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, readFile, readdir, rm, stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { REPO_ROOT, makeTempDir } from "../shared/paths.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { chartKey } from "../shared/roomPlayer.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { DATA_FOLDER_NAME } from "./app.mjs";
import { APP_PICK, HOST_PICK, notebookChart } from "./charts.mjs";
import { joinById, launchNotebookPlayer, roomAction, roomState, saveScreenshot, suiteApiBaseUrl, waitForWatcher } from "./frame.mjs";
import { NotebookFolder } from "./notebook.mjs";

// nginx in front of the suite's server, until the suite ends; answers its https port.
async function startFront(work) {
  const { CORVANA_E2E_TLS_CERT: certificate, CORVANA_E2E_TLS_KEY: key, CORVANA_E2E_TLS_TRUSTED: trusted } = process.env;
  assert.ok(certificate && key && trusted, "the TLS certificate and its trusted authority come from tests/e2e/desktop/run.sh");
  const serverPort = new URL(suiteApiBaseUrl()).port;
  const front = spawn(path.join(REPO_ROOT, "tests/proxy/nginx-front.sh"), [work, serverPort, certificate, key], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  const exited = new Promise((resolve) => front.once("exit", resolve));
  const ports = await waitUntil(
    "nginx to accept connections",
    async () => {
      if (front.exitCode !== null) throw new Error(`nginx-front.sh ended (${front.exitCode})`);
      return readFile(path.join(work, "ports"), "utf8").catch(() => "");
    },
    (text) => /^\d+ \d+/.test(text),
    { timeoutMs: 15_000 },
  );
  return {
    httpsPort: Number(ports.split(" ")[0]),
    async stop() {
      front.kill("SIGTERM");
      await exited;
    },
  };
}

function lobbyLoad(session, apiBaseUrl) {
  return session.executeAsync(
    `const [url, done] = arguments;
    const lobby = window.__corvana.lobbyList;
    lobby.refresh(url).then(() => {
      const { rooms, errorMessage } = lobby.getState();
      done({ rooms: rooms.map((room) => room.roomId), errorMessage });
    });`,
    [apiBaseUrl],
  );
}

// A backend command through the app's bridge, as the page calls it.
function backend(session, command, args = {}) {
  return session.executeAsync(
    `const [command, args, done] = arguments;
    window.webkit.messageHandlers.corvana.postMessage({ command, args }).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error: String(error && error.message ? error.message : error) }),
    );`,
    [command, args],
  );
}

function waitForSnapshot(session, what, accept, timeoutMs = 15_000) {
  return waitUntil(what, async () => (await roomState(session)).snapshot, (snapshot) => snapshot !== null && accept(snapshot), { timeoutMs });
}

describe("playing through nginx with TLS", () => {
  let root;
  let front;
  const apps = [];

  before(async () => {
    root = await makeTempDir("tls");
    front = await startFront(root);
  });

  after(async () => {
    for (const app of apps) await app.close();
    await front?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("two apps play a whole ARENA match, the lobby over https and the room over wss", async () => {
    const apiBaseUrl = `https://localhost:${front.httpsPort}`;
    const { room_id: roomId } = await createRoom(suiteApiBaseUrl(), { max_players: 2, room_comment: "e2e over TLS" });
    const players = [];
    for (const [name, score] of [["HOST", 1600], ["GUEST", 1400]]) {
      const notebook = await NotebookFolder.create(path.join(root, name, "notebook"), [notebookChart(HOST_PICK), notebookChart(APP_PICK)]);
      const playerId = randomUUID();
      const app = await launchNotebookPlayer({ apiBaseUrl, displayName: name, playerId, notebook, dataHome: path.join(root, name, "data") });
      apps.push(app);
      await waitForWatcher(app.session, notebook);
      players.push({ name, score, playerId, notebook, session: app.session });
    }
    const [host, guest] = players;

    for (const player of players) {
      const lobby = await lobbyLoad(player.session, apiBaseUrl);
      assert.equal(lobby.errorMessage, null, `${player.name}'s lobby over https`);
      assert.ok(lobby.rooms.includes(roomId), `${player.name}'s lobby lists the room: ${lobby.rooms.join(", ")}`);
    }
    // The first to join is the room's host.
    await joinById(host.session, roomId);
    await waitForSnapshot(host.session, "the host in the room", (s) => s.players.some((p) => p.player_id === host.playerId));
    await joinById(guest.session, roomId);
    for (const player of players) {
      await waitForSnapshot(player.session, `${player.name} seeing both players`, (s) => s.players.length === 2);
      assert.equal((await roomState(player.session)).connectionStatus, "CONNECTED");
      assert.ok(await roomAction(player.session, "send", "READY_SET", { ready: true }), `${player.name}'s READY_SET`);
    }
    await waitForSnapshot(host.session, "both ready", (s) => s.players.every((p) => p.ready));
    assert.ok(await roomAction(host.session, "startMatch"), "the host's start");
    for (const [player, pick] of [[host, HOST_PICK], [guest, APP_PICK]]) {
      await waitForSnapshot(player.session, `${player.name} picking`, (s) => s.room_state === "PICKING");
      assert.ok(await roomAction(player.session, "submitPick", chartKey(pick)), `${player.name}'s pick`);
    }

    // Each round played by both through their notebook tools; each app submits its own play.
    for (const [round, pick] of [[0, HOST_PICK], [1, APP_PICK]]) {
      for (const player of players) {
        await waitForSnapshot(player.session, `${player.name} in round ${round}`, (s) => s.room_state === "PLAYING" && s.current_round?.round_index === round);
      }
      for (const player of players) await player.notebook.play({ ...notebookChart(pick), score: player.score + round, misscount: 5 });
      for (const player of players) {
        await waitForSnapshot(
          player.session,
          `${player.name} past round ${round}`,
          (s) => s.room_state === "RESULT" || (s.current_round?.round_index ?? -1) > round,
        );
      }
    }

    for (const [player, outcome] of [[host, "WIN"], [guest, "LOSE"]]) {
      const state = await waitUntil(
        `${player.name}'s final results and history`,
        () =>
          player.session.execute(
            `const [roomId] = arguments;
            const room = window.__corvana.roomSession.getState();
            const stats = window.__corvana.battleStats.getState();
            const match = stats.archive.matches.find((m) => m.match_id.startsWith(roomId + "@"));
            return { room: room.snapshot?.room_state, ready: room.resultReady?.room_id ?? null, result: match?.match_result ?? null,
                     complete: match?.is_complete ?? false };`,
            [roomId],
          ),
        (s) => s.ready === roomId && s.complete,
        { timeoutMs: 20_000 },
      );
      assert.deepEqual(state, { room: "RESULT", ready: roomId, result: outcome, complete: true }, player.name);
    }
    await saveScreenshot(host.session, "tls-match-host-result");

    // Each app proved its player id with its own key, made in its data folder for the user only;
    // the key's secret is in no log, archive or page storage of the run.
    const secrets = [];
    for (const player of players) {
      const file = path.join(root, player.name, "data", DATA_FOLDER_NAME, "player-key");
      assert.equal((await stat(file)).mode & 0o777, 0o600, `${player.name}'s key file`);
      const [header, secret] = (await readFile(file, "utf8")).split("\n");
      assert.equal(header, "corvana-player-key-v1");
      secrets.push(secret);
      const storage = await player.session.execute(
        "return JSON.stringify(Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));",
      );
      assert.ok(!storage.includes(secret), `${player.name}'s page storage holds the key`);
    }
    assert.notEqual(secrets[0], secrets[1]);
    const texts = [];
    for (const dir of [root, process.env.CORVANA_E2E_LOG_DIR].filter(Boolean)) {
      for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
        if (!entry.isFile() || entry.name === "player-key" || entry.name.endsWith(".key") || entry.name.endsWith(".pem")) continue;
        const file = path.join(entry.parentPath ?? entry.path, entry.name);
        if ((await stat(file)).size < 8 << 20) texts.push([file, await readFile(file, "latin1")]);
      }
    }
    for (const secret of secrets) {
      const found = texts.filter(([, text]) => text.includes(secret)).map(([file]) => file);
      assert.deepEqual(found, [], "files holding a player key's secret");
    }
  });

  test("the player key survives a restart, binds the id on the server and moves to another app by export and import", async () => {
    const apiBaseUrl = `https://localhost:${front.httpsPort}`;
    const playerId = randomUUID();
    const home = (name) => path.join(root, "moving", name);
    const launch = async (name) => {
      const notebook = await NotebookFolder.create(path.join(home(name), "notebook"), []);
      const app = await launchNotebookPlayer({ apiBaseUrl, displayName: "MOVER", playerId, notebook, dataHome: path.join(home(name), "data") });
      apps.push(app);
      return app;
    };
    const close = async (app) => {
      await app.close();
      apps.splice(apps.indexOf(app), 1);
    };

    // The first computer joins once: the server binds the id to its key.
    const { room_id: first } = await createRoom(suiteApiBaseUrl(), { max_players: 2, room_comment: "e2e key first" });
    let old = await launch("old");
    const key = (await backend(old.session, "get_player_key")).value.public_key;
    await joinById(old.session, first);
    await waitForSnapshot(old.session, "the first computer in its room", (s) => s.players.some((p) => p.player_id === playerId));
    await close(old);
    old = await launch("old");
    assert.deepEqual(await backend(old.session, "get_player_key"), { ok: true, value: { public_key: key } }, "the key after a restart");
    const usb = path.join(root, "moving", "usb");
    await mkdir(usb, { recursive: true });
    const exported = await backend(old.session, "export_player_key", { request: { directory: usb } });
    assert.deepEqual(exported, { ok: true, value: { path: path.join(usb, "corvana-dadir-player-key.txt") } });
    await close(old);

    // Another computer under the same id, with a key of its own: refused, and told why.
    const { room_id: second } = await createRoom(suiteApiBaseUrl(), { max_players: 2, room_comment: "e2e key second" });
    const moved = await launch("new");
    assert.notEqual((await backend(moved.session, "get_player_key")).value.public_key, key);
    await joinById(moved.session, second);
    const refused = await waitUntil("the refused join's dialog", async () => (await roomState(moved.session)).errorDialog, (d) => d !== null, { timeoutMs: 20_000 });
    assert.deepEqual(
      { title: refused.title, description: refused.description },
      {
        title: "参加できません",
        description: "このプレイヤーIDはサーバーで別のプレイヤー鍵と結び付いています。以前のPCで書き出した鍵を設定の「Player Key」から読み込んでください",
      },
    );
    const [ok] = await moved.session.findAllByText("button", "OK");
    await ok.click();
    await waitUntil("the dialog closed", async () => (await roomState(moved.session)).errorDialog, (d) => d === null);

    // With the exported key it is the same player.
    assert.deepEqual(await backend(moved.session, "import_player_key", { request: { directory: usb } }), { ok: true, value: { public_key: key } });
    // The join form keeps the room's id after a refusal: the player confirms again.
    const [confirm] = await moved.session.findAllByText("button", "参加を確定");
    await confirm.click();
    await waitForSnapshot(moved.session, "the second computer in the room under the moved key", (s) => s.players.some((p) => p.player_id === playerId));
  });

  test("a server whose certificate was issued for another name is said to be refused, for the lobby and for a room", async () => {
    // The certificate names localhost only.
    const apiBaseUrl = `https://127.0.0.1:${front.httpsPort}`;
    const { room_id: roomId } = await createRoom(suiteApiBaseUrl(), { max_players: 2, room_comment: "e2e certificate" });
    const notebook = await NotebookFolder.create(path.join(root, "refused", "notebook"), []);
    const app = await launchNotebookPlayer({ apiBaseUrl, displayName: "P3", playerId: randomUUID(), notebook, dataHome: path.join(root, "refused", "data") });
    apps.push(app);
    const text =
      `The server 127.0.0.1:${front.httpsPort} showed a certificate this computer does not trust: it was issued for another server name. ` +
      "Nothing was sent to it. Check the server address; if it is right, the server's certificate must be fixed by whoever runs it.";
    const lobby = await lobbyLoad(app.session, apiBaseUrl);
    assert.equal(lobby.errorMessage, text);

    await joinById(app.session, roomId);
    const dialog = await waitUntil(
      "the failed join's dialog",
      async () => (await roomState(app.session)).errorDialog,
      (d) => d !== null,
      { timeoutMs: 20_000 },
    );
    assert.deepEqual({ title: dialog.title, description: dialog.description }, { title: "Certificate error", description: text });
    await saveScreenshot(app.session, "tls-certificate-refused");
  });
});
