#!/usr/bin/env node
// A result's way to every member of its room, through Debian's nginx with TLS (the shipped site,
// tests/proxy/nginx-front.sh) against straight to the arena server on loopback, in the same run:
// two players play whole ARENA matches, alternating the two ways, and each RESULT_SUBMIT is timed
// until every member has the ROOM_UPDATED it causes. Also what nginx holds for open room
// connections: its worker's memory with none and with --idle connections open.
//
//   node bench/proxy_latency.mjs [--matches 10] [--idle 200] [--server build/corvana-arena-server]
//
// Needs openssl and nginx (scripts/setup installs both). The certificate authority is made here
// and given to this process only (NODE_EXTRA_CA_CERTS of a child run).

import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { REPO_ROOT, repoPath, requireFromUi } from "../tests/e2e/shared/paths.mjs";
import { createRoom } from "../tests/e2e/shared/rooms.mjs";
import { chartKey, joinIdentity, newPlayerKey, roomSocketUrl } from "../tests/e2e/shared/roomPlayer.mjs";
import { SHORT_PHASES } from "../tests/e2e/desktop/arenaServer.mjs";
import { APP_PICK, HOST_PICK, expectedKey } from "../tests/e2e/desktop/charts.mjs";

const WebSocket = requireFromUi("ws");
const { values: options } = parseArgs({
  options: {
    matches: { type: "string", default: "10" },
    idle: { type: "string", default: "200" },
    server: { type: "string", default: "build/corvana-arena-server" },
    work: { type: "string" },
  },
});

function sh(command, args) {
  execFileSync(command, args, { stdio: "ignore" });
}

