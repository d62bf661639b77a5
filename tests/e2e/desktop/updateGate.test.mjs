// The start-up update gate in the real app: a local update endpoint with a package signed by a
// key pair made for this run, the "更新する" button, the download's progress, the install, which
// replaces a copy of the app in a temporary folder (never the app under test), and the restart
// into the installed version. Packages that are not what the manifest offers are refused.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync, readlinkSync, realpathSync } from "node:fs";
import { copyFile, readFile, rm, stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { APP_PATH, launchApp } from "./app.mjs";
import { BUILT_PLATFORM_KEY, makeSigningKey, releaseComment, signPackage, startUpdateEndpoint } from "./updateEndpoint.mjs";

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

// A package that is never meant to run: a small script followed by filler, so that the download
// has several chunks.
function makeScriptPackage() {
  return Buffer.concat([Buffer.from(`#!/bin/sh\necho corvana-dadir ${NEXT_VERSION}\nexit 0\n`), randomBytes(3 << 20)]);
}

// The next version: the app under test with the version of its embedded configuration changed
// to NEXT_VERSION. Its updater names that version in each request's User-Agent.
async function makeNextBuild() {
  const app = await readFile(APP_PATH);
  const current = Buffer.from('"version": "1.0.0"');
  const at = app.indexOf(current);
  assert.ok(at >= 0 && app.indexOf(current, at + 1) < 0, "the app's embedded version is not found exactly once");
  const next = Buffer.from(app);
  Buffer.from(`"version": "${NEXT_VERSION}"`).copy(next, at);
  return next;
}

// The app's processes in a driver's process group that run `program`, with their arguments.
function processesOf(pgid, program) {
  const wanted = realpathSync(program);
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) !== pgid || state === "Z") continue;
      if (readlinkSync(`/proc/${entry}/exe`) !== wanted) continue;
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").slice(0, -1);
      found.push({ pid: Number(entry), argv });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

// One run of the app against its own endpoint, with a copy of the app as the install target.
//   pkg              the package served (default: a script)
//   comment          the signature's trusted comment (default: the release's, for NEXT_VERSION)
//   signedBytes      what the signature covers (default: the package)
//   body, redirect   how the endpoint serves it (startUpdateEndpoint)
async function startScenario({ pkg = makeScriptPackage(), comment = releaseComment(NEXT_VERSION), signedBytes, body, redirect } = {}) {
  const folder = await makeTempDir("update");
  const installTarget = path.join(folder, "corvana-dadir");
  await copyFile(APP_PATH, installTarget);
  const before = await readFile(installTarget);
  const key = makeSigningKey();
  const endpoint = await startUpdateEndpoint({
    version: NEXT_VERSION,
    package: pkg,
    signature: signPackage(key, signedBytes ? signedBytes(pkg) : pkg, comment),
    body,
    redirect,
  });
  const args = [
    "--automation",
    "--debug-ui",
    "--update-endpoint",
    endpoint.manifestUrl,
    "--update-pubkey",
    key.pubkey,
    "--update-install-path",
    installTarget,
  ];
  const app = await launchApp({ args, page: null });
  return {
    app,
    args,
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
    scenario = await startScenario({ pkg: await makeNextBuild(), body: "hold" });
  });
  after(async () => {
    await scenario?.close();
  });

  test("is offered, downloads with progress, installs over the copy and restarts into it with the same arguments", async () => {
    const { app, args, endpoint, pkg, installTarget } = scenario;
    const pgid = app.driver.child.pid;
    const [running] = processesOf(pgid, APP_PATH);
    assert.ok(running, "the app under test is not found in its driver's group");
    await offerAndPress(app);
    // The endpoint holds the second half back, so the gate is mid-download here.
    const downloading = await waitUntil(
      "the gate to show download progress",
      () => gateView(app.session),
      (view) => view.phase === "downloading" && view.event === "Progress" && /^[1-9]\d?%$/.test(view.percent ?? ""),
    );
    assert.equal(downloading.title, "更新しています");
    assert.equal(downloading.status, "更新をダウンロードしています...");
    assert.match(downloading.sizes, /^\d+(\.\d)? (B|KB|MB) \/ \d+(\.\d)? MB$/);
    assert.equal(downloading.spinning, true, "the loader does not turn while downloading");
    endpoint.release();

    // The installed build runs: its updater asks the endpoint as NEXT_VERSION. That is a whole
    // cold start of the app (its web processes, the page, the gate) after the old one has ended,
    // which on a loaded machine takes far longer than one page's wait.
    await waitUntil(
      "the installed version to check for updates",
      () => endpoint.agents,
      (agents) => agents.some(({ path: asked, agent }) => asked === "/latest.json" && agent.includes(`/${NEXT_VERSION} `)),
      { timeoutMs: 60_000 },
    );
    const installed = await readFile(installTarget);
    assert.ok(installed.equals(pkg), "the copy was not replaced by the package");
    assert.ok(((await stat(installTarget)).mode & 0o111) !== 0, "the installed file is not executable");
    const [restarted] = processesOf(pgid, installTarget);
    assert.ok(restarted, "no process runs the installed program");
    assert.deepEqual(restarted.argv, [installTarget, ...args], "the new version was not started with the same arguments");
    assert.deepEqual(restarted.argv.slice(1), running.argv.slice(1));
    await waitUntil("the old version to end", () => processesOf(pgid, APP_PATH), (left) => left.length === 0);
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
    {
      // A validly signed old release served under a manifest that offers NEXT_VERSION.
      name: "an old signed package under a newer manifest",
      options: { comment: releaseComment("0.9.0") },
      detail: new RegExp(`the signed package is version 0\\.9\\.0, not the offered ${NEXT_VERSION.replaceAll(".", "\\.")}`),
    },
    {
      name: "a package signed for another platform",
      options: { comment: releaseComment(NEXT_VERSION, "windows-x86_64") },
      detail: new RegExp(`the signed package is for windows-x86_64, not for ${BUILT_PLATFORM_KEY}`),
    },
    {
      // "localhost" is this computer too, but another host than the endpoint's 127.0.0.1.
      name: "a download redirected to another host",
      options: { redirect: "http://localhost:1/package" },
      detail: /refused a redirect to http:\/\/localhost:1\/package: redirects are followed only on 127\.0\.0\.1/,
    },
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

describe("update options on the command line", () => {
  // They replace the signing key and the file an update replaces: only for an endpoint on this
  // computer. Refused before any window opens.
  const cases = [
    ["--update-endpoint", "https://updates.example.com/latest.json"],
    ["--update-endpoint", "http://updates.example.com/latest.json", "--update-install-path", "/tmp/corvana-dadir"],
    ["--update-pubkey", "c29tZSBrZXk="],
    ["--update-install-path", "/tmp/corvana-dadir"],
  ];
  for (const args of cases) {
    test(`${args.join(" ")} is refused`, async () => {
      const dataHome = await makeTempDir("data");
      try {
        const run = spawnSync(APP_PATH, args, {
          env: { ...process.env, XDG_DATA_HOME: dataHome },
          encoding: "utf8",
          timeout: 20_000,
          killSignal: "SIGKILL",
        });
        assert.equal(run.status, 1, `the app did not refuse to start (signal ${run.signal})`);
        assert.match(run.stderr, /accepted only with an --update-endpoint on this computer/);
      } finally {
        await rm(dataHome, { recursive: true, force: true });
      }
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
