import { describe, expect, it } from "vitest";
import { FALLBACK_START_DELAY_MS, StartupUpdateGate, failureDetail } from "./startupUpdateGate";
import { ManualTimers, RecordingLog, ScriptedUpdateService, deferred, type ScriptedUpdate } from "./gateTestKit";
import type { UpdateGatePhase, UpdateGateState } from "./updateGateState";
import type { UpdateHandle, UpdateService } from "./updateService";

const MB = 1024 * 1024;

function makeGate(service: UpdateService | null, options: { target?: string; timeoutMs?: number } = {}) {
  const timers = new ManualTimers();
  const log = new RecordingLog();
  const gate = new StartupUpdateGate({
    service,
    target: options.target ?? "windows-x86_64",
    timeoutMs: options.timeoutMs ?? 10000,
    timers,
    log,
  });
  const phases: UpdateGatePhase[] = [];
  gate.state.subscribe((state, previous) => {
    if (state.phase !== previous.phase) phases.push(state.phase);
  });
  return { gate, timers, log, phases };
}

const state = (gate: StartupUpdateGate): UpdateGateState => gate.state.getState();

describe("StartupUpdateGate start-up run", () => {
  it("lets the frame start at once outside the desktop shell", async () => {
    const { gate, log, phases, timers } = makeGate(null);
    await gate.bootstrap();
    expect(phases).toEqual(["continue-app"]);
    expect(log.messages()).toEqual(["info: Skipping the start-up update check outside the desktop shell."]);
    expect(timers.pendingCount).toBe(0);
  });

  it("asks the service with the check timeout and target, and starts the frame when nothing is newer", async () => {
    const service = new ScriptedUpdateService(null);
    const { gate, log, phases } = makeGate(service, { target: "linux-x86_64", timeoutMs: 1500 });
    await gate.bootstrap();
    expect(service.checks).toEqual([{ timeout: 1500, target: "linux-x86_64" }]);
    expect(phases).toEqual(["checking", "continue-app"]);
    expect(log.lines).toEqual([
      { level: "info", message: "Starting updater check.", context: { target: "linux-x86_64" } },
      { level: "info", message: "Updater check completed with no update." },
    ]);
  });

  it("offers a found update and waits for the player", async () => {
    const service = new ScriptedUpdateService({ currentVersion: "1.0.0", version: "1.2.0" });
    const { gate, log, phases, timers } = makeGate(service);
    await gate.bootstrap();
    expect(phases).toEqual(["checking", "update-available"]);
    expect(state(gate)).toMatchObject({ currentVersion: "1.0.0", nextVersion: "1.2.0", failure: null });
    expect(log.lines.at(-1)).toEqual({
      level: "info",
      message: "Updater check found an available update.",
      context: { currentVersion: "1.0.0", nextVersion: "1.2.0" },
    });
    timers.advance(60_000);
    expect(state(gate).phase).toBe("update-available");
  });

  it.each([
    { name: "no endpoint configured", error: new Error("Update check failed: no update endpoint is configured."), detail: "Update check failed: no update endpoint is configured." },
    { name: "the check timed out", error: new Error("Update check failed: timed out after 10000 ms"), detail: "Update check failed: timed out after 10000 ms" },
    { name: "a bare text", error: "offline", detail: "offline" },
  ])("a failed check ($name) keeps the start-up look and starts the frame after the fallback", async ({ error, detail }) => {
    const { gate, log, phases, timers } = makeGate(new ScriptedUpdateService({ checkError: error }));
    await gate.bootstrap();
    expect(state(gate)).toMatchObject({
      phase: "failed",
      currentVersion: null,
      nextVersion: null,
      failure: { stage: "check", message: "更新の確認に失敗しました", detail },
    });
    expect(log.lines.at(-1)).toEqual({
      level: "error",
      message: "更新の確認に失敗しました",
      context: { currentVersion: null, nextVersion: null },
      error,
    });
    timers.advance(FALLBACK_START_DELAY_MS - 1);
    expect(state(gate).phase).toBe("failed");
    timers.advance(1);
    expect(phases).toEqual(["checking", "failed", "continue-app"]);
    expect(log.messages().at(-1)).toBe("info: Continuing to the current app version after updater fallback.");
    expect(timers.pendingCount).toBe(0);
  });

  it("is one run for every caller", async () => {
    const answer = deferred<UpdateHandle | null>();
    let checks = 0;
    const { gate, phases } = makeGate({
      check: () => {
        checks += 1;
        return answer.promise;
      },
    });
    const first = gate.bootstrap();
    const second = gate.bootstrap();
    expect(second).toBe(first);
    answer.resolve(null);
    await first;
    expect(gate.bootstrap()).toBe(first);
    expect(checks).toBe(1);
    expect(phases).toEqual(["checking", "continue-app"]);
  });
});

