// Launching the real desktop app under WebDriver, and the helpers the desktop tests share.

import { rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { REPO_ROOT, makeTempDir, repoPath } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { startDriver } from "./webdriver.mjs";

export const APP_PATH = repoPath(process.env.CORVANA_APP || "build/corvana-dadir");
export const ARTIFACT_DIR = path.join(REPO_ROOT, "build", "e2e-desktop");
export const DATA_FOLDER_NAME = "com.corvana.arena.client";
export const WINDOW_TITLE = "Corvana Dadir";
export const APP_ORIGIN = "app://localhost";

// The launch arguments of the diagnostics page, which the command, watcher and start-up tests
// drive; without `--diagnostics` the app opens its player frame.
export const DIAGNOSTICS_ARGS = ["--automation", "--diagnostics"];

// Starts a driver and a session on the app with `args`, its data kept in a fresh XDG_DATA_HOME
// (or in `dataHome`, which the caller then owns and removes), and waits for `page` ("diagnostics",
// or "frame" for the player frame with its --debug-ui hook; null waits for nothing) to be ready. The caller must
// `close()` the result (in an `after` hook), which also runs on failure paths.
export async function launchApp({ args = DIAGNOSTICS_ARGS, dataHome: givenDataHome, page = "diagnostics" } = {}) {
  if (!process.env.DISPLAY) {
    throw new Error("DISPLAY is not set: run the desktop suite through tests/e2e/desktop/run.sh");
  }
  if (!existsSync(APP_PATH)) {
    throw new Error(`the app is missing at ${APP_PATH}: build it with ninja -C build corvana-dadir`);
  }
  const dataHome = givenDataHome ?? (await makeTempDir("data"));
  let driver;
  let session;
  const close = async () => {
    try {
      if (session) {
        await session.delete();
        // Closing the window ends the app; let it finish as it would for a player, so that
        // what the web view stored is written before the driver's group is stopped.
        await driver.waitForAppExit(5000);
      }
    } catch {
      // The driver may already be gone; stopping its group below ends the app either way.
    } finally {
      if (driver) await driver.stop();
      if (!givenDataHome) await rm(dataHome, { recursive: true, force: true });
    }
  };
  try {
    driver = await startDriver({ env: { ...process.env, XDG_DATA_HOME: dataHome } });
    session = await driver.newSession({
      alwaysMatch: { "webkitgtk:browserOptions": { binary: APP_PATH, args } },
    });
    const app = { driver, session, dataHome, close };
    if (page === "frame") await waitForFrame(app);
    else if (page === "diagnostics") await waitForDiagnostics(app);
    return app;
  } catch (error) {
    const log = driver ? driver.log() : "";
    await close();
    if (log) error.message += `\n--- driver output ---\n${log}`;
    throw error;
  }
}

// The diagnostics page has rendered and its desktop hook is installed.
async function waitForDiagnostics({ session }) {
  await waitUntil(
    "the diagnostics page to render with its desktop hook",
    () =>
      session.execute(
        `return {
          readyState: document.readyState,
          screen: document.querySelector('[data-testid="diagnostics-screen"]') !== null,
          hook: typeof window.__corvanaDiagnostics === "object",
        };`,
      ),
    (page) => page.readyState === "complete" && page.screen && page.hook,
    { timeoutMs: 20_000 },
  );
}

// The player frame has rendered and exposes its stores to tests (--debug-ui).
async function waitForFrame({ session }) {
  await waitUntil(
    "the player frame to render with its --debug-ui hook",
    () =>
      session.execute(
        `const hook = window.__corvana;
        return {
          readyState: document.readyState,
          stores: hook ? ["roomSession", "settingsStore", "bridge", "lobbyList"].filter((name) => hook[name]) : null,
          diagnostics: document.querySelector('[data-testid="diagnostics-screen"]') !== null,
        };`,
      ),
    (page) => page.readyState === "complete" && page.stores?.length === 4 && !page.diagnostics,
    { timeoutMs: 20_000 },
  );
}

// Calls a backend command through the page's hook. Resolves { ok: true, value } or
// { ok: false, error, name } so that rejections can be asserted like results.
export function invokeCommand(session, command, args) {
  return session.executeAsync(
    `const [command, args, done] = arguments;
    window.__corvanaDiagnostics.invoke(command, args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error: error && error.message, name: error && error.name }),
    );`,
    [command, args],
  );
}

// Like invokeCommand, for calls that must succeed.
export async function invokeOk(session, command, args) {
  const result = await invokeCommand(session, command, args);
  if (!result.ok) throw new Error(`${command} was rejected: ${result.error}`);
  return result.value;
}

export function recordedEvents(session) {
  return session.execute("return window.__corvanaDiagnostics.events;");
}

export async function testIdText(session, testId) {
  return (await session.find(`[data-testid="${testId}"]`)).text();
}
