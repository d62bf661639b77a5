import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BACKEND_EVENT_TYPE,
  BackendError,
  DESKTOP_ONLY_TEXT,
  errorText,
  invoke,
  isDesktopShell,
  listen,
  listenAll,
} from "./backend";

// The real message handler exists only inside the native window (covered by the desktop
// end-to-end test); here a stand-in plays the shell's side of postMessage.
function installBridge(postMessage: (message: unknown) => unknown) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { corvana: { postMessage: spy as never } } };
  return spy;
}

function dispatchBackendEvent(detail: unknown) {
  window.dispatchEvent(new CustomEvent(BACKEND_EVENT_TYPE, { detail }));
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke inside the desktop window", () => {
  it("posts the command with its arguments and resolves with the result", async () => {
    const post = installBridge(async () => ({ missingPaths: ["/a/today_update.xml"] }));
    const args = { request: { source: "inf_daken_counter", directoryPath: "/a" } };

    await expect(invoke("validate_source_directory", args)).resolves.toEqual({
      missingPaths: ["/a/today_update.xml"],
    });
    expect(post).toHaveBeenCalledExactlyOnceWith({ command: "validate_source_directory", args });
  });

  it("sends an empty argument object when none is given", async () => {
    const post = installBridge(async () => null);

    await expect(invoke("pick_directory")).resolves.toBeNull();
    expect(post).toHaveBeenCalledWith({ command: "pick_directory", args: {} });
  });

  const shellText = "invalid args `request` for command `start_source_watcher`: missing field `source`";
  it.each([
    ["a string, kept exactly", () => Promise.reject(shellText), shellText],
    ["an Error, by its message", () => Promise.reject(new Error("watcher is busy")), "watcher is busy"],
    ["a number", () => Promise.reject(42), "42"],
    ["null", () => Promise.reject(null), "null"],
    [
      "a synchronous throw from postMessage",
      () => {
        throw new DOMException("The object can not be cloned.", "DataCloneError");
      },
      "The object can not be cloned.",
    ],
  ])("rejects with a BackendError when the shell rejects with %s", async (_name, post, text) => {
    installBridge(post);

    const failure = await invoke("start_source_watcher", { request: {} }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect((failure as BackendError).message).toBe(text);
  });
});

describe("outside the desktop window", () => {
  it.each([
    ["no webkit object", undefined],
    ["webkit without message handlers", {}],
    ["other message handlers only", { messageHandlers: {} }],
  ])("with %s, invoke rejects with the desktop-only text", async (_name, webkit) => {
    window.webkit = webkit as Window["webkit"];

    expect(isDesktopShell()).toBe(false);
    const failure = await invoke("get_source_watcher_state").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect((failure as Error).message).toBe(DESKTOP_ONLY_TEXT);
  });

  it("listen subscribes to nothing and its unsubscribe is harmless", () => {
    const handler = vi.fn();
    const unsubscribe = listen("source-watcher://event", handler);

    dispatchBackendEvent({ event: "source-watcher://event", payload: { kind: "STARTED" } });
    expect(handler).not.toHaveBeenCalled();
    expect(() => unsubscribe()).not.toThrow();
  });

  it("detects the shell once its handler appears", () => {
    expect(isDesktopShell()).toBe(false);
    installBridge(async () => null);
    expect(isDesktopShell()).toBe(true);
  });
});

describe("backend events", () => {
  it("delivers payloads of the named event to every listener and ignores other names", () => {
    installBridge(async () => null);
    const first = vi.fn();
    const second = vi.fn();
    const unsubscribeFirst = listen("source-watcher://event", first);
    const unsubscribeSecond = listen("source-watcher://event", second);

    dispatchBackendEvent({ event: "room://event", payload: { kind: "JOINED" } });
    dispatchBackendEvent({ event: "source-watcher://event", payload: { kind: "FILE_CHANGED" } });

    expect(first).toHaveBeenCalledExactlyOnceWith({ kind: "FILE_CHANGED" });
    expect(second).toHaveBeenCalledExactlyOnceWith({ kind: "FILE_CHANGED" });
    unsubscribeFirst();
    unsubscribeSecond();
  });

  it("stops delivering after unsubscribe without touching other listeners", () => {
    installBridge(async () => null);
    const leaving = vi.fn();
    const staying = vi.fn();
    const unsubscribe = listen("source-watcher://event", leaving);
    const unsubscribeStaying = listen("source-watcher://event", staying);

    unsubscribe();
    unsubscribe();
    dispatchBackendEvent({ event: "source-watcher://event", payload: 1 });

    expect(leaving).not.toHaveBeenCalled();
    expect(staying).toHaveBeenCalledExactlyOnceWith(1);
    unsubscribeStaying();
  });

  it.each([
    ["no detail", undefined],
    ["a null detail", null],
    ["a string detail", "source-watcher://event"],
    ["a detail without a name", { payload: { kind: "STARTED" } }],
  ])("ignores an event with %s", (_name, detail) => {
    installBridge(async () => null);
    const handler = vi.fn();
    const unsubscribe = listenAll(handler);

    dispatchBackendEvent(detail);
    expect(handler).not.toHaveBeenCalled();
    unsubscribe();
  });

  it("listenAll hands over each event's name and payload", () => {
    installBridge(async () => null);
    const handler = vi.fn();
    const unsubscribe = listenAll(handler);

    dispatchBackendEvent({ event: "a://one", payload: { n: 1 } });
    dispatchBackendEvent({ event: "b://two", payload: null });

    expect(handler.mock.calls).toEqual([
      ["a://one", { n: 1 }],
      ["b://two", null],
    ]);
    unsubscribe();
  });
});

describe("errorText", () => {
  it.each([
    [new BackendError("exact text"), "exact text"],
    [new TypeError("bad type"), "bad type"],
    ["plain", "plain"],
    [undefined, "undefined"],
    [{ toString: (): string => "custom" }, "custom"],
  ])("shows %o as %j", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
