// A scripted room player: plays a room (made with tests/e2e/shared/rooms.mjs) over the room
// WebSocket like a client would, recording every message the server sends it. Like the app, it
// proves its player id on every join with an Ed25519 key of its own, signing the challenge the
// server opens each connection with.

import { generateKeyPairSync, randomUUID, sign } from "node:crypto";
import { requireFromUi } from "./paths.mjs";

// Node 20 has no WebSocket of its own; the UI's development dependency serves.
const WebSocket = requireFromUi("ws");

const DEFAULT_WAIT_MS = 15_000;

export function roomSocketUrl(apiBaseUrl, roomId) {
  const url = new URL(`${apiBaseUrl.replace(/\/+$/, "")}/api/rooms/${encodeURIComponent(roomId)}/ws`);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.href;
}

// A player's key pair (node:crypto KeyObjects), for RoomPlayer's `key` option.
export function newPlayerKey() {
  return generateKeyPairSync("ed25519");
}

// ROOM_JOIN's identity: the raw public key (the last 32 bytes of its SPKI DER) and the
// signature of "corvana-join-v1\n{room_id}\n{player_id}\n{challenge}", both base64url.
export function joinIdentity(key, roomId, playerId, challenge) {
  const publicKey = key.publicKey.export({ type: "spki", format: "der" }).subarray(-32);
  const message = Buffer.from(`corvana-join-v1\n${roomId}\n${playerId}\n${challenge}`, "utf8");
  return { public_key: publicKey.toString("base64url"), signature: sign(null, message, key.privateKey).toString("base64url") };
}

export class RoomPlayer {
  // Every server message in arrival order: { type, payload, serverTime, receivedAt } with
  // receivedAt this process's Date.now() when the message arrived.
  messages = [];
  #socket = null;
  #waiters = new Set();
  #closed = null;

  // `key`: the key pair that proves the player id (another RoomPlayer's `key` to play as the
  // same player again); a new one when not given; null joins without a proof, as clients from
  // before it did.
  constructor({ apiBaseUrl, roomId, displayName, playerId = `e2e-${randomUUID()}`, source = "inf-notebook", joinCode = null, key = newPlayerKey() }) {
    Object.assign(this, { apiBaseUrl, roomId, displayName, playerId, source, joinCode, key });
    // The seat's secret from the accepted join, sent with every later join of this player.
    this.memberToken = null;
  }

