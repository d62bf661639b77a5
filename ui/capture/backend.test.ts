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

// WebView2's `chrome.webview` as the Windows shell drives it: the page's posted messages are
// recorded, and `deliver` hands the page a web message the way the shell's PostWebMessageAsJson does.
function installWebView2() {
  const listeners: Array<(message: { data: unknown }) => void> = [];
  const posted: unknown[] = [];
  const channel = {
    postMessage: vi.fn((message: unknown) => {
      posted.push(message);
    }),
    addEventListener: (_type: "message", listener: (message: { data: unknown }) => void) => {
      listeners.push(listener);
    },
  };
  window.chrome = { webview: channel };
  const deliver = (data: unknown) => listeners.forEach((listener) => listener({ data }));
  const lastId = () => (posted.at(-1) as { id: number }).id;
  return { channel, posted, listeners, deliver, lastId };
}

afterEach(() => {
  delete window.webkit;
  delete window.chrome;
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

describe("the WebView2 channel (Windows window)", () => {
  it("posts the call with an id and resolves each call with the reply of its own id", async () => {
    const shell = installWebView2();
    const args = { request: { source: "inf-notebook", directoryPath: "C:\\notebook" } };

    const first = invoke("validate_source_directory", args);
    const firstId = shell.lastId();
    const second = invoke("get_source_watcher_state");
    const secondId = shell.lastId();
    expect(shell.posted).toEqual([
      { id: firstId, command: "validate_source_directory", args },
      { id: secondId, command: "get_source_watcher_state", args: {} },
    ]);
    expect(secondId).not.toBe(firstId);

    // Answered out of order: each reply settles the call with its id.
    shell.deliver({ kind: "reply", id: secondId, ok: true, value: { running: false } });
    shell.deliver({ kind: "reply", id: firstId, ok: true, value: { missingPaths: [] } });
    await expect(first).resolves.toEqual({ missingPaths: [] });
    await expect(second).resolves.toEqual({ running: false });
    // One listener, however many calls.
    expect(shell.listeners).toHaveLength(1);
  });

  it("rejects with a BackendError holding the shell's exact text", async () => {
    const shell = installWebView2();
    const text = "invalid args `request` for command `start_source_watcher`: missing field `source`";

    const call = invoke("start_source_watcher", { request: {} }).catch((e: unknown) => e);
    shell.deliver({ kind: "reply", id: shell.lastId(), ok: false, error: text });

    const failure = await call;
    expect(failure).toBeInstanceOf(BackendError);
    expect((failure as BackendError).message).toBe(text);
  });

  it("turns a synchronous throw of postMessage into a BackendError", async () => {
    const shell = installWebView2();
    shell.channel.postMessage.mockImplementationOnce(() => {
      throw new DOMException("The object can not be cloned.", "DataCloneError");
    });

    const failure = await invoke("pick_directory").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect((failure as BackendError).message).toBe("The object can not be cloned.");
  });

  it.each([
    ["a reply for no pending call", { kind: "reply", id: 987654, ok: true, value: 1 }],
    ["a reply without an id", { kind: "reply", ok: true, value: 1 }],
    ["a message of another kind", { kind: "other", id: 1 }],
    ["a string", "reply"],
    ["null", null],
  ])("ignores %s and still settles the pending call", async (_name, stray) => {
    const shell = installWebView2();
    const call = invoke("get_source_watcher_state");

    expect(() => shell.deliver(stray)).not.toThrow();
    shell.deliver({ kind: "reply", id: shell.lastId(), ok: true, value: "state" });
    await expect(call).resolves.toBe("state");
  });

  it("dispatches event messages to listeners, in order, before the reply that follows them", async () => {
    const shell = installWebView2();
    const seen: string[] = [];
    const unsubscribe = listen<{ kind: string }>("source-watcher://event", (payload) => seen.push(payload.kind));
    const all = vi.fn();
    const unsubscribeAll = listenAll(all);

    const call = invoke("start_source_watcher", { request: {} }).then(() => seen.push("reply"));
    shell.deliver({ kind: "event", event: "source-watcher://event", payload: { kind: "STARTED" } });
    shell.deliver({ kind: "event", event: "room://event", payload: { kind: "OTHER" } });
    shell.deliver({ kind: "event", event: "source-watcher://event", payload: { kind: "RESULT" } });
    shell.deliver({ kind: "reply", id: shell.lastId(), ok: true, value: null });
    await call;

    expect(seen).toEqual(["STARTED", "RESULT", "reply"]);
    expect(all.mock.calls.map(([name]) => name)).toEqual([
      "source-watcher://event",
      "room://event",
      "source-watcher://event",
    ]);
    unsubscribe();
    unsubscribeAll();
  });

  it("prefers WebKit's handler when both channels are present", async () => {
    const shell = installWebView2();
    const post = installBridge(async () => "from webkit");

    await expect(invoke("pick_directory")).resolves.toBe("from webkit");
    expect(post).toHaveBeenCalledOnce();
    expect(shell.posted).toEqual([]);
  });

  it("counts as the desktop shell", () => {
    expect(isDesktopShell()).toBe(false);
    installWebView2();
    expect(isDesktopShell()).toBe(true);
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