async function waitFor(what, probe, timeoutMs = 15_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The parent: certificates, the server, nginx; then the measuring child with the authority trusted.
async function parent() {
  const work = mkdtempSync(path.join(tmpdir(), "proxy-latency-"));
  const children = [];
  try {
    const p = (name) => path.join(work, name);
    sh("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=bench CA",
      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", p("ca.key"), "-out", p("ca.pem")]);
    sh("openssl", ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost", "-keyout", p("server.key"), "-out", p("server.csr")]);
    writeFileSync(p("server.ext"), "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    sh("openssl", ["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem")]);

    const server = spawn(repoPath(options.server), ["--address", "127.0.0.1", "--port", "0", "--data-dir", p("data"),
      "--chart-master", path.join(REPO_ROOT, "data/chart-master.json"), "--trusted-proxy", "127.0.0.1", "--room-create-per-minute", "100000",
      "--room-create-burst", "100000", ...SHORT_PHASES], { stdio: ["ignore", "ignore", "pipe"] });
    children.push(server);
    let log = "";
    server.stderr.on("data", (chunk) => (log += chunk));
    const port = await waitFor("the server", () => /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log)?.[1]);
    const front = spawn(path.join(REPO_ROOT, "tests/proxy/nginx-front.sh"), [work, port, p("server.pem"), p("server.key")], { stdio: "inherit" });
    children.push(front);
    const [httpsPort] = (await waitFor("nginx", () => { try { return readFileSync(p("ports"), "utf8"); } catch { return ""; } })).split(" ");
    const measured = spawn(process.execPath, [process.argv[1], ...process.argv.slice(2), "--work", work], {
      stdio: "inherit",
      env: { ...process.env, NODE_EXTRA_CA_CERTS: p("ca.pem"), PROXY_BENCH_DIRECT: `http://127.0.0.1:${port}`, PROXY_BENCH_TLS: `https://localhost:${httpsPort}`, PROXY_BENCH_NGINX_PID: p("nginx.pid") },
    });
    process.exitCode = await new Promise((resolve) => measured.once("exit", resolve));
  } finally {
    for (const child of children.reverse()) {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    }
    rmSync(work, { recursive: true, force: true });
  }
}

// One member's connection: every message stamped with performance.now() as it arrives.
class Member {
  messages = [];
  #waiters = new Set();
  constructor(base, roomId, name) {
    Object.assign(this, { base, roomId, name, playerId: `bench-${randomUUID()}`, key: newPlayerKey() });
  }
  async join() {
    this.socket = new WebSocket(roomSocketUrl(this.base, this.roomId));
    this.socket.on("message", (data) => {
      const at = performance.now();
      const message = JSON.parse(String(data));
      this.messages.push({ ...message, at });
      for (const waiter of [...this.#waiters]) waiter();
    });
    await new Promise((resolve, reject) => {
      this.socket.once("open", resolve);
      this.socket.once("error", reject);
    });
    const challenge = await this.next((m) => m.type === "JOIN_CHALLENGE", 0);
    this.send("ROOM_JOIN", { display_name: this.name, source: "inf-notebook", identity: joinIdentity(this.key, this.roomId, this.playerId, challenge.payload.challenge) });
    const answer = await this.next((m) => m.type === "ROOM_JOIN_ACCEPTED" || m.type === "ROOM_JOIN_REJECTED", 0);
    if (answer.type !== "ROOM_JOIN_ACCEPTED") throw new Error(`${this.name} refused: ${JSON.stringify(answer.payload)}`);
  }
  send(type, payload) {
    this.socket.send(JSON.stringify({ type, client_msg_id: randomUUID(), room_id: this.roomId, player_id: this.playerId, payload }));
  }
  next(accept, since = this.messages.length, timeoutMs = 15_000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.messages.slice(since).find(accept);
        if (!found) return;
        this.#waiters.delete(check);
        clearTimeout(timer);
        resolve(found);
      };
      const timer = setTimeout(() => {
        this.#waiters.delete(check);
        reject(new Error(`${this.name}: timed out; seen ${this.messages.slice(since).map((m) => m.type).join(", ")}`));
      }, timeoutMs);
      this.#waiters.add(check);
      check();
    });
  }
  close() {
    this.socket.close(1000);
  }
}

const snapshotOf = (m) => m.payload?.room_state_snapshot;

// One whole match; answers each submit's time until both members had its ROOM_UPDATED (ms).
async function playMatch(base) {
  const { room_id: roomId } = await createRoom(process.env.PROXY_BENCH_DIRECT, { max_players: 2, room_comment: "bench" });
  const members = [new Member(base, roomId, "HOST"), new Member(base, roomId, "GUEST")];
  for (const member of members) await member.join();
  for (const member of members) member.send("READY_SET", { ready: true });
  await members[0].next((m) => snapshotOf(m)?.players?.length === 2 && snapshotOf(m).players.every((p) => p.ready), 0);
  members[0].send("START_MATCH", { request_id: randomUUID() });
  await members[0].next((m) => snapshotOf(m)?.room_state === "PICKING", 0);
  members[0].send("PICK_SUBMIT", { request_id: randomUUID(), pick_chart_key: chartKey(HOST_PICK) });
  members[1].send("PICK_SUBMIT", { request_id: randomUUID(), pick_chart_key: chartKey(APP_PICK) });
  const samples = [];
  for (const [round, pick] of [[0, HOST_PICK], [1, APP_PICK]]) {
    for (const member of members) await member.next((m) => snapshotOf(m)?.room_state === "PLAYING" && snapshotOf(m).current_round?.round_index === round, 0);
    for (const [i, member] of members.entries()) {
      const since = members.map((m) => m.messages.length);
      const sent = performance.now();
      member.send("RESULT_SUBMIT", { request_id: randomUUID(), round_index: round, observed_key: expectedKey(pick), metric_value: 1000 + i });
      const updates = await Promise.all(members.map((m, j) => m.next((x) => x.type === "ROOM_UPDATED", since[j])));
      samples.push(Math.max(...updates.map((u) => u.at)) - sent);
    }
  }
  for (const member of members) member.close();
  return samples;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms (${sorted.length} submits)`;
}

function nginxWorkerKb() {
  const master = readFileSync(process.env.PROXY_BENCH_NGINX_PID, "utf8").trim();
  const out = execFileSync("ps", ["-o", "pid=,rss=", "--ppid", master], { encoding: "utf8" }).trim();
  return out.split("\n").reduce((sum, line) => sum + Number(line.trim().split(/\s+/)[1] ?? 0), 0);
}

async function measure() {
  const direct = process.env.PROXY_BENCH_DIRECT;
  const tls = process.env.PROXY_BENCH_TLS;
  const matches = Number(options.matches);
  const results = { direct: [], tls: [] };
  // One of each first, not counted: connections, TLS sessions and the server warm up.
  await playMatch(direct);
  await playMatch(tls);
  for (let i = 0; i < matches; i += 1) {
    results.direct.push(...(await playMatch(direct)));
    results.tls.push(...(await playMatch(tls)));
  }
  console.log(`a result to every member, straight to the server (ws://): ${summary(results.direct)}`);
  console.log(`a result to every member, through nginx with TLS (wss://): ${summary(results.tls)}`);

  // What nginx holds for idle room connections (each a member of a room of its own, joined).
  const idle = Number(options.idle);
  const before = nginxWorkerKb();
  const open = [];
  for (let i = 0; i < idle; i += 1) {
    const { room_id: roomId } = await createRoom(direct, { max_players: 2, room_comment: "bench idle" });
    const member = new Member(tls, roomId, "IDLE");
    await member.join();
    open.push(member);
  }
  const after = nginxWorkerKb();
  console.log(
    `nginx worker memory: ${(before / 1024).toFixed(1)} MiB with no room connection, ${(after / 1024).toFixed(1)} MiB with ${idle} open ` +
      `(${(((after - before) * 1024) / idle / 1024).toFixed(1)} KiB each)`,
  );
  for (const member of open) member.close();
}

if (options.work) await measure();
else await parent();