  // Opens the connection, waits for its JOIN_CHALLENGE, sends ROOM_JOIN and waits for the
  // server's answer to it.
  async join() {
    const connectedAt = this.messages.length;
    const socket = new WebSocket(roomSocketUrl(this.apiBaseUrl, this.roomId));
    this.#socket = socket;
    this.#closed = new Promise((resolve) => socket.once("close", (code, reason) => resolve({ code, reason: String(reason) })));
    socket.on("message", (data, isBinary) => {
      const receivedAt = Date.now();
      // The server speaks JSON text only; anything else is kept as such for the assertions.
      let message;
      try {
        message = isBinary ? { type: "<binary>" } : JSON.parse(String(data));
      } catch {
        message = { type: "<not JSON>", payload: String(data) };
      }
      this.messages.push({ type: message.type, payload: message.payload, serverTime: message.server_time, receivedAt });
      for (const waiter of [...this.#waiters]) waiter();
    });
    socket.on("close", () => {
      for (const waiter of [...this.#waiters]) waiter();
    });
    await new Promise((resolve, reject) => {
      socket.once("open", resolve);
      socket.once("error", reject);
    });
    const challenge = await this.waitFor("the connection's JOIN_CHALLENGE", (m) => m.type === "JOIN_CHALLENGE", { since: connectedAt });
    const since = this.messages.length;
    this.send("ROOM_JOIN", {
      display_name: this.displayName,
      source: this.source,
      ...(this.joinCode ? { join_code: this.joinCode } : {}),
      // A player joining its seat again proves it with the token of its first join.
      ...(this.memberToken ? { member_token: this.memberToken } : {}),
      ...(this.key ? { identity: joinIdentity(this.key, this.roomId, this.playerId, challenge.payload.challenge) } : {}),
    });
    const answer = await this.waitFor(
      "the answer to ROOM_JOIN",
      (m) => m.type === "ROOM_JOIN_ACCEPTED" || m.type === "ROOM_JOIN_REJECTED",
      { since },
    );
    if (answer.type === "ROOM_JOIN_REJECTED") throw new Error(`${this.displayName} was refused: ${answer.payload.reason}`);
    if (typeof answer.payload.member_token === "string") this.memberToken = answer.payload.member_token;
    return answer.payload.room_state_snapshot;
  }

  send(type, payload = {}) {
    if (this.#socket?.readyState !== WebSocket.OPEN) throw new Error(`${this.displayName}: the socket is not open`);
    this.#socket.send(
      JSON.stringify({ type, client_msg_id: randomUUID(), room_id: this.roomId, player_id: this.playerId, payload }),
    );
  }

  setReady(ready = true) {
    this.send("READY_SET", { ready });
  }

  startMatch() {
    this.send("START_MATCH", { request_id: randomUUID() });
  }

  pick(chartKey) {
    this.send("PICK_SUBMIT", { request_id: randomUUID(), pick_chart_key: chartKey });
  }

  submitResult(roundIndex, expectedKey, metricValue) {
    this.send("RESULT_SUBMIT", {
      request_id: randomUUID(),
      round_index: roundIndex,
      observed_key: expectedKey,
      metric_value: metricValue,
    });
  }

  // The newest snapshot the server sent this player, or null.
  latestSnapshot() {
    for (let i = this.messages.length - 1; i >= 0; i -= 1) {
      const snapshot = this.messages[i].payload?.room_state_snapshot;
      if (snapshot) return snapshot;
    }
    return null;
  }

  // Resolves with the first message from index `since` on that `accept` takes. Fails when the
  // connection closes first or after `timeoutMs`, naming what was awaited and the types seen.
  waitFor(what, accept, { since = 0, timeoutMs = DEFAULT_WAIT_MS } = {}) {
    return new Promise((resolve, reject) => {
      let timer;
      const check = () => {
        const found = this.messages.slice(since).find(accept);
        if (found) {
          finish();
          resolve(found);
        } else if (this.#socket?.readyState === WebSocket.CLOSED) {
          finish();
          reject(new Error(`${this.displayName}: the connection closed while waiting for ${what}${this.#seen(since)}`));
        }
      };
      const finish = () => {
        clearTimeout(timer);
        this.#waiters.delete(check);
      };
      timer = setTimeout(() => {
        finish();
        reject(new Error(`${this.displayName}: timed out after ${timeoutMs} ms waiting for ${what}${this.#seen(since)}`));
      }, timeoutMs);
      this.#waiters.add(check);
      check();
    });
  }

  // Waits for a snapshot (any message that carries one) that `accept` takes.
  async waitForSnapshot(what, accept, options) {
    const message = await this.waitFor(what, (m) => m.payload?.room_state_snapshot && accept(m.payload.room_state_snapshot), options);
    return message.payload.room_state_snapshot;
  }

  #seen(since) {
    const tail = this.messages.slice(since).slice(-12);
    const described = tail.map((m) => (m.type === "ERROR" ? `ERROR ${m.payload.code}: ${m.payload.message}` : m.type));
    return described.length ? `; received since: ${described.join(", ")}` : "; nothing received since";
  }

  async close() {
    const socket = this.#socket;
    if (!socket || socket.readyState === WebSocket.CLOSED) return;
    socket.close(1000, "Client disconnected.");
    const timeout = new Promise((resolve) => setTimeout(resolve, 2000).unref());
    await Promise.race([this.#closed, timeout]);
    if (socket.readyState !== WebSocket.CLOSED) socket.terminate();
  }
}

export function chartKey({ play_style, difficulty, title_search_key }) {
  return `${play_style}::${difficulty}::${title_search_key}`;
}
