#!/usr/bin/env node
// Auto-submit latency of the real app: from the moment the notebook tool puts a new
// records/summary.json in place to the moment another player of the room receives
// PLAYER_ROUND_CONFIRMED for the app's player.
//
//   node bench/auto_submit_latency.mjs [--plays 20] [--json FILE]
//
// Plays 4-player ARENA matches on a local arena server (the app, a scripted host and two
// scripted guests; a match has one round per player) until `--plays` rounds have been measured.
// Every round the app's notebook folder records a play of the round's chart and the scripted
// players send theirs once the app's is confirmed. Needs build/corvana-dadir,
// build/corvana-arena-server, WebKitWebDriver and Xvfb (started here when DISPLAY is unset).
//
// Stages of each play, each measured on this machine's one clock:
//   detect   summary in place → the backend's FILE_CHANGED event (inotify, the parser's 120 ms
//            wait for the tool to finish writing, reading and diffing both files)
//   deliver  backend event → the page receives it
//   submit   page receives the event → RESULT_SUBMIT leaves the page's WebSocket
//   server   RESULT_SUBMIT sent → the server's time stamp on PLAYER_ROUND_CONFIRMED
//   fanout   server time stamp → the host receives it
// The server stamps whole milliseconds, so the last two can read a millisecond off each way.
// The floor printed after them is measured in the same run: the parser's fixed 120 ms wait plus
// a scripted player's own submit → confirmation round trip, the least any client could do.

import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { parseArgs } from "node:util";
import { SHORT_PHASES } from "../tests/e2e/desktop/arenaServer.mjs";
import { launchNotebookPlayer, roomAction, roomState, waitForAppRound, waitForWatcher } from "../tests/e2e/desktop/frame.mjs";
import { NotebookFolder } from "../tests/e2e/desktop/notebook.mjs";
import { RoomPlayer, chartKey } from "../tests/e2e/shared/roomPlayer.mjs";
import { startArenaServer } from "../tests/e2e/shared/arenaServer.mjs";
import { makeTempDir } from "../tests/e2e/shared/paths.mjs";
import { createRoom } from "../tests/e2e/shared/rooms.mjs";
import { waitUntil } from "../tests/e2e/shared/wait.mjs";

const { values: options } = parseArgs({
  options: {
    plays: { type: "string", default: "20" },
    json: { type: "string" },
  },
});
const PLAYS = Number(options.plays);
if (!Number.isInteger(PLAYS) || PLAYS < 1) throw new Error(`--plays must be a positive integer, not ${options.plays}`);

// One pick per player, all SP charts of data/chart-master.json.
const CHARTS = [
  { title: "ABSOLUTE", play_style: "SP", difficulty: "ANOTHER", title_search_key: "absolute" },
  { title: "A-JAX (3-WAY MIX)", play_style: "SP", difficulty: "HYPER", title_search_key: "a-jax (3-way mix)" },
  { title: "ACCELERATE", play_style: "SP", difficulty: "HYPER", title_search_key: "accelerate" },
  { title: "27th style", play_style: "SP", difficulty: "ANOTHER", title_search_key: "27th style" },
];
const STAGES = ["detect", "deliver", "submit", "server", "fanout", "total"];
// The notebook parser waits this long after a summary change before reading it.
const NOTEBOOK_WAIT_MS = 120;

// Timing probes in the page: when a backend event carrying observations arrives (registered
// for the capture phase, so that it runs before the app's own listener), and when a
// RESULT_SUBMIT is handed to the WebSocket.
const PAGE_PROBES = `
  const probes = (window.__latencyProbes = { events: [], sends: [] });
  window.addEventListener("corvana:event", (event) => {
    const payload = event.detail && event.detail.payload;
    const observations = payload && payload.parserOutput && payload.parserOutput.observations;
    if (payload && payload.kind === "FILE_CHANGED" && observations && observations.length > 0) {
      probes.events.push({ at: Date.now(), occurredAtMs: payload.occurredAtMs, timestamp: observations[0].timestamp });
    }
  }, true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try {
      const message = JSON.parse(data);
      if (message.type === "RESULT_SUBMIT") {
        probes.sends.push({ at: Date.now(), timestamp: message.payload.source_meta && message.payload.source_meta.timestamp });
      }
    } catch {}
    return send.call(this, data);
  };
  return true;`;

