// A TCP proxy between the app and the arena server, so that a test can take the network away the
// way a real outage does: `cut()` drops every open connection at once, and until `restore()` new
// connections are accepted but carry nothing (a black hole, as a dead link looks to a client);
// `restore()` connects the waiting ones through, so a reconnect attempt made during the outage
// completes once the network is back.

import net from "node:net";

export class TcpProxy {
  #server;
  #target;
  #down = false;
  // Open pairs: { client, upstream }.
  #pairs = new Set();
  // Clients that arrived during an outage, paused until restore.
  #waiting = new Set();
  // Connections seen, for the assertions: every client the proxy accepted.
  accepted = 0;

  constructor(server, target) {
    this.#server = server;
    this.#target = target;
  }

  // Listens on a free loopback port in front of `targetUrl` (the arena server's base URL).
  static async start(targetUrl) {
    const url = new URL(targetUrl);
    const target = { host: url.hostname, port: Number(url.port || (url.protocol === "https:" ? 443 : 80)) };
    const server = net.createServer();
    const proxy = new TcpProxy(server, target);
    server.on("connection", (client) => proxy.#accept(client));
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", resolve);
    });
    return proxy;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.#server.address().port}`;
  }

  get down() {
    return this.#down;
  }

  #accept(client) {
    this.accepted += 1;
    client.on("error", () => {});
    if (this.#down) {
      client.pause();
      this.#waiting.add(client);
      client.once("close", () => this.#waiting.delete(client));
      return;
    }
    this.#connect(client);
  }

  #connect(client) {
    if (client.destroyed) return;
    const upstream = net.connect(this.#target);
    const pair = { client, upstream };
    this.#pairs.add(pair);
    const drop = () => {
      this.#pairs.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    upstream.on("error", drop);
    client.on("close", drop);
    upstream.on("close", drop);
    client.pipe(upstream);
    upstream.pipe(client);
  }

  // Drops every open connection; new ones wait until `restore()`.
  cut() {
    this.#down = true;
    for (const { client, upstream } of [...this.#pairs]) {
      client.destroy();
      upstream.destroy();
    }
    this.#pairs.clear();
  }

  restore() {
    this.#down = false;
    const waiting = [...this.#waiting];
    this.#waiting.clear();
    for (const client of waiting) this.#connect(client);
  }

  async close() {
    this.cut();
    for (const client of this.#waiting) client.destroy();
    this.#waiting.clear();
    await new Promise((resolve) => this.#server.close(() => resolve()));
  }
}
