// Two players in one room over wss:// through the proxy: each signs its connection's
// JOIN_CHALLENGE with a key of its own and its join is accepted, the host sees the guest
// arrive, and a PING is answered. The certificate is checked against the system's authorities
// plus NODE_EXTRA_CA_CERTS. Prints one line per step; exits 1 on failure.
import { generateKeyPairSync, sign } from "node:crypto";

const [base, room] = process.argv.slice(2);
const url = `${base.replace(/^https:/, "wss:")}/api/rooms/${encodeURIComponent(room)}/ws`;

function fail(message) {
  console.error(`wss: ${message}`);
  process.exit(1);
}

setTimeout(() => fail("timed out"), 15000).unref();

function open(playerId) {
  const ws = new WebSocket(url);
  const queue = [];
  const waiters = [];
  ws.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    const i = waiters.findIndex((w) => w.type === message.type);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(message);
    else queue.push(message);
  });
  ws.addEventListener("error", (event) => fail(`${playerId}: ${event.message ?? "transport error"}`));
  const next = (type) => {
    const i = queue.findIndex((m) => m.type === type);
    if (i >= 0) return Promise.resolve(queue.splice(i, 1)[0]);
    return new Promise((resolve) => waiters.push({ type, resolve }));
  };
  const send = (type, payload = {}) =>
    ws.send(JSON.stringify({ type, client_msg_id: crypto.randomUUID(), room_id: room, player_id: playerId, payload }));
  const opened = new Promise((resolve) => ws.addEventListener("open", resolve, { once: true }));
  return { ws, next, send, opened };
}

// ROOM_JOIN's proof of the player id: a new Ed25519 key's signature of the join's text.
function identity(playerId, challenge) {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const text = Buffer.from(`corvana-join-v1\n${room}\n${playerId}\n${challenge}`, "utf8");
  return {
    public_key: publicKey.export({ type: "spki", format: "der" }).subarray(-32).toString("base64url"),
    signature: sign(null, text, privateKey).toString("base64url"),
  };
}

async function join(client, playerId, payload) {
  await client.opened;
  const { challenge } = (await client.next("JOIN_CHALLENGE")).payload;
  client.send("ROOM_JOIN", { ...payload, identity: identity(playerId, challenge) });
}

const host = open("proxy-host");
await join(host, "proxy-host", { display_name: "HOST", source: "inf_daken_counter" });
const accepted = await host.next("ROOM_JOIN_ACCEPTED");
if (accepted.payload.room_state_snapshot.room_id !== room) fail("joined another room");
console.log("host joined over wss");

const guest = open("proxy-guest");
await join(guest, "proxy-guest", { display_name: "GUEST", source: "inf-notebook" });
await guest.next("ROOM_JOIN_ACCEPTED");
for (;;) {
  const update = await host.next("ROOM_UPDATED");
  if (update.payload.room_state_snapshot.players.length === 2) break;
}
console.log("host saw the guest join");

guest.send("PING");
await guest.next("PONG");
console.log("ping answered");
for (const c of [host, guest]) c.ws.close(1000);
process.exit(0);
