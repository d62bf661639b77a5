// The real app under WebDriver: its window, the embedded page and its launch parameters.

import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { REPO_ROOT, makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { APP_ORIGIN, ARTIFACT_DIR, DATA_FOLDER_NAME, WINDOW_TITLE, launchApp, testIdText } from "./app.mjs";
import { decodePng, distinctColours } from "./png.mjs";
import { BUILT_PLATFORM_KEY } from "./updateEndpoint.mjs";

describe("app start-up", () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => {
    await app?.close();
  });

  test("the window has the app's title and size", async () => {
    assert.equal(await app.session.title(), WINDOW_TITLE);
    // Xvfb runs no window manager, so the window has no decorations and the rect the driver
    // reports (the GTK window's) is the web view's size; the page's inner size says the same.
    const rect = await app.session.windowRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 1280, height: 900 });
    const inner = await app.session.execute("return { width: window.innerWidth, height: window.innerHeight };");
    assert.deepEqual(inner, { width: 1280, height: 900 });
  });

  test("the page is the UI embedded in the app, served from app://localhost/", async () => {
    const page = await app.session.execute(
      `const root = document.getElementById("root");
      return {
        origin: location.origin,
        href: location.href,
        rootChildren: root ? root.childElementCount : -1,
        heading: document.querySelector("h1")?.textContent ?? null,
        desktopOnlyNotice: document.querySelector('[data-testid="desktop-unavailable-notice"]') !== null,
      };`,
    );
    assert.equal(page.origin, APP_ORIGIN);
    // The shell names the platform it was built for as the update check's target.
    assert.equal(page.href, `${APP_ORIGIN}/index.html?diagnostics=1&updateTarget=${BUILT_PLATFORM_KEY}`);
    assert.equal(await app.session.url(), page.href);
    assert.ok(page.rootChildren > 0, "the React root rendered nothing");
    assert.equal(page.heading, WINDOW_TITLE);
    // The notice shows only when the page finds no native bridge.
    assert.equal(page.desktopOnlyNotice, false);
  });

  test("the embedded sound cues can be fetched and decoded by the page", async () => {
    const cues = ["round_intro", "count_beep", "phase_locked", "count_go", "match_found", "cancel", "error"];
    const decoded = await app.session.executeAsync(
      `const [cues, done] = arguments;
      const context = new AudioContext();
      Promise.all(cues.map(async (cue) => {
        const response = await fetch("/se/" + cue + ".mp3");
        const bytes = await response.arrayBuffer();
        const audio = await context.decodeAudioData(bytes);
        return { cue, ok: response.ok, bytes: bytes.byteLength, seconds: audio.duration };
      })).then(done, (error) => done({ error: String(error) }));`,
      [cues],
    );
    assert.ok(Array.isArray(decoded), `decoding failed: ${JSON.stringify(decoded)}`);
    for (const { cue, ok, bytes, seconds } of decoded) {
      const file = path.join(REPO_ROOT, "ui", "public", "se", `${cue}.mp3`);
      assert.ok(ok, cue);
      assert.equal(bytes, statSync(file).size, `${cue}: the page got other bytes than the built file`);
      assert.ok(seconds > 0.05 && seconds < 3, `${cue}: decoded to ${seconds} s`);
    }
  });

  test("the watcher is IDLE after start-up", async () => {
    await waitUntil("watcher-status to read IDLE", () => testIdText(app.session, "watcher-status"), (s) => s === "IDLE");
    assert.equal(await testIdText(app.session, "watcher-detail"), "Watcher not started.");
    assert.equal(await testIdText(app.session, "event-log-empty"), "No events yet.");
  });

  test("the app keeps its data under XDG_DATA_HOME", () => {
    assert.ok(
      existsSync(path.join(app.dataHome, DATA_FOLDER_NAME, "webview")),
      `no web view data under ${app.dataHome}/${DATA_FOLDER_NAME}`,
    );
  });

  test("a screenshot of the window is saved for the record", async () => {
    const png = Buffer.from(await app.session.screenshot(), "base64");
    await mkdir(ARTIFACT_DIR, { recursive: true });
    const file = path.join(ARTIFACT_DIR, "startup.png");
    await writeFile(file, png);

    const image = decodePng(png);
    assert.deepEqual({ width: image.width, height: image.height }, { width: 1280, height: 900 });
    // A blank or unpainted view is one or two colours; the rendered page has text and panels.
    assert.ok(distinctColours(image) > 16, `${file} looks blank`);
  });
});

describe("launch parameters", () => {
  let app;
  before(async () => {
    app = await launchApp({
      args: ["--automation", "--diagnostics", "--instance", "e2e 1", "--debug-ui", "--room-name", "a&b=c/ä"],
    });
  });
  after(async () => {
    await app?.close();
  });

  test("options other than the shell's own reach the page's query string", async () => {
    const location = await app.session.execute(
      "return { origin: location.origin, pathname: location.pathname, search: location.search };",
    );
    assert.equal(location.origin, APP_ORIGIN);
    assert.equal(location.pathname, "/index.html");
    assert.match(location.search, /[?&]diagnostics=1(&|$)/);
    assert.match(location.search, /[?&]instance=e2e%201(&|$)/);
    assert.match(location.search, /[?&]debugUi=1(&|$)/);
    // Values are encoded whole: `&` and `=` inside one cannot add or split parameters, and
    // `--automation` stays with the shell.
    const entries = await app.session.execute("return [...new URLSearchParams(location.search)];");
    assert.deepEqual(entries, [
      ["diagnostics", "1"],
      ["instance", "e2e 1"],
      ["debugUi", "1"],
      ["roomName", "a&b=c/ä"],
      ["updateTarget", BUILT_PLATFORM_KEY],
    ]);
  });
});

describe("web view storage", () => {
  let dataHome;
  const apps = [];
  before(async () => {
    dataHome = await makeTempDir("storage");
  });
  after(async () => {
    for (const app of apps) await app.close();
    await rm(dataHome, { recursive: true, force: true });
  });

  test("localStorage survives a restart and lives in the app's data folder", async () => {
    const value = `kept-${Date.now()}`;
    const first = await launchApp({ dataHome });
    apps.push(first);
    await first.session.execute("localStorage.setItem('corvana.e2e.probe', arguments[0]);", [value]);
    await first.close();

    const second = await launchApp({ dataHome });
    apps.push(second);
    assert.equal(await second.session.execute("return localStorage.getItem('corvana.e2e.probe');"), value);
    assert.ok(existsSync(path.join(dataHome, DATA_FOLDER_NAME, "webview", "storage")));
  });
});
