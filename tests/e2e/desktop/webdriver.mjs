// A small W3C WebDriver client over fetch, and the WebKitWebDriver process it talks to.
//
// Only what the desktop suite uses: sessions, script execution, elements, title, window rect and
// screenshots. Every request has a deadline so that a wedged driver fails the test instead of
// hanging the run.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { appendFileSync, readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { sleep } from "../shared/wait.mjs";

// W3C's identifier of a web element reference in JSON.
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const DEFAULT_REQUEST_TIMEOUT_MS = 30_000;
// Creating a session launches the app; WebKit's first start on a cold machine can be slow.
const NEW_SESSION_TIMEOUT_MS = 60_000;
const APP_SPAWN_GRACE_MS = 5_000;

export class WebDriverError extends Error {
  constructor(method, path, status, error, message) {
    super(`${method} ${path} failed (${status} ${error}): ${message}`);
    this.name = "WebDriverError";
    this.status = status;
    this.error = error;
    this.driverMessage = message;
  }
}

async function request(baseUrl, method, path, body, timeoutMs = DEFAULT_REQUEST_TIMEOUT_MS, cancel = undefined) {
  const timeout = AbortSignal.timeout(timeoutMs);
  let response;
  try {
    response = await fetch(baseUrl + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: cancel ? AbortSignal.any([timeout, cancel]) : timeout,
    });
  } catch (cause) {
    if (cancel?.aborted) throw cancel.reason;
    throw new Error(`${method} ${path}: no answer from the driver (${cause.message})`, { cause });
  }
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(method, path, response.status, "invalid response", text.slice(0, 500));
  }
  const value = parsed?.value;
  // W3C errors always come with an error status; a 200 value is the result, whatever its shape.
  if (!response.ok) {
    throw new WebDriverError(method, path, response.status, value?.error ?? "unknown error", value?.message ?? text);
  }
  return value;
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  text() {
    return this.session.command("GET", `/element/${this.id}/text`);
  }

  click() {
    return this.session.command("POST", `/element/${this.id}/click`, {});
  }

  clear() {
    return this.session.command("POST", `/element/${this.id}/clear`, {});
  }

  sendKeys(text) {
    return this.session.command("POST", `/element/${this.id}/value`, { text });
  }
}

export class Session {
  constructor(baseUrl, id, capabilities) {
    this.baseUrl = baseUrl;
    this.id = id;
    this.capabilities = capabilities;
    this.deleted = false;
  }

