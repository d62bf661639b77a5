// The start-up update gate in the real app: a local update endpoint with a package signed by a
// key pair made for this run, the "更新する" button, the download's progress and the install,
// which replaces a copy of the app in a temporary folder (never the app under test).

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { copyFile, readFile, rm, stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { APP_PATH, launchApp } from "./app.mjs";
import { makeSigningKey, signPackage, startUpdateEndpoint } from "./updateEndpoint.mjs";

const NEXT_VERSION = "1.1.0";

// The gate's screen as the player sees it, or the frame once the gate let the app start.
function gateView(session) {
  return session.execute(
    `const gate = document.querySelector('[data-testid="update-gate"]');
    const text = (id) => document.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
    const hook = window.__corvana;
    const spinner = document.querySelector('[data-testid="update-gate-spinner"]');
    return {
      phase: gate ? gate.dataset.phase : null,
      title: text("update-gate-title"),
      status: text("update-gate-status"),
      detail: document.querySelector('[data-testid="update-gate-status"]')?.title ?? null,
      current: text("update-gate-current"),
      next: text("update-gate-next"),
      event: text("update-gate-event"),
      sizes: text("update-gate-sizes"),
      percent: text("update-gate-percent"),
      button: text("update-gate-install"),
      spinning: spinner ? getComputedStyle(spinner).animationName === "update-gate-spin" : null,
      frame: !gate && !!hook && typeof hook.roomSession === "object",
    };`,
  );
}

const waitForPhase = (app, phase, timeoutMs = 20_000) =>
  waitUntil(`the update gate to reach ${phase}`, () => gateView(app.session), (view) => view.phase === phase, {
    timeoutMs,
  });

const waitForFrame = (app) =>
  waitUntil("the frame to replace the update gate", () => gateView(app.session), (view) => view.frame, {
    timeoutMs: 20_000,
  });

// The new "version": a small script followed by filler, so that the download has several chunks.
function makePackage() {
  return Buffer.concat([Buffer.from(`#!/bin/sh\necho corvana-dadir ${NEXT_VERSION}\nexit 0\n`), randomBytes(3 << 20)]);
}

// One run of the app against its own endpoint, with a copy of the app as the install target.
async function startScenario({ signedBytes, body }) {
  const folder = await makeTempDir("update");
  const installTarget = path.join(folder, "corvana-dadir");
  await copyFile(APP_PATH, installTarget);
  const before = await readFile(installTarget);
  const key = makeSigningKey();
  const pkg = makePackage();
  const endpoint = await startUpdateEndpoint({
    version: NEXT_VERSION,
    package: pkg,
    signature: signPackage(key, signedBytes ? signedBytes(pkg) : pkg),
    body,
  });
  const app = await launchApp({
    args: [
      "--automation",
      "--debug-ui",
      "--update-endpoint",
      endpoint.manifestUrl,
      "--update-pubkey",
      key.pubkey,
      "--update-install-path",
      installTarget,
    ],
    page: null,
  });
  return {
    app,
    endpoint,
    pkg,
    installTarget,
    before,
    close: async () => {
      await app.close();
      await endpoint.close();
      await rm(folder, { recursive: true, force: true });
    },
  };
}

async function offerAndPress(app) {
  const offered = await waitForPhase(app, "update-available");
  assert.deepEqual(
    { title: offered.title, status: offered.status, current: offered.current, next: offered.next, button: offered.button },
    { title: "更新が必要です", status: "最新の更新が見つかりました。", current: "1.0.0", next: NEXT_VERSION, button: "更新する" },
  );
  await (await app.session.find('[data-testid="update-gate-install"]')).click();
}

describe("update gate: a correctly signed update", () => {
  let scenario;
  before(async () => {
    scenario = await startScenario({ body: "hold" });
  });
  after(async () => {
    await scenario?.close();
  });

  test("is offered, downloads with progress, installs over the copy and lets the frame start", async () => {
    const { app, endpoint, pkg, installTarget } = scenario;
    await offerAndPress(app);
    // The endpoint holds the second half back, so the gate is mid-download here.
    const downloading = await waitUntil(
      "the gate to show download progress",
      () => gateView(app.session),
      (view) => view.phase === "downloading" && view.event === "Progress" && /^[1-9]\d?%$/.test(view.percent ?? ""),
    );
    assert.equal(downloading.title, "更新しています");
    assert.equal(downloading.status, "更新をダウンロードしています...");
    assert.match(downloading.sizes, /^\d+(\.\d)? (B|KB|MB) \/ 3\.0 MB$/);
    assert.equal(downloading.spinning, true, "the loader does not turn while downloading");
    endpoint.release();
    await waitForFrame(app);
    assert.deepEqual(endpoint.requests, ["/latest.json", "/package"]);
    const installed = await readFile(installTarget);
    assert.ok(installed.equals(pkg), "the copy was not replaced by the package");
    assert.ok(((await stat(installTarget)).mode & 0o111) !== 0, "the installed file is not executable");
  });
});

describe("update gate: failures start the current version", () => {
  const cases = [
    {
      name: "a package whose signature does not match",
      options: { signedBytes: (pkg) => Buffer.concat([pkg, Buffer.from("tampered")]), body: "whole" },
      detail: /signature/i,
    },
    { name: "a download whose connection breaks mid-body", options: { body: "cut" }, detail: /transfer closed with \d+ bytes remaining/ },
  ];
  for (const { name, options, detail } of cases) {
    describe(name, () => {
      let scenario;
      before(async () => {
        scenario = await startScenario(options);
      });
      after(async () => {
        await scenario?.close();
      });

      test("shows the download failure, then the frame; the install target is untouched", async () => {
        const { app, installTarget, before: original } = scenario;
        await offerAndPress(app);
        const failed = await waitForPhase(app, "failed");
        assert.deepEqual(
          { title: failed.title, status: failed.status, current: failed.current, next: failed.next },
          { title: "更新に失敗しました", status: "更新のダウンロードに失敗しました", current: "1.0.0", next: NEXT_VERSION },
        );
        assert.match(failed.detail, detail);
        await waitForFrame(app);
        assert.ok((await readFile(installTarget)).equals(original), "a failed update changed the install target");
      });
    });
  }
});

describe("update gate: the embedded configuration", () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--automation", "--debug-ui"], page: null });
  });
  after(async () => {
    await app?.close();
  });

  test("has no endpoint: the check fails and the frame starts", async () => {
    const view = await waitForFrame(app);
    assert.equal(view.phase, null);
  });
});
