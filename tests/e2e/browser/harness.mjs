// What the browser tests share: Chromium through playwright-core, one fresh browser context per
// player (so a fresh localStorage, that is a first start), the arena server's HTTP API seen from
// outside the app, and screenshots.

import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const ARTIFACT_DIR = path.join(REPO_ROOT, "build", "e2e-browser");
export const CHROMIUM_PATH = process.env.CORVANA_CHROMIUM || "/usr/bin/chromium";
export const ARENA_SERVER_PATH = path.resolve(
  REPO_ROOT,
  process.env.CORVANA_ARENA_SERVER || "build/corvana-arena-server",
);

// playwright-core is one of the UI's development packages; the suite lives outside ui/.
const { chromium } = createRequire(path.join(REPO_ROOT, "ui", "package.json"))("playwright-core");

export const VIEWPORTS = {
  large: { width: 1280, height: 900 },
  small: { width: 1024, height: 700 },
};

// A directory the settings accept outside the desktop app, where nothing checks the disk.
export const NOTEBOOK_DIRECTORY = "C:\\Users\\dj\\inf-notebook";

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser suite through tests/e2e/browser/run.sh`);
  return value;
}

export const appBaseUrl = () => requiredEnv("CORVANA_E2E_APP_URL");
export const sharedArenaUrl = () => requiredEnv("CORVANA_E2E_API");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until `accept` holds for its value and returns that value; on timeout the error
// names what was awaited and the last value seen.
export async function waitUntil(what, probe, accept = Boolean, { timeoutMs = 10_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await probe();
      lastError = undefined;
      if (accept(last)) return last;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const seen = lastError ? `error: ${lastError.message}` : `last value: ${JSON.stringify(last)}`;
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (${seen})`);
    }
    await sleep(intervalMs);
  }
}

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, timeout: 30_000 });
}

// Launch parameters that make the settings complete from the first start, so a test can begin
// in the lobby without passing through the settings screen.
export function readyPlayerParams(name) {
  return {
    name,
    source: "inf-notebook",
    notebookPath: `${NOTEBOOK_DIRECTORY}\\export\\recent.json`,
  };
}

export function appUrl(params) {
  const url = new URL(appBaseUrl());
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return url.toString();
}

// Opens the app in a new browser context, told the arena server through the `api` launch
// parameter. Uncaught page errors and the room WebSocket's messages (parsed) are collected.
export async function openApp(browser, { api = sharedArenaUrl(), params = {}, viewport = VIEWPORTS.large } = {}) {
  const context = await browser.newContext({ viewport, locale: "ja-JP" });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const pageErrors = [];
  const sent = [];
  const received = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  page.on("websocket", (socket) => {
    const parse = (frame) => {
      try {
        return JSON.parse(frame.payload);
      } catch {
        return { unparsed: String(frame.payload) };
      }
    };
    socket.on("framesent", (frame) => sent.push(parse(frame)));
    socket.on("framereceived", (frame) => received.push(parse(frame)));
  });
  await page.goto(appUrl({ api, ...params }));
  return { context, page, pageErrors, socket: { sent, received }, close: () => context.close() };
}

export async function screenshot(page, name) {
  await mkdir(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// A private arena server for tests that need to know every room in the lobby.
export async function startArenaServer() {
  const dataDir = await mkdtemp(path.join(tmpdir(), "corvana-e2e-arena-"));
  const child = spawn(
    ARENA_SERVER_PATH,
    [
      "--address", "127.0.0.1",
      "--port", "0",
      "--data-dir", dataDir,
      "--chart-master", path.join(REPO_ROOT, "data", "chart-master.json"),
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`arena server did not start within 10 s: ${log}`)), 10_000);
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`arena server exited with ${code}: ${log}`));
    });
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    await rm(dataDir, { recursive: true, force: true });
  };
  return { url, stop };
}

export const DEFAULT_ROOM = {
  visibility: "PUBLIC",
  join_code: null,
  mode: "ARENA",
  win_metric: "SCORE",
  play_style: "SP",
  level_filter: "ANY",
  room_comment: "",
  max_players: 2,
};

// Creates a room straight through the server's API, the way another client would.
export async function createRoomOnServer(api, settings) {
  const response = await fetch(`${api}/api/rooms`, {
    method: "POST",
    headers: { "content-type": "application/json; charset=utf-8" },
    body: JSON.stringify({ ...DEFAULT_ROOM, ...settings }),
  });
  if (!response.ok) throw new Error(`create room failed with ${response.status}: ${await response.text()}`);
  return response.json();
}

export async function lobbyRooms(api) {
  const response = await fetch(`${api}/api/lobby`);
  if (!response.ok) throw new Error(`lobby failed with ${response.status}`);
  return (await response.json()).rooms;
}

// The server's lobby entry of the room whose comment is `comment`, once it exists.
export function serverRoomByComment(api, comment, accept = () => true) {
  return waitUntil(
    `the server to list a room named ${JSON.stringify(comment)}`,
    async () => (await lobbyRooms(api)).find((room) => room.roomName === comment),
    (room) => room !== undefined && accept(room),
  );
}

export function uniqueTag(prefix) {
  return `${prefix}-${Math.random().toString(36).slice(2, 8)}`;
}
