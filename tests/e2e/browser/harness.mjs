// What the browser tests share: Chromium through playwright-core, one fresh browser context per
// player (so a fresh localStorage, that is a first start), the arena server's HTTP API seen from
// outside the app, and screenshots. Waiting, private arena servers and room creation are shared
// with the desktop suite (tests/e2e/shared/).

import { mkdir } from "node:fs/promises";
import path from "node:path";
import { REPO_ROOT, requireFromUi } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";

export const ARTIFACT_DIR = path.join(REPO_ROOT, "build", "e2e-browser");
export const CHROMIUM_PATH = process.env.CORVANA_CHROMIUM || "/usr/bin/chromium";

const { chromium } = requireFromUi("playwright-core");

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
// `locale` is the browser's (and so the page's Intl default) locale.
// `beforeLoad(context)` runs before the page is opened (to install a controllable clock, say).
export async function openApp(
  browser,
  { api = sharedArenaUrl(), params = {}, viewport = VIEWPORTS.large, locale = "ja-JP", beforeLoad = async () => {} } = {},
) {
  const context = await browser.newContext({ viewport, locale });
  await beforeLoad(context);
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

// The host's way out of a room: LEAVE ROOM (or the final view's own leave button, `label`), then
// "退出する" in the confirmation that the host (and only the host) is asked.
export async function leaveRoomAsHost(page, label = "LEAVE ROOM") {
  await page.getByRole("button", { name: label, exact: true }).click();
  const confirm = page.getByRole("dialog").filter({ hasText: "退出すると今回の対戦準備は中止されます。よろしいですか？" });
  await confirm.getByRole("button", { name: "退出する", exact: true }).click();
}
