import { afterEach, describe, expect, it, vi } from "vitest";
import {
  getSourceWatcherState,
  onSourceWatcherEvent,
  pickDirectory,
  saveLocalResultJson,
  startSourceWatcher,
  stopSourceWatcher,
  validateSourceDirectory,
} from "./commands";
import { BACKEND_EVENT_TYPE, BackendError, errorText } from "./backend";

// Stand-in for the shell's message handler (the real one exists only in the native window).
function installBridge() {
  const post = vi.fn(async (_message: unknown) => null);
  window.webkit = { messageHandlers: { corvana: { postMessage: post as never } } };
  return post;
}

afterEach(() => {
  delete window.webkit;
});

const sourcePaths = {
  dakenTodayUpdateXml: "/data/today_update.xml",
  notebookExportRecentJson: "",
  notebookRecordsRecentJson: "",
};

describe("command wrappers", () => {
  it.each([
    ["get_source_watcher_state", () => getSourceWatcherState(), {}],
    [
      "start_source_watcher",
      () => startSourceWatcher({ source: "inf_daken_counter", sourcePaths }),
      { request: { source: "inf_daken_counter", sourcePaths } },
    ],
    ["stop_source_watcher", () => stopSourceWatcher(), {}],
    [
      "validate_source_directory",
      () => validateSourceDirectory({ source: "inf-notebook", directoryPath: "/nb" }),
      { request: { source: "inf-notebook", directoryPath: "/nb" } },
    ],
    [
      "save_local_result_json",
      () => saveLocalResultJson({ roomId: "room-1", jsonText: "{}" }),
      { request: { roomId: "room-1", jsonText: "{}" } },
    ],
    ["pick_directory", () => pickDirectory(), {}],
  ])("%s is posted under its exact name", async (command, call, args) => {
    const post = installBridge();
    await call();
    expect(post).toHaveBeenCalledExactlyOnceWith({ command, args });
  });

  it("onSourceWatcherEvent receives only source watcher events", () => {
    installBridge();
    const handler = vi.fn();
    const unsubscribe = onSourceWatcherEvent(handler);
    const payload = { kind: "STOPPED", detail: "Stopped by the client." };

    window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: "other://event", payload: {} } }));
    window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: "source-watcher://event", payload } }));

    expect(handler).toHaveBeenCalledExactlyOnceWith(payload);
    unsubscribe();
  });
});

describe("outside the desktop window", () => {
  const unavailable = {
    status: "UNAVAILABLE",
    source: null,
    watchedPaths: [],
    detail: "The source watcher runs only inside the Corvana Dadir desktop app.",
    lastEventAtMs: null,
  };

  it.each([
    ["get watcher state", () => getSourceWatcherState(), unavailable],
    ["start watcher", () => startSourceWatcher({ source: "inf_daken_counter", sourcePaths }), unavailable],
    ["stop watcher", () => stopSourceWatcher(), unavailable],
    [
      "validate directory",
      () => validateSourceDirectory({ source: "inf-notebook", directoryPath: "/nb" }),
      { missingPaths: [] },
    ],
  ])("%s answers without a backend", async (_name, call, answer) => {
    await expect(call()).resolves.toEqual(answer);
  });

  it.each([
    [
      "save local result",
      () => saveLocalResultJson({ roomId: "room-1", jsonText: "{}" }),
      "Saving local result files works only inside the Corvana Dadir desktop app.",
    ],
    ["pick directory", () => pickDirectory(), "The folder picker works only inside the Corvana Dadir desktop app."],
  ])("%s fails with a text that says why", async (_name, call, text) => {
    const failure = await call().then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(failure).toBeInstanceOf(BackendError);
    expect(errorText(failure)).toBe(text);
  });

  it("subscribe answers an unsubscribe that does nothing, and no event reaches the handler", () => {
    const handler = vi.fn();
    const unsubscribe = onSourceWatcherEvent(handler);
    window.dispatchEvent(
      new CustomEvent(BACKEND_EVENT_TYPE, {
        detail: { event: "source-watcher://event", payload: { kind: "STARTED" } },
      }),
    );
    expect(handler).not.toHaveBeenCalled();
    expect(() => unsubscribe()).not.toThrow();
  });
});