function quantile(sorted, q) {
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[index];
}

async function startDisplay() {
  if (process.env.DISPLAY) return null;
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb did not report a display within 10 s")), 10_000);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited (${code})`)));
    xvfb.stdio[3].on("data", (chunk) => {
      clearTimeout(timer);
      resolve(String(chunk).trim());
    });
  });
  process.env.DISPLAY = `:${display}`;
  process.env.GDK_BACKEND = "x11";
  delete process.env.WAYLAND_DISPLAY;
  return xvfb;
}

async function main() {
  const xvfb = await startDisplay();
  const server = await startArenaServer({ args: SHORT_PHASES });
  const root = await makeTempDir("latency");
  const players = [];
  let app;
  try {
    const apiBaseUrl = server.url;
    const notebook = await NotebookFolder.create(
      path.join(root, "notebook"),
      CHARTS.map(({ title, play_style, difficulty }) => ({ title, playStyle: play_style, difficulty })),
    );
    const { room_id: roomId } = await createRoom(apiBaseUrl, { max_players: 4, room_comment: "latency" });
    const host = new RoomPlayer({ apiBaseUrl, roomId, displayName: "HOST" });
    const guests = ["P3", "P4"].map((displayName) => new RoomPlayer({ apiBaseUrl, roomId, displayName }));
    players.push(host, ...guests);
    for (const player of players) await player.join();

    const appPlayerId = `latency-${randomUUID()}`;
    app = await launchNotebookPlayer({ apiBaseUrl, displayName: "P2", playerId: appPlayerId, notebook });
    const { session } = app;
    await waitForWatcher(session, notebook);
    await session.execute(PAGE_PROBES);
    const connection = { apiBaseUrl, playerId: appPlayerId, displayName: "P2", source: "inf-notebook" };
    if (!(await roomAction(session, "connect", { roomId }, connection))) throw new Error("the app refused to connect");
    await host.waitForSnapshot("the app in the room", (s) => s.players.some((p) => p.player_id === appPlayerId));

    const samples = [];
    let score = 1000;
    while (samples.length < PLAYS) {
      // A match: everyone ready, one pick each, then one round per player.
      const matchStart = host.messages.length;
      let since = matchStart;
      for (const guest of guests) guest.setReady(true);
      await roomAction(session, "send", "READY_SET", { ready: true });
      await host.waitForSnapshot("everyone ready", (s) => s.room_state === "LOBBY" && s.players.every((p) => p.ready), { since });
      host.startMatch();
      await host.waitForSnapshot("PICKING", (s) => s.room_state === "PICKING", { since });
      await waitUntil("the app to see PICKING", async () => (await roomState(session)).snapshot?.room_state, (s) => s === "PICKING");
      host.pick(chartKey(CHARTS[0]));
      guests.forEach((guest, i) => guest.pick(chartKey(CHARTS[i + 2])));
      await roomAction(session, "submitPick", chartKey(CHARTS[1]));
      const playing = await host.waitForSnapshot("PLAYING", (s) => s.room_state === "PLAYING", { since });

      for (const round of playing.frozen_rounds) {
        if (samples.length >= PLAYS) break;
        const chart = CHARTS.find((c) => chartKey(c) === chartKey(round.expected_key));
        await waitForAppRound(session, round.round_index);
        since = host.messages.length;
        score += 1;
        const { timestamp, summaryWrittenAt } = await notebook.play({
          title: chart.title,
          playStyle: chart.play_style,
          difficulty: chart.difficulty,
          score,
          misscount: 7,
        });
        const confirmed = await host.waitFor(
          `the app's confirmation of round ${round.round_index}`,
          (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === appPlayerId,
          { since },
        );
        if (confirmed.payload.metric_value !== score) {
          throw new Error(`the host saw ${confirmed.payload.metric_value} for the app, not ${score}`);
        }
        const probes = await session.execute("return window.__latencyProbes;");
        const event = probes.events.find((e) => e.timestamp === timestamp);
        const sent = probes.sends.find((s) => s.timestamp === timestamp);
        if (!event || !sent) throw new Error(`the page's probes missed the play at ${timestamp}`);
        const serverAt = Date.parse(confirmed.serverTime);
        samples.push({
          detect: event.occurredAtMs - summaryWrittenAt,
          deliver: event.at - event.occurredAtMs,
          submit: sent.at - event.at,
          server: serverAt - sent.at,
          fanout: confirmed.receivedAt - serverAt,
          total: confirmed.receivedAt - summaryWrittenAt,
        });
        process.stderr.write(`play ${samples.length}/${PLAYS}: ${samples.at(-1).total} ms\n`);

        // The scripted players' results; the first guest's send → the host's receipt of its
        // confirmation is the same path without the app, for the floor below.
        const ended = host.messages.length;
        const peerSentAt = Date.now();
        guests[0].submitResult(round.round_index, round.expected_key, 500);
        const peerConfirmed = await host.waitFor(
          "the first guest's confirmation",
          (m) => m.type === "PLAYER_ROUND_CONFIRMED" && m.payload.player_id === guests[0].playerId,
          { since: ended },
        );
        samples.at(-1).peerRoundTrip = peerConfirmed.receivedAt - peerSentAt;
        for (const player of [host, guests[1]]) player.submitResult(round.round_index, round.expected_key, 500);
        await host.waitFor("the round's end", (m) => m.type === "ROUND_ENDED" && m.payload.round_index === round.round_index, {
          since: ended,
        });
      }

      if (samples.length < PLAYS) {
        since = host.messages.length;
        await host.waitFor("the match result", (m) => m.type === "RESULT_READY", { since: matchStart });
        host.send("RETURN_TO_LOBBY", { request_id: randomUUID() });
        await host.waitForSnapshot("back in the lobby", (s) => s.room_state === "LOBBY", { since });
        await waitUntil("the app back in the lobby", async () => (await roomState(session)).snapshot?.room_state, (s) => s === "LOBBY");
      }
    }

    const summary = Object.fromEntries(
      STAGES.map((stage) => {
        const sorted = samples.map((s) => s[stage]).sort((a, b) => a - b);
        return [stage, { median: quantile(sorted, 0.5), p90: quantile(sorted, 0.9), min: sorted[0], max: sorted.at(-1) }];
      }),
    );
    console.log(`auto-submit latency over ${samples.length} plays (ms)`);
    console.log(["stage", "median", "p90", "min", "max"].map((h) => h.padStart(8)).join(""));
    for (const stage of STAGES) {
      const { median, p90, min, max } = summary[stage];
      console.log([stage, median, p90, min, max].map((v) => String(v).padStart(8)).join(""));
    }
    // Floor of the same run: the notebook parser's fixed 120 ms wait for the tool to finish
    // writing, plus a scripted player's submit → confirmation round trip on the same server.
    const floors = samples.map((s) => NOTEBOOK_WAIT_MS + s.peerRoundTrip).sort((a, b) => a - b);
    const ratios = samples.map((s) => s.total / (NOTEBOOK_WAIT_MS + s.peerRoundTrip)).sort((a, b) => a - b);
    summary.floor = { median: quantile(floors, 0.5), p90: quantile(floors, 0.9), min: floors[0], max: floors.at(-1) };
    summary.ratio = { median: quantile(ratios, 0.5), p90: quantile(ratios, 0.9) };
    console.log(
      `floor (${NOTEBOOK_WAIT_MS} ms notebook wait + a scripted player's submit round trip): median ${summary.floor.median} ms; ` +
        `total / floor: median ${summary.ratio.median.toFixed(2)}, p90 ${summary.ratio.p90.toFixed(2)}`,
    );
    if (options.json) await writeFile(options.json, `${JSON.stringify({ plays: samples.length, summary, samples }, null, 2)}\n`);
  } finally {
    await app?.close();
    for (const player of players) await player.close();
    await server.stop();
    await rm(root, { recursive: true, force: true });
    xvfb?.kill();
  }
}

await main();
