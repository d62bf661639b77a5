// Two players in one room over wss:// through the proxy: both joins are accepted, the host
// sees the guest arrive, and a PING is answered. The certificate is checked against the
// system's authorities plus NODE_EXTRA_CA_CERTS. Prints one line per step; exits 1 on failure.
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

const host = open("proxy-host");
await host.opened;
host.send("ROOM_JOIN", { display_name: "HOST", source: "inf_daken_counter" });
const accepted = await host.next("ROOM_JOIN_ACCEPTED");
if (accepted.payload.room_state_snapshot.room_id !== room) fail("joined another room");
console.log("host joined over wss");

const guest = open("proxy-guest");
await guest.opened;
guest.send("ROOM_JOIN", { display_name: "GUEST", source: "inf-notebook" });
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