describe("StartupUpdateGate install run", () => {
  async function offered(update: ScriptedUpdate) {
    const service = new ScriptedUpdateService({ currentVersion: "1.0.0", version: "1.1.0", ...update });
    const made = makeGate(service);
    await made.gate.bootstrap();
    made.phases.length = 0;
    made.log.lines = [];
    return { ...made, service };
  }

  it("downloads, installs and lets the new version's frame start", async () => {
    const { gate, service, phases, log, timers } = await offered({
      events: [
        { event: "Started", data: { contentLength: 2000 } },
        { event: "Progress", data: { chunkLength: 500 } },
        { event: "Progress", data: { chunkLength: 1500 } },
        { event: "Finished" },
      ],
    });
    const progress: unknown[] = [];
    gate.state.subscribe((s, previous) => {
      if (s.progress !== previous.progress) progress.push(s.progress);
    });
    await gate.installAvailableUpdate();
    expect(service.calls).toEqual(["check", "download", "install"]);
    expect(phases).toEqual(["downloading", "installing", "done"]);
    expect(progress).toEqual([
      { event: "Started", downloadedBytes: 0, totalBytes: null, percent: 0 },
      { event: "Started", downloadedBytes: 0, totalBytes: 2000, percent: 0 },
      { event: "Progress", downloadedBytes: 500, totalBytes: 2000, percent: 25 },
      { event: "Progress", downloadedBytes: 2000, totalBytes: 2000, percent: 100 },
      { event: "Finished", downloadedBytes: 2000, totalBytes: 2000, percent: 100 },
      // beginInstall keeps the bytes
      { event: "Finished", downloadedBytes: 2000, totalBytes: 2000, percent: 100 },
    ]);
    expect(state(gate)).toMatchObject({ phase: "done", currentVersion: "1.0.0", nextVersion: "1.1.0", failure: null });
    expect(log.messages()).toEqual([
      "info: Starting update download.",
      "info: Updater progress event.",
      "info: Updater progress event.",
      "info: Updater progress event.",
      "info: Updater progress event.",
      "info: Starting update install.",
      "info: Updater install completed.",
    ]);
    expect(log.lines[0]?.context).toEqual({ currentVersion: "1.0.0", nextVersion: "1.1.0" });
    expect(log.lines[2]?.context).toEqual({ event: "Progress", downloadedBytes: 500, totalBytes: 2000 });
    expect(timers.pendingCount).toBe(0);
  });

  it.each([
    {
      name: "with a length, halfway through 150 MB",
      events: [
        { event: "Started", data: { contentLength: 150 * MB } },
        { event: "Progress", data: { chunkLength: 75.3 * MB } },
      ],
      expected: { event: "Progress", downloadedBytes: 75.3 * MB, totalBytes: 150 * MB, percent: 50 },
    },
    {
      name: "without a length the percent stays unknown",
      events: [
        { event: "Started", data: {} },
        { event: "Progress", data: { chunkLength: 4096 } },
      ],
      expected: { event: "Progress", downloadedBytes: 4096, totalBytes: null, percent: null },
    },
    {
      name: "without a length, Finished is 100 % and keeps the bytes",
      events: [
        { event: "Started", data: { contentLength: null } },
        { event: "Progress", data: { chunkLength: 4096 } },
        { event: "Finished" },
      ],
      expected: { event: "Finished", downloadedBytes: 4096, totalBytes: null, percent: 100 },
    },
    {
      name: "more bytes than announced stay at 100 %",
      events: [
        { event: "Started", data: { contentLength: 100 } },
        { event: "Progress", data: { chunkLength: 150 } },
      ],
      expected: { event: "Progress", downloadedBytes: 150, totalBytes: 100, percent: 100 },
    },
    {
      name: "an empty package of length 0",
      events: [{ event: "Started", data: { contentLength: 0 } }, { event: "Finished" }],
      expected: { event: "Finished", downloadedBytes: 0, totalBytes: 0, percent: 100 },
    },
  ] as const)("publishes progress: $name", async ({ events, expected }) => {
    const gateDownload = deferred<void>();
    const { gate } = await offered({});
    // A download that stops after its events until the test lets it end.
    const handle = (gate as unknown as { pendingUpdate: UpdateHandle }).pendingUpdate;
    handle.download = async (onEvent) => {
      for (const event of events) onEvent(event as never);
      await gateDownload.promise;
    };
    const run = gate.installAvailableUpdate();
    await Promise.resolve();
    expect(state(gate).phase).toBe("downloading");
    expect(state(gate).progress).toEqual(expected);
    gateDownload.resolve();
    await run;
  });

  it.each([
    {
      stage: "download",
      update: { events: [{ event: "Started", data: { contentLength: 10 } }], downloadError: new Error("Update download failed: the signature does not match") },
      calls: ["check", "download", "close"],
      phases: ["downloading", "failed", "continue-app"],
      message: "更新のダウンロードに失敗しました",
      detail: "Update download failed: the signature does not match",
    },
    {
      stage: "install",
      update: { installError: "Update install failed: read-only file system." },
      calls: ["check", "download", "install", "close"],
      phases: ["downloading", "installing", "failed", "continue-app"],
      message: "更新の適用に失敗しました",
      detail: "Update install failed: read-only file system.",
    },
  ] as const)("a failed $stage closes the update, shows the failure and starts the current version after the fallback", async (c) => {
    const { gate, service, phases, timers, log } = await offered(c.update as ScriptedUpdate);
    await gate.installAvailableUpdate();
    expect(service.calls).toEqual(c.calls);
    expect(state(gate)).toMatchObject({
      phase: "failed",
      currentVersion: "1.0.0",
      nextVersion: "1.1.0",
      failure: { stage: c.stage, message: c.message, detail: c.detail },
    });
    expect(log.lines.filter((line) => line.level === "error")).toEqual([
      { level: "error", message: c.message, context: { currentVersion: "1.0.0", nextVersion: "1.1.0" }, error: expect.anything() },
    ]);
    timers.advance(FALLBACK_START_DELAY_MS);
    expect(phases).toEqual(c.phases);
    // The update is gone: the button no longer starts anything.
    await gate.installAvailableUpdate();
    expect(service.calls).toEqual(c.calls);
  });

  it("only logs a failed close, and the failure and fallback still follow", async () => {
    const { gate, log, timers } = await offered({ downloadError: new Error("cut"), closeError: new Error("gone") });
    await gate.installAvailableUpdate();
    expect(log.lines.filter((line) => line.level === "error").map((line) => [line.message, line.error])).toEqual([
      ["Failed to close updater resource.", new Error("gone")],
      ["更新のダウンロードに失敗しました", new Error("cut")],
    ]);
    timers.advance(FALLBACK_START_DELAY_MS);
    expect(state(gate).phase).toBe("continue-app");
  });

  it("pressing twice joins the running install run; a later press may start another", async () => {
    const { gate } = await offered({});
    const handle = (gate as unknown as { pendingUpdate: UpdateHandle }).pendingUpdate;
    const download = deferred<void>();
    let downloads = 0;
    handle.download = () => {
      downloads += 1;
      return download.promise;
    };
    const installed = deferred<void>();
    handle.install = () => installed.promise;
    const first = gate.installAvailableUpdate();
    const second = gate.installAvailableUpdate();
    expect(second).toBe(first);
    download.resolve();
    installed.resolve();
    await first;
    expect(downloads).toBe(1);
    expect(state(gate).phase).toBe("done");
    const third = gate.installAvailableUpdate();
    expect(third).not.toBe(first);
    await third;
    expect(downloads).toBe(2);
  });

  it("does nothing without a pending update", async () => {
    const { gate, phases, log } = makeGate(new ScriptedUpdateService(null));
    await gate.bootstrap();
    await gate.installAvailableUpdate();
    expect(phases).toEqual(["checking", "continue-app"]);
    expect(log.messages()).not.toContain("info: Starting update download.");
  });

  it("dispose cancels a pending fallback start", async () => {
    const { gate, timers } = makeGate(new ScriptedUpdateService({ checkError: new Error("x") }));
    await gate.bootstrap();
    gate.dispose();
    timers.advance(FALLBACK_START_DELAY_MS * 2);
    expect(state(gate).phase).toBe("failed");
  });
});

describe("failureDetail", () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  it.each([
    { name: "an Error's message", error: new TypeError("bad"), detail: "bad" },
    { name: "an error-like record's message", error: { message: "from the shell", code: 3 }, detail: "from the shell" },
    { name: "a text as is", error: "plain text", detail: "plain text" },
    { name: "a record as JSON", error: { code: 7 }, detail: '{"code":7}' },
    { name: "a number as JSON", error: 42, detail: "42" },
    { name: "undefined as plain text", error: undefined, detail: "undefined" },
    { name: "a cycle as plain text", error: cyclic, detail: "[object Object]" },
  ])("$name", ({ error, detail }) => {
    expect(failureDetail(error)).toBe(detail);
  });
});