  command(method, path, body, timeoutMs) {
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  title() {
    return this.command("GET", "/title");
  }

  url() {
    return this.command("GET", "/url");
  }

  windowRect() {
    return this.command("GET", "/window/rect");
  }

  // Returns the base64 PNG of the current top-level browsing context.
  screenshot() {
    return this.command("GET", "/screenshot");
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  // The script's last argument is the callback that finishes it.
  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  // All elements matching a CSS selector, possibly none.
  async findAll(selector) {
    const found = await this.command("POST", "/elements", { using: "css selector", value: selector });
    return found.map((ref) => new Element(this, ref[ELEMENT_KEY]));
  }

  async find(selector) {
    const ref = await this.command("POST", "/element", { using: "css selector", value: selector });
    return new Element(this, ref[ELEMENT_KEY]);
  }

  // The elements matching a CSS selector whose text, trimmed, is exactly `text`: how a player
  // finds a button by its label.
  async findAllByText(selector, text) {
    const refs = await this.execute(
      `const [selector, text] = arguments;
      return [...document.querySelectorAll(selector)].filter((node) => node.textContent.trim() === text);`,
      [selector, text],
    );
    return refs.map((ref) => new Element(this, ref[ELEMENT_KEY]));
  }

  // The elements matching a CSS selector whose text contains `text` (a list entry by its title).
  async findAllContaining(selector, text) {
    const refs = await this.execute(
      `const [selector, text] = arguments;
      return [...document.querySelectorAll(selector)].filter((node) => node.textContent.includes(text));`,
      [selector, text],
    );
    return refs.map((ref) => new Element(this, ref[ELEMENT_KEY]));
  }

  async delete() {
    if (this.deleted) return;
    this.deleted = true;
    await request(this.baseUrl, "DELETE", `/session/${this.id}`, undefined, 15_000);
  }
}

// A free loopback port. Another process may take it before the driver binds it; startDriver
// notices that as an early exit and tries again.
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether `promise` settles within `ms`; the timer is cleared so that it keeps nothing alive.
async function settlesWithin(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  try {
    return await Promise.race([promise.then(() => true), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Process groups still to end when this process exits, whatever way the tests went.
const liveGroups = new Set();
process.once("exit", () => {
  for (const pgid of liveGroups) killGroup(pgid, "SIGKILL");
});

// A running WebKitWebDriver in its own process group, so that stopping the group also ends the
// app and the WebKit helper processes it launched.
export class Driver {
  constructor(child, port, output) {
    this.child = child;
    this.port = port;
    this.baseUrl = `http://127.0.0.1:${port}`;
    this.output = output;
    this.exited = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.once("exit", () => resolve());
    });
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // The driver's recent output, for failure messages.
  log() {
    return this.output.join("").slice(-4000);
  }

  // Creating a session launches the app. The driver keeps waiting for an app that died on
  // start, so the app's process is watched too and its end fails the request at once.
  async newSession(capabilities) {
    const appGone = new AbortController();
    const watch = this.#watchApp(appGone);
    try {
      const value = await request(
        this.baseUrl,
        "POST",
        "/session",
        { capabilities },
        NEW_SESSION_TIMEOUT_MS,
        appGone.signal,
      );
      return new Session(this.baseUrl, value.sessionId, value.capabilities);
    } finally {
      watch.stop();
    }
  }

  #watchApp(controller) {
    let stopped = false;
    let seen = false;
    const started = Date.now();
    const timer = setInterval(() => {
      if (stopped) return;
      const alive = groupMembers(this.child.pid).filter((pid) => pid !== this.child.pid).length > 0;
      seen ||= alive;
      // The driver spawns the app as soon as the request arrives; the grace period covers a
      // slow fork on a busy machine.
      if (!alive && (seen || Date.now() - started > APP_SPAWN_GRACE_MS)) {
        const log = this.log();
        controller.abort(new Error(`the app exited before WebDriver could reach it${log ? `\n${log}` : ""}`));
      }
    }, 100);
    return {
      stop: () => {
        stopped = true;
        clearInterval(timer);
      },
    };
  }

  // Waits until the app and its WebKit processes have left the driver's group (the app exits by
  // itself once its session is deleted); false when they are still there after `timeoutMs`.
  async waitForAppExit(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (groupMembers(this.child.pid).some((pid) => pid !== this.child.pid)) {
      if (Date.now() >= deadline) return false;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return true;
  }

  // Ends the driver's whole process group: TERM first, KILL if it lingers.
  async stop() {
    killGroup(this.child.pid, "SIGTERM");
    const ended = await settlesWithin(this.exited, 3000);
    // The app may outlive a driver that exited on TERM; KILL takes whatever is left of the group.
    killGroup(this.child.pid, "SIGKILL");
    if (!ended) await settlesWithin(this.exited, 2000);
    liveGroups.delete(this.child.pid);
  }
}

// Live (not zombie) processes of a process group, from /proc.
function groupMembers(pgid) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "latin1");
    } catch {
      continue; // ended meanwhile
    }
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z" && state !== "X") members.push(Number(entry));
  }
  return members;
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch (error) {
    if (error.code !== "ESRCH") throw error;
  }
}


export async function startDriver({ binary = "WebKitWebDriver", env = process.env, readyTimeoutMs = 15_000 } = {}) {
  let lastFailure = "";
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const output = [];
    const child = spawn(binary, [`--port=${port}`, "--host=127.0.0.1"], {
      detached: true,
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    if (child.pid === undefined) {
      const [failure] = await once(child, "error");
      throw new Error(`cannot start ${binary}: ${failure.message}`);
    }
    liveGroups.add(child.pid);
    // run.sh ends these groups too, should this process itself be killed.
    if (process.env.CORVANA_E2E_PGID_FILE) appendFileSync(process.env.CORVANA_E2E_PGID_FILE, `${child.pid}\n`);
    child.stdout.on("data", (chunk) => output.push(chunk.toString()));
    child.stderr.on("data", (chunk) => output.push(chunk.toString()));
    const driver = new Driver(child, port, output);

    const deadline = Date.now() + readyTimeoutMs;
    while (Date.now() < deadline) {
      if (!driver.running) break;
      try {
        const status = await request(driver.baseUrl, "GET", "/status", undefined, 2000);
        if (status?.ready) return driver;
      } catch {
        // Not listening yet.
      }
      await sleep(50);
    }
    lastFailure = driver.running ? `not ready within ${readyTimeoutMs} ms` : `exited: ${driver.log()}`;
    await driver.stop();
  }
  throw new Error(`${binary} did not start: ${lastFailure}`);
}
